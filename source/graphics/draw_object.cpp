// Drawing of one game object: its model matrix, the render modes, the fixed-function and
// skinning paths (buffered and immediate), and the skeleton as joint cubes and bone lines.
#include <GL/glew.h>

#include <algorithm>

#include "curve_follow.h"
#include "game_object.h"
#include "graphics.h"
#include "mesh.h"
#include "model_comp.h"
#include "rigid_body.h"
#include "skeleton.h"

static_assert(sizeof(Matrix) == 16 * sizeof(float), "the palette is uploaded as one float array");

namespace {
// Skin attribute values for one corner; a name the program lacks has location -1, where GL
// would raise an error rather than ignore the call, so such attributes are left out.
void setSkinAttributes(GLint boneIndexLoc, GLint skinWeightLoc, const Vertex& v) {
  if (boneIndexLoc >= 0)
    glVertexAttrib4f(static_cast<GLuint>(boneIndexLoc), static_cast<float>(v.boneIndex[0]),
                     static_cast<float>(v.boneIndex[1]), static_cast<float>(v.boneIndex[2]),
                     static_cast<float>(v.boneIndex[3]));
  if (skinWeightLoc >= 0)
    glVertexAttrib4f(static_cast<GLuint>(skinWeightLoc), v.skinWeights[0], v.skinWeights[1],
                     v.skinWeights[2], v.skinWeights[3]);
}

bool cornersValid(const Mesh& mesh, const Triangle& tri) {
  const size_t n = mesh.verts.size();
  return tri.indices[0] < n && tri.indices[1] < n && tri.indices[2] < n;
}

// The mesh's corners in immediate mode; skin attributes go with them where their location is
// not -1 (so the unskinned path passes -1 for both).
void drawTrianglesImmediate(const Mesh& mesh, GLint boneIndexLoc, GLint skinWeightLoc) {
  glBegin(GL_TRIANGLES);
  for (const Triangle& tri : mesh.tris) {
    if (!cornersValid(mesh, tri)) continue;
    for (int k = 0; k < 3; ++k) {
      const Vertex& v = mesh.verts[tri.indices[k]];
      setSkinAttributes(boneIndexLoc, skinWeightLoc, v);
      if (mesh.textured) glTexCoord2fv(tri.texCoords[k]);
      if (mesh.colored) glColor3fv(tri.colors[k]);
      glNormal3fv(tri.normals[k]);
      glVertex3fv(v.pos);
    }
  }
  glEnd();
}

bool hasTexture(const Mesh& mesh) { return mesh.textured && mesh.textureId != Mesh::kNoTexture; }

// Corners the buffers of a mesh hold: they were filled when the buffers were built, so a mesh
// that gained triangles since must not be drawn past their end.
GLsizei bufferedCorners(const Mesh& mesh) {
  const size_t corners = std::min(mesh.tris.size() * 3, mesh.skinWeightArray.size() / 4);
  return static_cast<GLsizei>(corners);
}
}  // namespace

unsigned Graphics::tintTexture() {
  if (tintTextureName == 0) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // One texel, no mipmaps: every texture coordinate samples it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const float texel[3] = {kSleepTint[0], kSleepTint[1], kSleepTint[2]};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 1, 1, 0, GL_RGB, GL_FLOAT, texel);
    tintTextureName = name;
  }
  return tintTextureName;
}

void Graphics::setUpTexture(const Mesh& mesh) {
  if (mesh.textured) {
    // A mesh that asks for texturing without having a texture is drawn untextured rather
    // than binding the "no texture" name, which would create a stray texture object.
    if (mesh.textureId != Mesh::kNoTexture) {
      glEnable(GL_TEXTURE_2D);
      glBindTexture(GL_TEXTURE_2D, mesh.textureId);
    } else {
      glBindTexture(GL_TEXTURE_2D, 0);
      glDisable(GL_TEXTURE_2D);
    }
    glColor3f(1, 1, 1);
  } else {
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
  }
}

