// Separating-axis test of two objects' welded hulls, producing one contact or several per
// touching pair, with a per-pair cache of the axis that last separated them. The steps live
// beside it: narrow_axes (the axes), narrow_projection (the intervals), narrow_contacts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "contact.h"
#include "math3d.h"
#include "narrow_axes.h"
#include "narrow_contacts.h"
#include "narrow_features.h"
#include "narrow_pair_cache.h"
#include "narrow_projection.h"
#include "narrow_sphere.h"

class GameObject;
class CollisionComp;
struct ConvexFeatures;

class NarrowPhase {
 public:
  // One side of a pair test: its name, its id from nameId and the name's place in name
  // order from nameOrder, its shape and its world pose.
  struct Side {
    const std::string& name;
    uint32_t id;
    uint32_t order;
    const CollisionComp& shape;
    QuatVec pose;
  };

  // Appends the pair's contacts to out and returns how many; objects without a collision
  // shape or without hull points never touch. The caller holds the scene lock.
  size_t testPair(const GameObject& a, const GameObject& b, bool multipleContacts,
                  std::vector<Contact>& out);
  size_t testShapes(const Side& a, const Side& b, bool multipleContacts, std::vector<Contact>& out);

  // The pair's entry in the axis cache: the axis that last separated it, if any.
  struct AxisSlot {
    unsigned axis = 0;
    bool known = false;
  };
  // The entry of a pair, made when missing. Making an entry may move the others; looking one
  // up moves nothing, so threads may look up and use distinct entries at the same time.
  AxisSlot& axisSlot(const Side& a, const Side& b);
  AxisSlot* findAxisSlot(const Side& a, const Side& b);
  // Asks for the memory that looking the pair up in the axis cache and in the pair cache reads
  // first, for a loop of lookups to wait on side by side.
  void prefetchPair(const Side& a, const Side& b) const {
    const uint64_t key = pairKey(a.order < b.order, a.id, b.id);
    cache.prefetch(key);
    pairs.prefetch(key);
  }
  // testShapes with the pair's cache entry given: this object's own cache is not touched, so
  // one tester per thread can share the entries of another's cache.
  size_t testWithSlot(const Side& a, const Side& b, bool multipleContacts,
                      std::vector<Contact>& out, AxisSlot& slot);
  // testWithSlot in two halves, for a pair loop that writes each contact once, in its place in
  // the frame's list. The first: the pair's pair-cache entry when last frame's contacts can be
  // carried to the poses now (narrow::carryContacts; the pair then counts as touching, and as
  // reused, in this frame), null when the pair needs a test.
  const narrow::CachedPair* reusable(const Side& a, const Side& b, bool multipleContacts);
  // The second: the test, its contacts without their names appended to out.
  size_t testFresh(const Side& a, const Side& b, bool multipleContacts,
                   std::vector<narrow::PairContact>& out, AxisSlot& slot);

  // A small integer standing for an object name: the axis cache is keyed by names, and ids
  // let a frame look each name up once instead of once per pair.
  uint32_t nameId(const std::string& name);
  // The place of an id's name among all names given ids so far, in string order: comparing
  // places compares the names without reading them. Places move when a name is added, so
  // they are taken afresh after nameId has met new names.
  uint32_t nameOrder(uint32_t id);
  // Both for a name given an id before, while the places are current (no name added since they
  // were last taken): false otherwise. Changes nothing, so threads may look names up at once
  // while none calls nameId or nameOrder.
  bool knownName(const std::string& name, uint32_t& id, uint32_t& order) const;
  // Names given ids so far: places taken while it stays the same stay current.
  size_t nameCount() const { return ids.size(); }

  // The axis index that last separated the pair, in either name order.
  std::optional<unsigned> cachedAxis(const std::string& nameA, const std::string& nameB) const;
  // How many axes the last test went through: 1 when the cached axis separated at once. Where
  // the test had no need of its edge axes they are made now, so it is asked right after the
  // test, while its shapes are as they were.
  unsigned lastAxesTested();
  // Whether the last test ran in A's frame (A had strictly more hull points) or in B's.
  bool lastReferenceIsA() const { return referenceWasA; }

  // Spheres (CollisionComp::sphereRadius) collide as spheres, one contact a pair, instead of
  // as their hulls; off at start.
  void setTrueSpheres(bool on) { trueSpheres = on; }
  bool usesTrueSpheres() const { return trueSpheres; }

