// Candidate axes of a pair test in their fixed order (face normals of the body whose name sorts
// last, then of the other, then the products of their edge directions), made on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Facts worked out from a stored vector list alone, kept for the lists met lately (a scene holds
// few distinct shapes): a list equal to the bit to one met before reuses its entry, and
// comparing the bits is far cheaper than working the facts out again.
template <class Facts>
class ListMemo {
 public:
  // The list met last is tried first: pair after pair mostly meets the same shape.
  template <class Make>
  const Facts& get(const std::vector<Vector>& list, Make make) {
    if (last < entries.size() && same(entries[last].list, list)) return entries[last].facts;
    for (size_t k = 0; k < entries.size(); ++k) {
      if (same(entries[k].list, list)) {
        last = k;
        return entries[k].facts;
      }
    }
    if (entries.size() < kEntries) {
      entries.emplace_back();
    } else {
      std::swap(entries[replace], entries.back());
      replace = (replace + 1) % kEntries;
    }
    last = entries.size() - 1;
    Entry& e = entries.back();
    e.list = list;
    e.facts = make(list);
    return e.facts;
  }

 private:
  static constexpr size_t kEntries = 8;
  struct Entry {
    std::vector<Vector> list;
    Facts facts;
  };
  // Bit for bit, one vector at a time: a fixed-size compare the compiler inlines.
  static bool same(const std::vector<Vector>& a, const std::vector<Vector>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (std::memcmp(&a[i], &b[i], sizeof(Vector)) != 0) return false;
    }
    return true;
  }
  std::vector<Entry> entries;
  size_t last = 0;     // the entry met last
  size_t replace = 0;  // the entry given up when a new list is met and the memo is full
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
  // The same for the face normals only: false once they are all made, the edge products left
  // to next.
  bool nextFace();

  // The edge products the list has still to take its edge axes from: the rows of l (L's
  // edges) not marked in skipRow, each with the columns of f (F's edges) listed, both in the
  // reference frame, in the loop's order, from the column-th column of row on. False while face
  // normals are still to come, and once every axis is made.
  struct EdgeProducts {
    const std::vector<Vector>* l;
    const std::vector<char>* skipRow;
    const std::vector<Vector>* f;
    const std::vector<uint32_t>* columns;
    size_t row, column;
  };
  bool edgeProducts(EdgeProducts& out);
  // Makes edge axes until the loop has passed the product of row and of the column-th column
  // listed (or made them all), leaving the later ones for next.
  void nextEdgesThrough(size_t row, size_t column);

  const std::vector<Vector>& axes() const { return list; }
  AxisOwner owner(size_t i) const { return owners[i]; }

  // Axis i without making the axes before it, where it is known to be L's face normal i
  // (every one of L's faces is then kept, in order); false where that is not known, and the
  // axes are to be made in order. Leaves the generation as begin left it.
  bool leadingFace(size_t i, Vector& axis);

 private:
  // What the edge loop needs to know about a stored edge list: which edges are the exact
  // negation of an earlier one, and whether every edge has its negation in the list.
  struct EdgeFacts {
    std::vector<char> negatesEarlier;
    bool everyNegated = false;
  };
  // Of a stored face list: whether no two faces are near as stored, and whether they are so
  // far apart that no rotation brings two near.
  struct FaceFacts {
    bool apart = false;
    bool farApart = false;
  };
  bool advance(bool facesOnly);
  void startEdges();
  void markNegatedRows();
  // Rows and columns of edges along a coordinate axis, whose products all fail the coordinate
  // test: rows marked in skipRow, the other columns listed in columns.
  void markAxisRows();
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
  std::vector<uint32_t> columns;  // the edges of F the inner loop visits, in order
  std::vector<Vector> rotatedEdges;
  ListMemo<EdgeFacts> edgeFacts;
  ListMemo<FaceFacts> faceFacts;
};

}  // namespace narrow
