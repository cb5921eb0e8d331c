// Loading, checking and preparing the viewer's model, and framing it.
#include "meshview_model.h"

#include <cmath>
#include <ostream>

namespace {
constexpr float kFieldOfView = 1.0471965f;  // the renderer's vertical field of view
}  // namespace

Expected<ViewerModel> LoadViewerModel(const std::string& meshPath,
                                      const std::string& skeletonPath) {
  auto model = LoadModelFiles(meshPath, skeletonPath);
  if (model) return model;
  ReadError error = model.error();
  error.text = "meshview: " + error.text;
  return error;
}

Framing FrameBounds(const MeshBounds& bounds) {
  Framing framing;
  if (bounds.empty) return framing;
  const Vector centre = 0.5f * (bounds.lo + bounds.hi);
  float radius = 0.5f * Length(bounds.hi - bounds.lo);
  if (NanOrAtMost(radius, 1e-6f)) radius = 1e-6f;
  // The depth range is 0.1 to 300: a bounding sphere between 0.5 and 50 units fits it whole
  // with the eye outside; others are brought to 1 to 10 units.
  if (radius < 0.5f || radius > 50.0f)
    framing.scale = std::pow(10.0f, -std::floor(std::log10(radius)));
  framing.radius = radius * framing.scale;
  framing.focus = framing.scale * centre;
  // Far enough that the sphere fills the vertical field of view with a margin.
  framing.distance = 1.15f * framing.radius / std::sin(0.5f * kFieldOfView);
  return framing;
}

void ScaleModel(Mesh& mesh, Skeleton& skeleton, float scale) {
  for (Vertex& v : mesh.verts)
    for (float& p : v.pos) p *= scale;
  // S M S^-1 for S = diag(s, s, s, 1): only the translation column changes.
  auto scaleTranslation = [scale](Matrix& m) {
    for (int r = 0; r < 3; ++r) m(r, 3) *= scale;
  };
  for (Bone& bone : skeleton.bones) {
    bone.trans *= scale;
    scaleTranslation(bone.offsetMatrix);
    scaleTranslation(bone.invOffsetMatrix);
  }
  for (AnimTrack& track : skeleton.boneAnimTracks)
    for (AnimKey& key : track.keyFrames) key.trans *= scale;
}

void ApplyFraming(const Framing& framing, Camera& camera) {
  camera.mode = 1;
  camera.focus = framing.focus;
  camera.distance = framing.distance;
  // A little from above and from the side, so that depth reads.
  camera.pitch = 0.35f;
  camera.yaw = 0.6f;
  camera.UpdateView();
}

bool SkinsOnCpu(const Skeleton& skeleton, bool forced) {
  return skeleton.bones.size() > Skeleton::kMaxBones || (forced && !skeleton.bones.empty());
}

void WriteModelReport(std::ostream& os, const ViewerModel& model, const Framing& framing,
                      bool cpuSkinForced) {
  os << "mesh file: " << model.meshPath << "\n";
  WriteMeshSummary(os, model.mesh);
  if (model.skeletonPath.empty()) {
    os << "skeleton file: none (drawn unskinned)\n";
  } else {
    os << "skeleton file: " << model.skeletonPath << "\n";
    WriteSkeletonSummary(os, model.skeleton);
    WriteBoneTree(os, model.skeleton);
    os << "skinning: "
       << (SkinsOnCpu(model.skeleton, cpuSkinForced) ? "on the CPU" : "in the shader") << "\n";
  }
  os << "display scale: " << framing.scale << "\n";
}
