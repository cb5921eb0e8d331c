// Whole .mesh and .skeleton files read and checked: a record that ends early, bytes after it,
// or a broken invariant is a fault in plain words; meshbake --info and meshview share them.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include "expected.h"
#include "mesh.h"
#include "skeleton.h"

// Real rigs have more bones than the engine's palette; a file holds them all (the engine poses
// the first Skeleton::kMaxBones, the viewer skins the rest on the CPU), up to this many.
constexpr size_t kMaxFileBones = 65536;

// Each reads one record from an opened binary stream, the file of the given name, and gives the
// record of a consistent file, or its first fault: the error's rule is the fault in plain words,
// its text "FILE: fault". The primitives' own reports go to the System log as usual.
Expected<Mesh> ReadCheckedMesh(std::istream& in, const std::string& file);
Expected<Skeleton> ReadCheckedSkeleton(std::istream& in, const std::string& file,
                                       size_t maxBones = Skeleton::kMaxBones);
// The checks of those two on a record just read from in (for a caller that shows a faulty
// record as read): its first fault, or the empty text.
std::string FindMeshRecordFault(std::istream& in, const Mesh& mesh);
std::string FindSkeletonRecordFault(std::istream& in, const Skeleton& skeleton,
                                    size_t maxBones = Skeleton::kMaxBones);

// A model has something to draw: a mesh without vertices or triangles is refused (a failed
// conversion once left such files). ReadCheckedMesh applies it.
std::string FindEmptyMesh(const Mesh& mesh);

// A mesh drawn with a skeleton may only name bones it has.
std::string FindSkinInconsistency(const Mesh& mesh, const Skeleton& skeleton);

// Axis-aligned bounds of the vertex positions; empty for a mesh without vertices.
struct MeshBounds {
  bool empty = true;
  Vector lo, hi;
};
MeshBounds FindMeshBounds(const Mesh& mesh);

// The lines of meshbake --info: counts, flags and bounding box of a mesh; counts and root of
// a skeleton; and its bone tree with key counts and durations (for a consistent skeleton),
// one line per bone: indented by depth up to kMaxTreeIndent levels, and deeper bones carry
// their depth instead, so that a long chain gives lines of bounded length.
void WriteMeshSummary(std::ostream& os, const Mesh& mesh);
void WriteSkeletonSummary(std::ostream& os, const Skeleton& skeleton);
constexpr int kMaxTreeIndent = 32;
void WriteBoneTree(std::ostream& os, const Skeleton& skeleton);
