// Flattening of meshes into per-corner arrays and their upload into GL buffers.
#include "resource_manager.h"

#include <GL/glew.h>

#include <mutex>

#include "mesh.h"
#include "model_comp.h"
#include "object_manager.h"
#include "program_options.h"

ResourceManager::ResourceManager() : Module<ResourceManager>("ResourceManager") {}

int ResourceManager::FloatsPerCorner(int type) {
  switch (type) {
    case kPositions:
    case kColors:
    case kTexCoords:
    case kNormals:
      return 3;
    case kSkinWeights:
    case kBoneIndices:
      return 4;
    default:
      return 0;
  }
}

// Corner k of triangle t starts at float (3 * t + k) * n: for positions, corner 1 of triangle 2
// starts at 21. The initial zero fill matters, since whatever the switch does not write, such as
// the third texture coordinate, stays 0.
std::vector<float> ResourceManager::buildAttributeArray(const Mesh& mesh, int type) {
  const int n = FloatsPerCorner(type);
  std::vector<float> out(static_cast<size_t>(n) * 3 * mesh.tris.size(), 0.0f);
  if (n == 0) return out;
  float* entry = out.data();
  for (const Triangle& tri : mesh.tris) {
    // The entry pointer advances even when nothing was written, so later corners keep their
    // places.
    for (int k = 0; k < 3; ++k, entry += n) {
      // A corner naming a vertex that does not exist keeps zeros instead of reading past
      // the vertex list.
      const Vertex* v = tri.indices[k] < mesh.verts.size() ? &mesh.verts[tri.indices[k]] : nullptr;
      switch (type) {
        case kPositions:
          if (v) entry[0] = v->pos[0], entry[1] = v->pos[1], entry[2] = v->pos[2];
          break;
        case kColors:
          for (int i = 0; i < 3; ++i) entry[i] = tri.colors[k][i];
          break;
        case kTexCoords:
          entry[0] = tri.texCoords[k][0];
          entry[1] = tri.texCoords[k][1];
          break;
        case kNormals:
          for (int i = 0; i < 3; ++i) entry[i] = tri.normals[k][i];
          break;
        case kSkinWeights:
          if (v)
            for (int i = 0; i < 4; ++i) entry[i] = v->skinWeights[i];
          break;
        case kBoneIndices:
          if (v)
            for (int i = 0; i < 4; ++i) entry[i] = static_cast<float>(v->boneIndex[i]);
          break;
      }
    }
  }
  return out;
}

// Needs a current GL context, and the caller takes over the buffer name. glBufferData copies the
// array, so the local vector may go out of scope afterwards.
unsigned ResourceManager::buildBuffer(const Mesh& mesh, int type) {
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  const std::vector<float> data = buildAttributeArray(mesh, type);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)),
               data.empty() ? nullptr : data.data(), GL_STATIC_DRAW);
  return buffer;
}

void ResourceManager::buildBuffers(Mesh& mesh) {
  // Returning before buffersBuilt is set also makes releaseSceneBuffers pass over the mesh, so
  // that function makes no GL call for it.
  if (RunOptions().headless) return;
  // Earlier buffers of this mesh stay in GL: copies of the mesh may still name them.
  mesh.buffers[Mesh::kPositionBuffer] = buildBuffer(mesh, kPositions);
  mesh.buffers[Mesh::kColorBuffer] = buildBuffer(mesh, kColors);
  mesh.buffers[Mesh::kTexCoordBuffer] = buildBuffer(mesh, kTexCoords);
  mesh.buffers[Mesh::kNormalBuffer] = buildBuffer(mesh, kNormals);
  mesh.skinWeightArray = buildAttributeArray(mesh, kSkinWeights);
  mesh.boneIndexArray = buildAttributeArray(mesh, kBoneIndices);
  mesh.buffersBuilt = true;
}

// The scene lock is held for the whole walk and is not recursive, so the caller must not hold it
// already. The skin arrays are ordinary memory in the mesh and are left alone.
void ResourceManager::releaseSceneBuffers(ObjectManager& scene) {
  std::lock_guard<std::mutex> guard(scene.lock);
  for (auto& [name, object] : scene.objects) {
    auto* model = object.FindComponent<ModelComp>("ModelComp");
    if (!model || !model->mesh.buffersBuilt) continue;
    glDeleteBuffers(static_cast<GLsizei>(model->mesh.buffers.size()), model->mesh.buffers.data());
    // Clearing the names and the flag makes a second call skip this mesh instead of deleting names
    // that GL may have handed out again.
    model->mesh.buffers = {0, 0, 0, 0};
    model->mesh.buffersBuilt = false;
  }
}
