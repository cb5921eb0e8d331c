// Whole .mesh and .skeleton files read and checked: a record that ends early, bytes after it,
// or a broken invariant is a fault in plain words; meshbake --info and meshview share them.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include "mesh.h"
#include "skeleton.h"

// Each reads one record from an opened binary stream into the result and returns its first
// fault, or the empty text for a consistent file. The primitives' own reports go to the
// System log as usual.
std::string ReadCheckedMesh(std::istream& in, Mesh& mesh);
std::string ReadCheckedSkeleton(std::istream& in, Skeleton& skeleton,
                                size_t maxBones = Skeleton::kMaxBones);

// A mesh drawn with a skeleton may only name bones it has.
std::string FindSkinInconsistency(const Mesh& mesh, const Skeleton& skeleton);

// Axis-aligned bounds of the vertex positions; empty for a mesh without vertices.
struct MeshBounds {
  bool empty = true;
  Vector lo, hi;
};
MeshBounds FindMeshBounds(const Mesh& mesh);

// The lines of meshbake --info: counts, flags and bounding box of a mesh; counts and root of
// a skeleton; and its bone tree with key counts and durations (for a consistent skeleton).
void WriteMeshSummary(std::ostream& os, const Mesh& mesh);
void WriteSkeletonSummary(std::ostream& os, const Skeleton& skeleton);
void WriteBoneTree(std::ostream& os, const Skeleton& skeleton);