void Graphics::drawObject(const GameObject& object) {
  const ModelComp* model = object.FindComponent<const ModelComp>("ModelComp");
  if (!model) return;

  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  Matrix scale;
  scale(0, 0) = scale(1, 1) = scale(2, 2) = model->scale;
  const Matrix world = object.WorldTransform();
  const CurveFollowComp* follower = object.FindComponent<const CurveFollowComp>("CurveFollowComp");
  const Matrix modelMatrix = follower ? Matrix::FromQuatVec(follower->transform) * scale * world
                                      : world * model->placement * scale;
  glMultMatrixf(modelMatrix.Data());

  const Mesh& mesh = model->mesh;
  const Skeleton& skeleton = model->skeleton;
  // Only the fixed-function path is tinted: the skinning program draws its own colours.
  const PhysicsComp* body = sleepTint && skeleton.bones.empty()
                                ? object.FindComponent<const PhysicsComp>("PhysicsComp")
                                : nullptr;
  const bool tinted = body && body->asleep;
  if (tinted) {
    // The second texture unit multiplies whatever the first gives (corner colours or texels)
    // by its one texel, in every drawing path.
    glActiveTexture(GL_TEXTURE1);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, tintTexture());
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glActiveTexture(GL_TEXTURE0);
  }
  if (!skeleton.bones.empty()) {
    if (renderMode != 2) drawSkeleton(skeleton);
    if (renderMode != 0) {
      glUseProgram(boneProgram);
      glUniform1i(glGetUniformLocation(boneProgram, "transpSkin"), renderMode == 2 ? 0 : 1);
      glUniform1i(glGetUniformLocation(boneProgram, "textured"), hasTexture(mesh) ? 1 : 0);
      glUniformMatrix4fv(glGetUniformLocation(boneProgram, "boneMatBuffer"),
                         static_cast<GLsizei>(Skeleton::kMaxBones), GL_FALSE,
                         skeleton.skinMatrices[0].Data());
      if (mesh.buffersBuilt)
        drawSkinnedBuffered(mesh);
      else
        drawSkinnedImmediate(mesh);
      glUseProgram(0);
    }
  } else if (mesh.buffersBuilt) {
    drawMeshBuffered(mesh);
  } else {
    drawMeshImmediate(mesh);
  }
  if (tinted) {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
  }
  glPopMatrix();
}

void Graphics::drawMeshImmediate(const Mesh& mesh) {
  setUpTexture(mesh);
  drawTrianglesImmediate(mesh, -1, -1);
}

void Graphics::drawSkinnedImmediate(const Mesh& mesh) {
  setUpTexture(mesh);
  drawTrianglesImmediate(mesh, glGetAttribLocation(boneProgram, "boneIndex"),
                         glGetAttribLocation(boneProgram, "skinWeights"));
}

void Graphics::drawMeshBuffered(const Mesh& mesh) {
  glBindBuffer(GL_ARRAY_BUFFER, mesh.buffers[Mesh::kPositionBuffer]);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, nullptr);
  setUpTexture(mesh);
  if (mesh.textured) {
    // Textured meshes take their colour from the texture alone.
    glBindBuffer(GL_ARRAY_BUFFER, mesh.buffers[Mesh::kTexCoordBuffer]);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(3, GL_FLOAT, 0, nullptr);
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, mesh.buffers[Mesh::kColorBuffer]);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(3, GL_FLOAT, 0, nullptr);
  }
  glBindBuffer(GL_ARRAY_BUFFER, mesh.buffers[Mesh::kNormalBuffer]);
  glEnableClientState(GL_NORMAL_ARRAY);
  glNormalPointer(GL_FLOAT, 0, nullptr);
  const GLsizei corners = bufferedCorners(mesh);
  if (corners > 0) glDrawArrays(GL_TRIANGLES, 0, corners);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
}

