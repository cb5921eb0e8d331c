// Skinning: every vertex is blended from up to four bones of the palette, then lit simply.
#version 110

attribute vec4 boneIndex;
attribute vec4 skinWeights;
uniform mat4 boneMatBuffer[40];

varying vec4 litColor;
varying vec2 texCoord;

const vec3 lightDir = vec3(0.267261, 0.801784, 0.534522);  // normalised (1, 3, 2), eye space

mat4 bone(float index) {
  // A stray index must not read outside the palette.
  return boneMatBuffer[int(clamp(index, 0.0, 39.0))];
}

void main() {
  vec4 position = vec4(0.0);
  vec4 normal = vec4(0.0);
  float total = skinWeights.x + skinWeights.y + skinWeights.z + skinWeights.w;
  vec4 n0 = vec4(gl_Normal, 0.0);
  if (total > 0.000001) {
    mat4 m = bone(boneIndex.x);
    position += skinWeights.x * (m * gl_Vertex);
    normal += skinWeights.x * (m * n0);
    m = bone(boneIndex.y);
    position += skinWeights.y * (m * gl_Vertex);
    normal += skinWeights.y * (m * n0);
    m = bone(boneIndex.z);
    position += skinWeights.z * (m * gl_Vertex);
    normal += skinWeights.z * (m * n0);
    m = bone(boneIndex.w);
    position += skinWeights.w * (m * gl_Vertex);
    normal += skinWeights.w * (m * n0);
    position /= total;
  } else {
    // Vertices bound to no bone stay where the mesh put them.
    position = gl_Vertex;
    normal = n0;
  }
  position.w = 1.0;

  vec3 n = gl_NormalMatrix * normal.xyz;
  float len = length(n);
  float diffuse = len > 0.0 ? max(dot(n / len, lightDir), 0.0) : 1.0;
  litColor = vec4(gl_Color.rgb * (0.45 + 0.55 * diffuse), gl_Color.a);
  texCoord = gl_MultiTexCoord0.xy;
  gl_Position = gl_ModelViewProjectionMatrix * position;
}
