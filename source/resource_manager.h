// The ResourceManager module: per-corner attribute arrays of meshes, the GL vertex buffers
// filled from them, and the client-side skin arrays of the skinned draw path.
#pragma once

#include <vector>

#include "module.h"

struct Mesh;
class ObjectManager;

class ResourceManager : public virtual Module<ResourceManager> {
 public:
  // Attribute types, one entry per triangle corner in triangle order.
  enum AttributeType {
    kPositions = 0,    // 3 floats
    kColors = 1,       // 3 floats
    kTexCoords = 2,    // u, v, 0
    kNormals = 3,      // 3 floats
    kSkinWeights = 4,  // 4 floats
    kBoneIndices = 5,  // 4 floats
  };

  ResourceManager();

  void Init() override {}
  void Update() override {}
  void Shutdown() override {}

  // Floats per corner of a type; 0 for a type that does not exist.
  static int FloatsPerCorner(int type);
  // Empty for an unknown type.
  static std::vector<float> buildAttributeArray(const Mesh& mesh, int type);
  // A new GL array buffer holding the array of that type; it stays bound to GL_ARRAY_BUFFER.
  unsigned buildBuffer(const Mesh& mesh, int type);
  // The four vertex buffers and the two skin arrays; sets buffersBuilt. Without a window
  // (headless runs) nothing is built and the mesh keeps its immediate draw paths.
  void buildBuffers(Mesh& mesh);
  // Deletes the vertex buffers of every model in the scene, which is about to be discarded
  // (no copy of its meshes survives it). Takes the scene lock.
  void releaseSceneBuffers(ObjectManager& scene);
};
