// Skin colour; with transpSkin 1 the skin is see-through so that the skeleton inside shows.
#version 110

uniform int transpSkin;
uniform int textured;
uniform sampler2D skinTexture;

varying vec4 litColor;
varying vec2 texCoord;

void main() {
  vec4 color = litColor;
  if (textured == 1) color *= texture2D(skinTexture, texCoord);
  if (transpSkin == 1) color.a *= 0.35;
  gl_FragColor = color;
}
