// Candidate axes of a pair test in their fixed order (face normals of the body whose name sorts
// last, then of the other, then the products of their edge directions), made on demand.
#pragma once

#include <cstddef>
#include <vector>

#include "math3d.h"

class CollisionComp;

namespace narrow {

enum class Simd : int;  // narrow_simd.h

// Vectors laid out by coordinate in blocks of eight (eight x, eight y, eight z), for the
// question "is any of them near?": the city-block distance over x, y, z below a tolerance.
class NearList {
 public:
  bool containsNear(const Vector& c, float tolerance) const;
  bool containsNear(const Vector& c, float tolerance, Simd kind) const;
  void clear();
  void add(const Vector& c);

 private:
  friend class AxisGenerator;  // its edge loop reads the blocks with the near test inlined
  std::vector<float> blocks;
  size_t count = 0;
};

// Where a candidate axis came from: several contacts are looked for first on the body that
// does not own the face.
enum AxisOwner : unsigned char { kFaceOfL, kFaceOfF, kEdgePair };

class AxisGenerator {
 public:
  // l is the body whose name sorts last; directions of the body that is not the reference are
  // turned into the reference frame by toReference. Both may be the same shape.
  void begin(const CollisionComp& l, const CollisionComp& f, bool referenceIsL,
             const Quaternion& toReference);
  // Appends the next axis; false when every axis has been made. Early (or cached) axes often
  // separate the pair, which then never pays for the edge products.
  bool next();

  const std::vector<Vector>& axes() const { return list; }
  AxisOwner owner(size_t i) const { return owners[i]; }

 private:
  // What the edge loop needs to know about one stored edge list, kept for the lists met
  // lately (a scene holds few distinct shapes): which edges are the exact negation of an
  // earlier one, and whether every edge has its negation in the list.
  struct EdgeFacts {
    std::vector<Vector> edges;
    std::vector<char> negatesEarlier;
    bool everyNegated = false;
  };
  const EdgeFacts& edgeFacts(const std::vector<Vector>& edges);
  void markNegatedRows();
  const std::vector<Vector>& directions(const CollisionComp& shape, bool isReference);
  void add(const Vector& n, AxisOwner owner);
  bool edgeAxis();
  bool edgeAxisAvx2();
  template <Simd kind>
  bool edgeAxisOf();

  std::vector<Vector> list;
  std::vector<AxisOwner> owners;  // parallel to list
  NearList crossColumns;          // the edge products kept so far
  NearList axisColumns;           // the same vectors as list

  const CollisionComp* shapeL = nullptr;
  const CollisionComp* shapeF = nullptr;
  bool referenceIsL = false;
  Quaternion rotation;
  int stage = 0;
  size_t outer = 0, inner = 0;
  const std::vector<Vector>* edgesL = nullptr;
  const std::vector<Vector>* edgesF = nullptr;
  const std::vector<Vector>* facesCurrent = nullptr;
  bool rotateFaces = false;
  float crossTolerance = 0.5f;
  std::vector<char> skipRow;
  std::vector<Vector> rotatedEdges;
  std::vector<EdgeFacts> facts;
  size_t nextFacts = 0;  // the entry replaced when a new list is met and the memo is full
};

}  // namespace narrow
