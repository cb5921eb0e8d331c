// The CollisionManager module: contacts and mouse-pick hits found on the collision thread,
// published under the module's own lock for the physics and main threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "broad_phase.h"
#include "contact.h"
#include "math3d.h"
#include "module.h"
#include "narrow_phase.h"
#include "stage_trace.h"

class GameObject;
class ObjectManager;

struct PickRay {
  Vector direction;  // unit length
  Vector origin;
};

struct PickHit {
  float t = 0;
  std::string objectName;
  Vector point;           // origin + t * direction
  Vector objectPosition;  // where the object was when it was tested
};

// What the last update did and the switches it ran with, published with the lists.
struct CollisionStats {
  bool pickOn = false;
  bool collisionOn = true;
  bool doMultipleContacts = false;
  bool drawContacts = true;
  size_t pairTests = 0;
  size_t contacts = 0;
  // With reduced hulls: the pairs found touching, and of them those whose contacts came from
  // the pair cache.
  size_t touchingPairs = 0;
  size_t reusedPairs = 0;
};

class CollisionManager : public virtual Module<CollisionManager> {
 public:
  CollisionManager();

  void Init() override;
  void Update() override;
  void Shutdown() override;
  void HandleEvent(Event* event) override;
  // Only the pick pass and its publication, for a frame in which the simulation is paused:
  // the mouse still grabs what lies under it now. Events wait for the next Update.
  void UpdatePicks();
  // Back to the state of a fresh Init: switches, lists, pick ray, phase caches, queued events,
  // and no frame opened (a rebuilt scene then runs exactly as the first one did). Only while
  // the collision thread sits the frame out.
  void Reset();

  // Copies taken under the publication lock.
  std::vector<Contact> getContacts();
  // The contacts of this frame's collision update: waits until that update has published
  // them, so that the physics step always works with the list found for the poses it starts
  // from, however the two threads interleave. Outside the program's frame loop (no
  // rendezvous has opened a frame) it does not wait and gives the newest list. The list is
  // not copied: it stays as it is until the collision update of the next frame publishes.
  const std::vector<Contact>& contactsOfThisFrame();
  // Waits until this frame's collision update has taken its snapshot of the scene (or found
  // it has none to take). Threads that work on the scene under its lock at the start of a
  // frame call it first: the snapshot, on the frame's critical path, then takes the lock
  // before them and sees the scene as the rendezvous left it. Outside the program's frame
  // loop it does not wait.
  void waitForSnapshot();
  // Called while every thread waits at the frame's rendezvous, and once before the workers
  // start: opens the next frame, whose snapshot waitForSnapshot and whose contacts
  // contactsOfThisFrame wait for.
  void Rendezvous();
  std::vector<PickHit> getPicks();
  // The same, with the number of the ray the published picks were found with (0 before any
  // pick pass with a ray set).
  std::vector<PickHit> getPicks(uint64_t& raySerial);
  // Handed over under the publication lock: the collision thread reads it in its pick pass.
  // Returns the ray's number: rays are numbered 1, 2, ... in the order they are set.
  uint64_t setPickRay(const PickRay& ray);
  // A copy taken under the publication lock, for other threads.
  CollisionStats getStats();

  // Shape data from the object's model; the object must not be in the scene yet, or the
  // caller holds the scene lock.
  void generateBoundingSphere(GameObject& object);
  void generateHull(GameObject& object);

  // Pair tests run by the last update that ran the phases.
  size_t lastPairTests() const { return pairTests; }
  // Test access to the pair test and its axis cache.
  NarrowPhase& narrowPhase() { return narrow; }

  bool pickOn = false;
  bool collisionOn = true;
  bool doMultipleContacts = false;
  // Spheres collide as spheres instead of as their hulls: "Set" with "trueSpheres".
  bool trueSpheres = false;
  // Candidate pairs from boxes around the hulls in a grid of cells, not from the sweep along x
  // on the bounding spheres: "Set" with "cellGrid". The same touching pairs, far fewer tested.
  bool cellGrid = false;
  // Hulls with volume collide over their true corners, edges and faces, at most four contacts
  // a pair, with a pair cache that reuses the contacts of pairs that hardly moved: "Set" with
  // "reducedHulls".
  bool reducedHulls = false;
  // One debug line per contact; "Set" with "drawContacts" switches it. Off also saves the
  // event traffic of large scenes.
  bool drawContacts = true;
  // Pairs whose bounding spheres are apart along y skip the separating-axis test. The sweep
  // culls on x and z only, so without this every cube of a tower is tested against every
  // other cube of it and of the towers around it; hulls inside spheres that do not overlap
  // cannot touch, so the test could only have separated them (or reported a contact the
  // limited axis set failed to rule out). Off runs every pair the sweep finds.
  bool cullHeight = true;

