// The lit vertex colour as it is.
#version 110

varying vec4 litColor;
varying vec2 texCoord;

void main() {
  gl_FragColor = litColor;
}
