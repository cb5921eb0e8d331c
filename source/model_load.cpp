// Converted models read from their two files and made ready to be drawn in the engine: the
// .mesh and the .skeleton beside it checked, the axes turned into the renderer's, plain colours.
#include "model_load.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "model_files.h"
#include "system.h"

namespace {

// The readers report each failed field through System, whose Error also waits for a key:
// while a file is read both go to streams of their own, and the one plain line says it all.
class QuietSystem {
 public:
  QuietSystem() : output(System::GetInstance().Output()), input(System::GetInstance().Input()) {
    System::GetInstance().SetOutput(&sink);
    System::GetInstance().SetInput(&noInput);
  }
  ~QuietSystem() {
    System::GetInstance().SetOutput(output);
    System::GetInstance().SetInput(input);
  }

 private:
  std::ostream* output;
  std::istream* input;
  std::ostringstream sink;
  std::istringstream noInput;
};

// The reason a file cannot be read as a model, or the empty text once it is open. Only
// regular files: a FIFO would block the open, a device never ends, a directory is no file.
std::string openFile(const std::string& path, std::ifstream& in) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return "cannot open the file";
  if (!std::filesystem::is_regular_file(status)) return "not a regular file";
  in.open(path, std::ios::in | std::ios::binary);
  return in.is_open() ? std::string() : "cannot open the file";
}

bool endsWith(const std::string& path, std::string_view ext) {
  if (path.size() < ext.size()) return false;
  for (size_t k = 0; k < ext.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(path[path.size() - ext.size() + k])) != ext[k])
      return false;
  return true;
}

// A model that meshbake converts, told by its name or its first bytes (a .mesh has no magic
// of its own): the kind, or the empty text.
std::string foreignModelKind(const std::string& path, std::istream& in) {
  char head[20] = {};
  in.read(head, sizeof head);
  const std::string_view first(head, static_cast<size_t>(in.gcount()));
  in.clear();
  in.seekg(0);
  if (endsWith(path, ".x") || first.substr(0, 4) == "xof ") return "a DirectX .x model";
  if (first.substr(0, 4) == "glTF") return "a binary glTF model";
  if (first.substr(0, 18) == "Kaydara FBX Binary") return "an FBX model";
  static const char* const kForeign[] = {".gltf",  ".glb",     ".fbx", ".dae", ".obj",  ".3ds",
                                         ".blend", ".md5mesh", ".smd", ".b3d", ".ms3d", ".ply",
                                         ".stl",   ".off",     ".lwo", ".ase", ".md2",  ".md3"};
  for (const char* ext : kForeign)
    if (endsWith(path, ext)) return std::string("a ") + (ext + 1) + " model";
  return {};
}

ReadError fileFault(const std::string& path, const std::string& rule) {
  return ReadError{path, "", rule, path + ": " + rule};
}
}  // namespace

std::string DefaultSkeletonPath(const std::string& meshPath) {
  const size_t slash = meshPath.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = meshPath.rfind('.');
  const std::string base =
      dot == std::string::npos || dot <= nameStart ? meshPath : meshPath.substr(0, dot);
  return base + ".skeleton";
}

namespace {
bool loadModelFiles(const std::string& meshPath, const std::string& skeletonPath,
                    LoadedModel& model, ReadError& error) {
  model.meshPath = meshPath;
  std::string skeletonFile = skeletonPath;
  if (skeletonFile.empty()) {
    std::error_code ec;
    const std::string fallback = DefaultSkeletonPath(meshPath);
    if (std::filesystem::is_regular_file(fallback, ec)) skeletonFile = fallback;
  }

  QuietSystem quiet;
  std::ifstream meshIn;
  std::string fault = openFile(meshPath, meshIn);
  if (!fault.empty()) {
    error = fileFault(meshPath, fault);
    return false;
  }
  if (const std::string kind = foreignModelKind(meshPath, meshIn); !kind.empty()) {
    error = fileFault(meshPath, kind +
                                    ", not a converted one: convert it with meshbake first "
                                    "(meshbake " +
                                    meshPath + ")");
    return false;
  }
  if (endsWith(meshPath, ".skeleton")) {
    error = fileFault(meshPath,
                      "a skeleton file: give the .mesh file (its skeleton is found "
                      "beside it)");
    return false;
  }
  {
    auto mesh = ReadCheckedMesh(meshIn, meshPath);
    if (!mesh) {
      error = fileFault(meshPath, mesh.error().rule);
      return false;
    }
    model.mesh = std::move(*mesh);
  }
  if (skeletonFile.empty()) return true;

  std::ifstream skeletonIn;
  fault = openFile(skeletonFile, skeletonIn);
  if (!fault.empty()) {
    error = fileFault(skeletonFile, fault);
    return false;
  }
  // Skeletons beyond the shader's palette are skinned on the CPU, up to what a file may hold.
  {
    auto skeleton = ReadCheckedSkeleton(skeletonIn, skeletonFile, kMaxFileBones);
    if (!skeleton) {
      error = fileFault(skeletonFile, skeleton.error().rule);
      return false;
    }
    model.skeleton = std::move(*skeleton);
  }
  fault = FindSkinInconsistency(model.mesh, model.skeleton);
  if (!fault.empty()) {
    error = fileFault(meshPath, fault + " (" + skeletonFile + ")");
    return false;
  }
  model.skeletonPath = skeletonFile;
  return true;
}

}  // namespace