  // Hulls with volume are tested over their true features (CollisionComp::features), with at
  // most four contacts a pair, and a touching pair whose relative pose moved less than the
  // pair cache's tolerance since its contacts were made takes them from the cache; off at
  // start.
  void setReducedHulls(bool on) { reducedHulls = on; }
  bool usesReducedHulls() const { return reducedHulls; }
  // Whether the last test took its contacts from the pair cache.
  bool lastReused() const { return reused; }
  // Pair-cache entries are looked up in this tester's own table, or in owner's (testers that
  // share one frame's pairs read their owner's table, and hand in what they made to it).
  void readPairsOf(const NarrowPhase* owner) { pairsOwner = owner; }
  // Ends a frame of tests: the pairs that touched in it (those this object tested and those of
  // the testers given) make the table the next frame reads.
  void endFrame(std::vector<NarrowPhase>* testers = nullptr);
  // The frame's tests so far, before endFrame: the pairs found touching, and of them those that
  // took their contacts from the pair cache.
  void countFrame(const std::vector<NarrowPhase>* testers, size_t& touching,
                  size_t& reusedPairs) const;
  size_t cachedPairs() const { return pairs.size(); }

 private:
  // Open addressing on the pair of ids, smaller name's id in the high half.
  class AxisCache {
   public:
    AxisSlot* find(uint64_t key);
    const AxisSlot* find(uint64_t key) const;
    AxisSlot& insert(uint64_t key);
    void reserve(size_t more);
    void prefetch(uint64_t key) const {
      if (!slots.empty()) __builtin_prefetch(&slots[slotOf(key)]);
    }

   private:
    // No pair of ids makes this key, so it marks an unused slot; 16 bytes a slot.
    static constexpr uint64_t kUnused = ~uint64_t{0};
    struct Slot {
      uint64_t key = kUnused;
      AxisSlot value;
    };
    size_t slotOf(uint64_t key) const;
    std::vector<Slot> slots;
    size_t count = 0;
  };

  static uint64_t pairKey(bool aFirst, uint32_t idA, uint32_t idB) {
    return (uint64_t{aFirst ? idA : idB} << 32) | (aFirst ? idB : idA);
  }
  size_t testFeatures(const Side& a, const Side& b, bool multipleContacts,
                      std::vector<narrow::PairContact>& out, AxisSlot& slot);
  size_t testWelded(const Side& a, const Side& b, bool multipleContacts, std::vector<Contact>& out,
                    AxisSlot& slot);

  std::unordered_map<std::string, uint32_t> ids;
  std::vector<uint32_t> orderOfId;  // nameOrder, for the ids there were when last taken
  AxisCache cache;
  unsigned axesTested = 0;
  bool edgesUncounted = false;  // the last test's edge axes are still to be counted
  bool referenceWasA = false;
  bool trueSpheres = false;
  bool reducedHulls = false;
  bool reused = false;
  size_t reusedThisFrame = 0;
  narrow::PairCache pairs;                  // the last frame's touching pairs
  const NarrowPhase* pairsOwner = nullptr;  // whose table to read, when not this one's
  // This frame's touching pairs, for the next: those made afresh, and the places in the table
  // read of those reused.
  std::vector<narrow::CachedPair> made;
  std::vector<uint32_t> kept;
  std::vector<narrow::PairContact> fresh;  // testWithSlot's, before the names are added
  std::vector<Contact> welded;             // testFresh's, before the names are dropped
  narrow::FeatureCollider features;
  narrow::HullOffsets hullOffsets;
  narrow::Manifold manifold;

  // Scratch reused by every test.
  narrow::AxisGenerator axes;
  narrow::ContactBuilder contacts;
  std::vector<Vector> moved;  // the smaller hull in the reference frame
  // The axes projected in this test, by a hash of their values: a slot holds the last axis
  // that hashed to it, marked with the test it belongs to.
  struct ProjectedAxes {
    static constexpr unsigned kBits = 6;
    struct Slot {
      float x, y, z;
      uint32_t test = 0;
    };
    Slot slots[1u << kBits];
    uint32_t test = 0;
    void begin();
    bool holdsNegationOf(const Vector& p) const;
    void add(const Vector& p);
  } projected;
  narrow::PointColumns columnsA, columnsB;
  // A few points of each hull (its corners): on any axis their interval lies inside the whole
  // hull's, so the depth they give is never more than the pair's depth there. An axis whose
  // corner depth already exceeds a depth found on another axis can be neither the least-depth
  // axis nor a separating one, and needs no projection of every point.
  struct CornerList {
    const ConvexFeatures* features = nullptr;
    size_t points = 0;  // the hull's point count the indices were found in
    std::vector<uint32_t> index;
  };
  // The shape's list, null where it has none (or no corner was found among its points).
  const CornerList* cornersOf(const CollisionComp& shape);
  // The lists by features, and the one met last (mostly the same shape again); a copy of the
  // table starts without the last one, which points into its own table.
  struct CornerLists {
    std::unordered_map<const ConvexFeatures*, CornerList> byFeatures;
    const CornerList* last = nullptr;
    CornerLists() = default;
    CornerLists(const CornerLists& other) : byFeatures(other.byFeatures) {}
    CornerLists& operator=(const CornerLists& other) {
      byFeatures = other.byFeatures;
      last = nullptr;
      return *this;
    }
  } cornerLists;
  std::vector<Vector> cornerPointsA, cornerPointsB;
  std::vector<float> cornerDepth;
};
