// Contacts of a touching pair from its least-depth axis: the pair's deepest points, or the
// points of one body that lie inside the other.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "contact.h"
#include "math3d.h"
#include "narrow_axes.h"

class CollisionComp;

namespace narrow {

// The axis of least depth, in the reference frame, with the points of A and B that give it.
struct BestAxis {
  float depth;
  Vector normal;
  unsigned pointA, pointB;
  AxisOwner owner;
};

// A tested pair as the contacts need it: both hulls in the reference frame, the reference's
// world pose x and the rotation m from the other body's frame into the reference frame.
struct PairInFrame {
  const std::string& nameA;
  const std::string& nameB;
  const CollisionComp& a;
  const CollisionComp& b;
  const std::vector<Vector>& pointsA;
  const std::vector<Vector>& pointsB;
  bool referenceIsA;
  bool aIsLarger;  // A's name sorts last: A is L of the axis order
  const QuatVec& x;
  const Quaternion& m;
};

class ContactBuilder {
 public:
  // Appends the pair's contacts to out and returns how many (at least one).
  size_t build(const PairInFrame& pair, const BestAxis& best, bool multipleContacts,
               std::vector<Contact>& out);

 private:
  // A face normal of a convex body in the reference frame, with the body's reach along it.
  struct Slab {
    Vector normal;
    float reach;
  };
  void addDeepest(const PairInFrame& pair, const BestAxis& best, const Vector& normalW,
                  std::vector<Contact>& out);
  void collect(const PairInFrame& pair, const BestAxis& best, const Vector& normalW,
               bool incidentIsA, std::vector<Contact>& out);

  std::vector<Slab> slabs;  // of the body the contact points must lie in
  std::vector<std::pair<float, unsigned>> deep;
};

}  // namespace narrow
