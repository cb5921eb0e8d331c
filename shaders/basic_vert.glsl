// Plain transform with simple directional lighting of the vertex colour.
#version 110

varying vec4 litColor;
varying vec2 texCoord;

const vec3 lightDir = vec3(0.267261, 0.801784, 0.534522);  // normalised (1, 3, 2), eye space

void main() {
  vec3 n = gl_NormalMatrix * gl_Normal;
  float len = length(n);
  float diffuse = len > 0.0 ? max(dot(n / len, lightDir), 0.0) : 1.0;
  litColor = vec4(gl_Color.rgb * (0.45 + 0.55 * diffuse), gl_Color.a);
  texCoord = gl_MultiTexCoord0.xy;
  gl_Position = ftransform();
}