Expected<LoadedModel> LoadModelFiles(const std::string& meshPath, const std::string& skeletonPath) {
  ReadError error;
  try {
    LoadedModel model;
    if (loadModelFiles(meshPath, skeletonPath, model, error)) return model;
  } catch (const std::bad_alloc&) {
    error = fileFault(meshPath, "out of memory reading the model");
  } catch (const std::length_error&) {
    error = fileFault(meshPath, "out of memory reading the model");
  }
  return error;
}

void PrepareForDisplay(Mesh& mesh, bool skinned) {
  mesh.textured = false;
  mesh.colored = true;
  bool anyColour = false, anyNormal = false;
  for (const Triangle& tri : mesh.tris)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) {
        anyColour |= tri.colors[c][k] != 0;
        anyNormal |= tri.normals[c][k] != 0;
      }
  for (uint32_t t = 0; t < mesh.tris.size(); ++t) {
    Vector normal = anyNormal ? Vector() : mesh.triNormal(t);
    // A degenerate triangle has no direction of its own.
    if (!std::isfinite(normal.x) || !std::isfinite(normal.y) || !std::isfinite(normal.z))
      normal = Vector();
    for (int c = 0; c < 3; ++c) {
      if (!anyColour) mesh.setCornerColor(t, c, Vector(0.8f, 0.8f, 0.8f));
      if (!anyNormal) mesh.setCornerNormal(t, c, normal);
    }
  }
  if (skinned) return;
  const Vector light = Normalized(Vector(1, 3, 2, 0));
  for (Triangle& tri : mesh.tris)
    for (int c = 0; c < 3; ++c) {
      const Vector n(tri.normals[c][0], tri.normals[c][1], tri.normals[c][2], 0);
      const float length = Length(n);
      const float diffuse = length > 0 ? std::max(Dot(n, light) / length, 0.0f) : 1.0f;
      for (int k = 0; k < 3; ++k) tri.colors[c][k] *= 0.45f + 0.55f * diffuse;
    }
}

void MirrorIntoViewAxes(Mesh& mesh, Skeleton& skeleton) {
  for (Vertex& v : mesh.verts) v.pos[2] = -v.pos[2];
  for (Triangle& tri : mesh.tris)
    for (auto& n : tri.normals) n[2] = -n[2];
  // M R M for M = diag(1, 1, -1): the rotation about the mirrored axis, turned the other way.
  auto mirrorRotation = [](Quaternion& q) { q.v.x = -q.v.x, q.v.y = -q.v.y; };
  auto mirrorMatrix = [](Matrix& m) {
    for (int k = 0; k < 4; ++k)
      if (k != 2) m(2, k) = -m(2, k), m(k, 2) = -m(k, 2);
  };
  for (Bone& bone : skeleton.bones) {
    bone.trans.z = -bone.trans.z;
    mirrorRotation(bone.rot);
    mirrorMatrix(bone.offsetMatrix);
    mirrorMatrix(bone.invOffsetMatrix);
  }
  for (AnimTrack& track : skeleton.boneAnimTracks)
    for (AnimKey& key : track.keyFrames) {
      key.trans.z = -key.trans.z;
      mirrorRotation(key.rot);
    }
}
