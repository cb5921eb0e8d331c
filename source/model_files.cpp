// Checked reading of whole .mesh and .skeleton records.
#include "model_files.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <vector>

#include "binary_io.h"

namespace {
// Judges mesh and skeleton records read from a stream and prints summaries of them. The checked
// readers parse a record, then pass the stream and the result to a shared end check, which looks
// at the stream state first, then for leftover bytes, and only then at the record's own rules.
// That check must directly follow the read, since it relies on where the read stopped, and it
// leaves the stream at its end. The summary writers work on the finished structures alone, and the
// bone tree also needs a skeleton that passed its checks.
std::streamoff bytesAfter(std::istream& in) {
  const std::streamoff here = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  return here >= 0 && end >= here ? end - here : 0;
}

// What follows the record decides between "short", "over-long" and the record's own check.
template <class Check>
std::string checkRecordEnd(std::istream& in, const char* record, const Check& check) {
  // Must come first: on a failed stream tellg gives -1 and bytesAfter returns 0, so a cut-off
  // record would otherwise go on to the content check.
  if (!in) return std::string("the file ends inside the ") + record + " record";
  const std::streamoff extra = bytesAfter(in);
  if (extra > 0) return std::to_string(extra) + " bytes after the end of the " + record + " record";
  return check();
}

}  // namespace

std::string FindMeshRecordFault(std::istream& in, const Mesh& mesh) {
  return checkRecordEnd(in, "mesh", [&] {
    const std::string fault = FindMeshInconsistency(mesh);
    // Emptiness is asked only of a consistent mesh, so a broken invariant is the fault reported
    // when both apply.
    return fault.empty() ? FindEmptyMesh(mesh) : fault;
  });
}

std::string FindSkeletonRecordFault(std::istream& in, const Skeleton& skeleton, size_t maxBones) {
  return checkRecordEnd(in, "skeleton",
                        [&] { return FindSkeletonInconsistency(skeleton, maxBones); });
}

Expected<Mesh> ReadCheckedMesh(std::istream& in, const std::string& file) {
  Mesh mesh = ReadMesh(in);
  if (std::string fault = FindMeshRecordFault(in, mesh); !fault.empty())
    return ReadError{file, "", fault, file + ": " + fault};
  return mesh;
}

Expected<Skeleton> ReadCheckedSkeleton(std::istream& in, const std::string& file, size_t maxBones) {
  Skeleton skeleton = ReadSkeleton(in);
  if (std::string fault = FindSkeletonRecordFault(in, skeleton, maxBones); !fault.empty())
    return ReadError{file, "", fault, file + ": " + fault};
  return skeleton;
}

std::string FindEmptyMesh(const Mesh& mesh) {
  if (mesh.verts.empty()) return "the mesh has no vertices";
  if (mesh.tris.empty()) return "the mesh has no triangles";
  return {};
}

std::string FindSkinInconsistency(const Mesh& mesh, const Skeleton& skeleton) {
  const size_t bones = skeleton.bones.size();
  for (size_t v = 0; v < mesh.verts.size(); ++v) {
    const Vertex& vertex = mesh.verts[v];
    // The loop stops at four influences even if numBones is larger. A vertex with numBones 0 names
    // no bone and passes, also with an empty skeleton.
    for (uint32_t s = 0; s < vertex.numBones && s < 4; ++s)
      if (vertex.boneIndex[s] >= bones)
        return "vertex " + std::to_string(v) + " uses bone " + std::to_string(vertex.boneIndex[s]) +
               " of a skeleton with " + std::to_string(bones) + " bones";
  }
  return {};
}

