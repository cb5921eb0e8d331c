// Separating-axis test of two objects' welded hulls, producing one contact or several per
// touching pair, with a per-pair cache of the axis that last separated them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "contact.h"
#include "math3d.h"

class GameObject;
class CollisionComp;

class NarrowPhase {
public:
  // Appends the pair's contacts to out and returns how many; objects without a collision
  // shape or without hull points never touch. The caller holds the scene lock.
  size_t testPair(const GameObject& a, const GameObject& b, bool multipleContacts,
                  std::vector<Contact>& out);
  size_t testShapes(const std::string& nameA, const CollisionComp& a, const QuatVec& poseA,
                    const std::string& nameB, const CollisionComp& b, const QuatVec& poseB,
                    bool multipleContacts, std::vector<Contact>& out);

  // The axis index that last separated the pair, in either name order.
  std::optional<unsigned> cachedAxis(const std::string& nameA, const std::string& nameB) const;
  // How many axes the last test projected: 1 when the cached axis separated at once.
  unsigned lastAxesTested() const { return axesTested; }
  // Whether the last test ran in A's frame (A had strictly more hull points) or in B's.
  bool lastReferenceIsA() const { return referenceWasA; }

private:
  struct PairHash {
    size_t operator()(const std::pair<std::string, std::string>& k) const {
      const size_t h = std::hash<std::string>()(k.first);
      return h ^ (std::hash<std::string>()(k.second) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
    }
  };
  struct Candidate {
    float depth;
    Vector normal;
    unsigned pointA, pointB;
  };

  // Axis generation in the fixed order, produced on demand so that a pair separated by an
  // early (or cached) axis never pays for the edge cross products.
  void beginAxes(const CollisionComp& l, const CollisionComp& f, bool referenceIsL,
                 const Quaternion& toReference);
  // Appends the next axis; false when every axis has been generated.
  bool generateAxis();
  const std::vector<Vector>& directions(const CollisionComp& shape, bool faces);

  std::unordered_map<std::pair<std::string, std::string>, unsigned, PairHash> cache;
  std::pair<std::string, std::string> key;  // reused so lookups do not allocate
  unsigned axesTested = 0;
  bool referenceWasA = false;

  // Scratch reused by every test.
  std::vector<Vector> pointsA, pointsB;
  std::vector<Vector> axes;
  std::vector<Vector> crosses;
  std::vector<Vector> rotatedFaces, rotatedEdges;
  std::vector<std::pair<float, unsigned>> deepB;

  // Generation state.
  const CollisionComp* shapeL = nullptr;
  const CollisionComp* shapeF = nullptr;
  bool referenceIsL = false;
  Quaternion rotation;
  int stage = 0;
  size_t outer = 0, inner = 0;
  const std::vector<Vector>* edgesL = nullptr;
  const std::vector<Vector>* edgesF = nullptr;
  const std::vector<Vector>* facesCurrent = nullptr;
  float crossTolerance = 0.5f;
};