void Graphics::drawSkinnedBuffered(const Mesh& mesh) {
  // The skin arrays are client memory: no buffer may be bound while their pointers are set.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  const GLint boneIndexLoc = glGetAttribLocation(boneProgram, "boneIndex");
  const GLint skinWeightLoc = glGetAttribLocation(boneProgram, "skinWeights");
  if (boneIndexLoc >= 0) {
    glEnableVertexAttribArray(static_cast<GLuint>(boneIndexLoc));
    glVertexAttribPointer(static_cast<GLuint>(boneIndexLoc), 4, GL_FLOAT, GL_FALSE, 0,
                          mesh.boneIndexArray.data());
  }
  if (skinWeightLoc >= 0) {
    glEnableVertexAttribArray(static_cast<GLuint>(skinWeightLoc));
    glVertexAttribPointer(static_cast<GLuint>(skinWeightLoc), 4, GL_FLOAT, GL_FALSE, 0,
                          mesh.skinWeightArray.data());
  }
  // The draw is sized by the weight array; a shorter index array (set by hand) would be read
  // past its end, so such a mesh is not drawn.
  if (mesh.boneIndexArray.size() >= mesh.skinWeightArray.size()) drawMeshBuffered(mesh);
  if (boneIndexLoc >= 0) glDisableVertexAttribArray(static_cast<GLuint>(boneIndexLoc));
  if (skinWeightLoc >= 0) glDisableVertexAttribArray(static_cast<GLuint>(skinWeightLoc));
  skinnedErrorCheck();
}

void Graphics::drawMeshShape(const Mesh& mesh) {
  glBegin(GL_TRIANGLES);
  for (const Triangle& tri : mesh.tris) {
    if (!cornersValid(mesh, tri)) continue;
    for (int k = 0; k < 3; ++k) {
      glNormal3fv(tri.normals[k]);
      glVertex3fv(mesh.verts[tri.indices[k]].pos);
    }
  }
  glEnd();
}

void Graphics::drawSkeleton(const Skeleton& skeleton) {
  glDisable(GL_TEXTURE_2D);
  skeletonErrorCheck();
  if (skeleton.rootBone >= skeleton.bones.size()) return;
  // The bone matrices are composed here rather than on GL's matrix stack, which holds only
  // 32 entries: a chain of 40 bones would overflow it.
  Matrix base;
  glGetFloatv(GL_MODELVIEW_MATRIX, base.m);
  drawSkeletonBones(skeleton, base);
  glLoadMatrixf(base.Data());
}

void Graphics::drawSkeletonBones(const Skeleton& skeleton, const Matrix& base) {
  if (skeleton.rootBone >= skeleton.bones.size()) return;
  // Parents before children on a stack of its own: a file decides the depth of the tree. A
  // malformed child list (a cycle) ends when every bone has been drawn once.
  struct Visit {
    std::uint32_t bone;
    Matrix parent;
  };
  std::vector<Visit> open{{skeleton.rootBone, base}};
  size_t drawn = 0;
  while (!open.empty() && drawn++ < skeleton.bones.size()) {
    const Visit visit = open.back();
    open.pop_back();
    const Bone& bone = skeleton.bones[visit.bone];
    const Matrix here = visit.parent * bone.poseMatrix();
    glLoadMatrixf(here.Data());
    drawMeshImmediate(*markerCube);
    glDisable(GL_TEXTURE_2D);
    glLineWidth(4);
    glColor3f(0, 1, 0);
    glBegin(GL_LINES);
    for (const std::uint32_t child : bone.children) {
      if (child >= skeleton.bones.size()) continue;
      const Vector& t = skeleton.bones[child].trans;
      glVertex3f(0, 0, 0);
      glVertex3f(t.x, t.y, t.z);
    }
    glEnd();
    for (size_t c = bone.children.size(); c-- > 0;)
      if (bone.children[c] < skeleton.bones.size()) open.push_back({bone.children[c], here});
  }
}