  // The stages of the last update in the order they ran, and this thread's last frames of
  // them (the frame loop adds the wait at the barrier and records each frame).
  StageLog stages;
  StageHistory stageHistory;

 private:
  // The broad phase's sweep and the narrow tests of every candidate pair, on the shared job
  // pool: each chunk of pairs writes its own list, and the lists are joined in pair order, so
  // the contacts, the axis cache and the debug lines are those of one thread testing the
  // pairs in turn. Its steps: one sweep chunk's names looked up, the pairs counted (returns
  // the number of chunks), one chunk tested, each chunk's place in the list found (returns
  // the number of groups of chunks to move), one group moved into the list; after the
  // hand-over, the changed cache entries written.
  void findContacts();
  void lookUpNames(size_t sweepChunk);
  size_t listPairs();
  void testPairChunk(size_t chunk, unsigned slot);
  size_t placeContacts();
  void writeCacheChanges();
  void moveContacts(size_t group);
  NarrowPhase::Side side(uint32_t entry) const;
  static constexpr size_t kPairGrain = 32, kMoveGrain = 8;
  static constexpr size_t kSweepHereBelow = 4096;    // entries
  static constexpr size_t kLinesBesideFrom = 16384;  // contacts
  size_t pairChunks = 0;
  // One debug line per published contact, in contact order.
  void postContactLines();
  void pickTest(const GameObject& object, const PickRay& ray);
  void pickPass(ObjectManager& scene);

  std::vector<Contact> workContacts, publishedContacts;
  std::vector<PickHit> workPicks, publishedPicks;
  std::mutex publication;
  std::condition_variable publishedForFrame;
  std::condition_variable snapshotForFrame;
  unsigned frame = 0;           // frames opened by the rendezvous
  unsigned publishedFrame = 0;  // the frame whose update published the contacts
  unsigned snapshotFrame = 0;   // the frame whose update took its snapshot
  PickRay pickRay;
  uint64_t pickRaySerial = 0, publishedPickSerial = 0;
  uint64_t workPickSerial = 0;  // the ray of the pick pass under way
  CollisionStats publishedStats;
  BroadPhase broad;
  NarrowPhase narrow;       // owns the names' ids and the axis cache
  SharedHulls sharedHulls;  // the hull features of every shape made by generateHull
  size_t sweepChunks = 0;
  std::vector<char> namesMissing;    // per sweep chunk: an entry's name had no id yet
  std::vector<size_t> pairStarts;    // per sweep chunk: the pairs of the chunks before it
  std::vector<NarrowPhase> testers;  // scratch of each job-pool slot
  struct ChunkOutput {
    std::vector<Contact> contacts;
    std::vector<std::pair<BroadPhase::Pair, NarrowPhase::AxisSlot>> changedEntries;
    // With the stable tests, the touching pairs in order instead of contacts: each writes its
    // count of contacts into the list, carried from its pair-cache entry when it has one, else
    // the next count of fresh ones.
    struct Touching {
      BroadPhase::Pair pair;
      const narrow::CachedPair* held;
      uint32_t count;
      uint32_t place;  // the pair's among the chunk's
    };
    std::vector<Touching> touching;
    std::vector<narrow::PairContact> fresh;
    size_t contactCount = 0;
  };
  bool stableTests() const { return reducedHulls || trueSpheres; }
  void testStableChunk(size_t begin, size_t end, size_t list, unsigned slot, ChunkOutput& out);
  void writeStableChunk(const ChunkOutput& out, Contact* to);
  std::vector<ChunkOutput> chunkOutputs;        // per chunk of pairs
  std::vector<size_t> chunkStarts;              // where each chunk's contacts go in the list
  EventBatch lineBatch;                         // this update's lines, in contact order
  std::vector<uint32_t> entryIds, entryOrders;  // of the broad phase's entries, this update
  // The same by the objects' serials, as the last update found them, while the narrow phase has
  // as many names as it had then (no place has moved): an entry's name is looked up only when
  // its serial is not there.
  static constexpr uint32_t kNoId = ~0u;
  std::vector<uint32_t> idOfSerial, orderOfSerial;
  size_t namesAtSerials = 0;
  bool serialsCurrent = false;  // for this update
  size_t pairTests = 0;
  uint64_t updates = 0;
};
