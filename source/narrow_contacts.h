// Contacts of a touching pair from its least-depth axis: the pair's deepest points, or the
// places where both bodies are: corners of one inside the other, and the corners of the
// region where their nearest patches overlap.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "contact.h"
#include "math3d.h"
#include "narrow_axes.h"
#include "narrow_clip.h"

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

  void findPatches(const PairInFrame& pair, const BestAxis& best);
  bool addAtPlace(const PairInFrame& pair, const BestAxis& best, const Vector& normalW,
                  PlanePoint place, std::vector<Contact>& out, bool evenIfApart = false);
  void addOverlapCorners(const PairInFrame& pair, const BestAxis& best, const Vector& normalW,
                         size_t before, std::vector<Contact>& out);

  std::vector<Slab> slabs;  // of the body the contact points must lie in
  // The plane across the normal, the patches in it, and their overlap.
  Vector u, v;
  float tolerance = 0;          // places nearer than this are one
  float merge = 0;              // an overlap corner this near a body's corner adds no contact
  float drift = 0;              // a body's corner this far past the overlap still counts as on it
  float topA = 0, bottomB = 0;  // the bodies' extremes along the normal
  Patch patchA, patchB, covered;
  std::vector<PlanePoint> nearPoints, places;
  std::vector<PlanePoint> taken;  // where the corners of a body made contacts
  std::vector<std::pair<float, unsigned>> deep;
};

}  // namespace narrow