MeshBounds FindMeshBounds(const Mesh& mesh) {
  MeshBounds bounds;
  if (mesh.verts.empty()) return bounds;
  bounds.empty = false;
  const float* p = mesh.verts[0].pos;
  // Starting from the first vertex, not from zero, keeps the origin out of the box: a lone vertex
  // at (5, 5, 5) gives lo and hi both (5, 5, 5).
  bounds.lo = bounds.hi = Vector(p[0], p[1], p[2], 0);
  for (const Vertex& v : mesh.verts) {
    bounds.lo = Vector(std::min(bounds.lo.x, v.pos[0]), std::min(bounds.lo.y, v.pos[1]),
                       std::min(bounds.lo.z, v.pos[2]), 0);
    bounds.hi = Vector(std::max(bounds.hi.x, v.pos[0]), std::max(bounds.hi.y, v.pos[1]),
                       std::max(bounds.hi.z, v.pos[2]), 0);
  }
  return bounds;
}

void WriteMeshSummary(std::ostream& os, const Mesh& mesh) {
  size_t skinned = 0;
  uint32_t maxInfluences = 0;
  for (const Vertex& v : mesh.verts) {
    skinned += v.numBones > 0;
    maxInfluences = std::max(maxInfluences, v.numBones);
  }
  os << "name: \"" << mesh.name << "\"\n"
     << "vertices: " << mesh.verts.size() << "\n"
     << "triangles: " << mesh.tris.size() << "\n"
     << "textured: " << (mesh.textured ? "yes" : "no") << "\n"
     << "colored: " << (mesh.colored ? "yes" : "no") << "\n"
     << "skinned vertices: " << skinned << " (up to " << maxInfluences << " bones each)\n";
  const MeshBounds bounds = FindMeshBounds(mesh);
  if (bounds.empty) {
    os << "bounding box: none\n";
  } else {
    os << "bounding box: " << bounds.lo.x << " " << bounds.lo.y << " " << bounds.lo.z << " to "
       << bounds.hi.x << " " << bounds.hi.y << " " << bounds.hi.z << "\n";
  }
}

void WriteSkeletonSummary(std::ostream& os, const Skeleton& skeleton) {
  size_t keys = 0;
  for (const AnimTrack& track : skeleton.boneAnimTracks) keys += track.keyFrames.size();
  os << "bones: " << skeleton.bones.size() << "\n"
     << "tracks: " << skeleton.boneAnimTracks.size() << " (" << keys << " keys)\n"
     << "root bone: " << skeleton.rootBone << "\n";
}

void WriteBoneTree(std::ostream& os, const Skeleton& skeleton) {
  os << "bone tree (id \"name\": keys, duration):\n";
  if (skeleton.bones.empty()) return;
  // Depth first, children in list order, on a stack of its own: a file decides the depth.
  struct Visit {
    uint32_t bone;
    size_t depth;
  };
  std::vector<Visit> open{{skeleton.rootBone, 0}};
  size_t printed = 0;
  // The count ends the walk after as many lines as there are bones, even if child lists form a
  // loop or share a child.
  while (!open.empty() && printed++ < skeleton.bones.size()) {
    // A copy, because pop_back destroys the element and the pushes below may move the storage.
    const Visit visit = open.back();
    open.pop_back();
    const Bone& bone = skeleton.bones[visit.bone];
    const AnimTrack& track = skeleton.boneAnimTracks[visit.bone];
    // At depth 40 the indent stays at 32 levels, giving 66 spaces followed by "(depth 40) "; depth
    // 32 gets the same spaces without the note.
    const size_t indent = std::min<size_t>(visit.depth, kMaxTreeIndent);
    os << std::string(2 + 2 * indent, ' ');
    if (visit.depth > indent) os << "(depth " << visit.depth << ") ";
    os << visit.bone << " \"" << bone.name << "\": " << track.keyFrames.size()
       << (track.keyFrames.size() == 1 ? " key" : " keys") << ", duration " << track.duration
       << " s\n";
    // Pushed last to first, so that the stack yields them in list order: children 4 and 7 are
    // pushed as 7, 4 and 4 is printed first, with its whole subtree before 7.
    for (size_t c = bone.children.size(); c-- > 0;)
      if (bone.children[c] < skeleton.bones.size())
        open.push_back({bone.children[c], visit.depth + 1});
  }
}
