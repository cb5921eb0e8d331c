// The stable solver, the opt-in alternative to the step's plain rows: sequential impulses with
// contacts carried from step to step (warm starting), two friction directions and a twist row
// per contact bounded by the contact's own normal impulse, ball joints warm-started too, and a
// settable number of sweeps. It holds stacks that the plain rows let slide apart. Overlap is
// closed apart from the velocities (split impulses): a second normal row per contact, swept
// with the others, moves the bodies apart in this step's integration only, so closing an
// overlap gives no body any speed.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "constraints.h"
#include "contact.h"
#include "contact_cache.h"
#include "rigid_body.h"
#include "row_colours.h"
#include "row_islands.h"
#include "stage_trace.h"

class JobPool;

class StableSolver {
 public:
  static constexpr int kDefaultSweeps = 15;
  static constexpr int kMaxSweeps = 200;
  static constexpr float kFrictionMu = kDefaultFriction;  // of two bodies without their own
  // Lever of the friction against spin about the normal at one contact point.
  static constexpr float kTwistRadius = 0.05f;
  // Share of last step's impulses that a matched contact starts from.
  static constexpr float kWarmStartScale = 1.0f;
  // Penetration left alone, and the share of the rest closed per step.
  static constexpr float kContactSlop = 0.005f;
  static constexpr float kContactBias = 0.2f;
  static constexpr float kMaxPushSpeed = 2.0f;
  // An overlap deeper than this (a fast impact's) is closed by the normal row itself: the
  // bodies then move apart on their own speed over the steps it takes, whatever the contacts
  // found on the way say.
  static constexpr float kDeepOverlap = 0.05f;
  static constexpr float kJointBias = 0.2f;
  // A pair's contacts beyond this many are left out, all but the widest spread: four hold a
  // face as well as nine do, at less than half the sweeping.
  static constexpr size_t kMaxPairContacts = 4;

  // One contact's rows at the end of the last step.
  struct ContactRows {
    unsigned bodyA = 0, bodyB = 0;
    Vector n, t1, t2;
    // Angular parts of the rows: rA x d and rB x d for d = n, t1, t2.
    Vector rAn, rBn, rAt1, rBt1, rAt2, rBt2;
    // The same through the inverse inertia; for the twist row, I^-1 n.
    Vector iAn, iBn, iAt1, iBt1, iAt2, iBt2, iAtw, iBtw;
    float massN = 0, massT1 = 0, massT2 = 0, massTw = 0;  // 1 / (J M^-1 J^T)
    float target = 0;            // separating speed the normal row asks for
    float correctionTarget = 0;  // and the overlap's correction
    float mu = 0;                // the pair's friction coefficient
    // Accumulated impulses; correction: the overlap's, on the step's correction velocities.
    float normal = 0, friction1 = 0, friction2 = 0, twist = 0, correction = 0;
    Vector localA, localB;  // the contact's points in its bodies' frames, for the cache
    bool warmStarted = false;
  };

  // One joint row.
  struct JointRow {
    unsigned bodyA = 0, bodyB = 0;
    JacobianRow j;
    JacobianRow m;  // M^-1 J^T
    float mass = 0;
    float target = 0;
    float lower = 0, upper = 0;
    float impulse = 0;
    size_t constraint = 0;  // position in the joint list and row of it, for the warm start
    size_t row = 0;
  };

  void SetSweeps(int sweeps);
  int Sweeps() const { return sweeps; }
  // Off: every step starts its rows from zero (the matching still runs). For comparisons.
  void SetWarmStarting(bool on) { warmStarting = on; }
  // On: every step runs on the calling thread alone; the same bits, slower. For comparisons.
  void SetSingleThreaded(bool on) { singleThreaded = on; }
  // The fewest rows a thread takes from a colour at once (default kColourGrain); a colour of
  // fewer than twice as many is swept with the others as small on one thread, and a thread
  // more takes part for each kThreadGrains of them. Smaller shares cost more handing out and
  // waiting; the bits are the same for every share.
  void SetColourGrain(size_t groups) { colourGrain = groups > 0 ? groups : 1; }
  // Islands of rows (groups that share no movable body with others) of at most this many
  // groups are swept in their rows' order, each by one thread; the groups of larger ones are
  // coloured and swept by all threads. 0: every island is coloured.
  static constexpr uint32_t kSmallIsland = 128;
  void SetSmallIsland(uint32_t groups) { smallIsland = groups; }
  // Contacts swept several at a time, one to a lane of the processor's vectors: small islands
  // that many side by side (lane i sweeping island i in its own order), and the pairs of a
  // colour that many at once. 1: one at a time; 0: the widest this build and processor run
  // (8 with AVX2, 4 with SSE2). A width not run here is taken as the widest that is. Every
  // width gives the same bits.
  void SetLanes(int count);
  int Lanes() const { return laneWidth; }
  static int WidestLanes();
  // Forgets every contact and joint impulse.
  void Reset();
  // The contact memory the last step left, made the one the next step matches against. The
  // next step does it first if nobody did: the update calls it while it waits for that step's
  // contacts, so that it costs the frame nothing.
  void CommitMemory();

  // One step of the bodies, whose force and torque accumulators hold this step's forces:
  // velocities from the forces, the rows of contacts and joints warm-started and swept, then
  // the poses integrated and the orientations normalised. A body named ground never moves
  // through a row. With a stage log, the sweeps and the integration are marked in it (the
  // caller has begun the rows' stage).
  void Step(std::vector<RigidBody>& bodies, const BodyDirectory& directory,
            const std::vector<Contact>& contacts,
            const std::vector<std::unique_ptr<Constraint>>& constraints, float dt,
            const char* groundName, StageLog* stages = nullptr);

  // The last step's colouring of the groups of rows of its large islands.
  const RowColours& Colours() const { return colours; }
  // The contact rows lie in the order they are swept. Of a row swept in lanes only the bodies,
  // directions, points and impulses are kept here; its other terms lie in its lane's slot.
  const std::vector<ContactRows>& Contacts() const { return contactRows; }
  const std::vector<JointRow>& Joints() const { return jointRows; }
  size_t RowCount() const { return contactRows.size() * 4 + jointRows.size(); }
  // The first fault of the state a step left (empty when sound): the pairs' and groups' plan,
  // each group in exactly one small island or colour, the sweeps' chunks each taken once, the
  // impulses and velocities finite, the contact memory's ranges sorted and disjoint.
  std::string validate() const;
  // Tests reach the state to break it on purpose.
  friend struct SolverStateAccess;
  // A body's velocities in the sweeps, with what the rows read of its mass: two bodies to a
  // cache line. The poses and the rest stay in the bodies.
  struct SolverBody {
    float v[3];
    float invMass;
    float w[3];
    uint32_t movable;  // some row may change the velocities; otherwise they are never written
  };
  static_assert(sizeof(SolverBody) == 32);
  // A body's world inverse inertia, row by row.
  struct Inertia3 {
    float m[9];
  };
  static_assert(sizeof(Inertia3) == 36);
  // The velocities with which the overlaps are closed: added to the bodies' own in this step's
  // integration only, then dropped. Zero at the start of every step.
  struct Correction {
    Vector v, w;
  };

 private:
  static constexpr size_t kColourGrain = 64;
  // A thread more sweeps the colours for each this many grains of their rows.
  static constexpr size_t kThreadGrains = 16;
  // The contacts of one pair of bodies: [begin, end) in the contact rows.
  struct Range {
    uint32_t begin, end;
  };
  // A run of one pair's contacts in the step's list, looked at side by side with the others.
  struct PairRun {
    uint32_t begin, end;  // in the contact list
    unsigned a, b;
    uint32_t count;  // contacts kept, at kept
    uint32_t kept[kMaxPairContacts];
    int32_t cached;  // the pair's place in the cache
  };
  // Joint rows swept as one group: jointList[begin, end), a joint's rows one by one, or the
  // rows of joints that share bodies solved as one system (block >= 0).
  struct JointGroup {
    uint32_t begin, end;
    int32_t block;
  };

  int sweeps = kDefaultSweeps;
  bool warmStarting = true;
  bool singleThreaded = false;
  size_t colourGrain = kColourGrain;
  ContactCache cache;
  bool memoryPending = false;  // the last step's memory is stored, not yet committed
  std::vector<std::vector<float>> jointImpulses;  // per joint, per row
  std::vector<ContactRows> contactRows;
  std::vector<Range> pairs;  // by the pair's place in the list
  std::vector<JointRow> jointRows;
  std::vector<SolverBody> solverBodies;
  std::vector<Correction> correction;
  std::vector<Inertia3> invInertia;
  std::vector<uint8_t> movable;
  // The step's scratch, kept to be reused.
  static constexpr size_t kBodyGrain = 256, kRunGrain = 512, kPairGrain = 64, kStoreGrain = 1024;
  std::vector<std::vector<PairRun>> chunkRuns;
  std::vector<PairRun> runs;  // one per pair
  std::vector<uint8_t> cacheSeen;
  bool matchInOrder = false;  // the step's matching must go pair by pair in the list's order
  // Groups: the joint groups, then one per pair. The bodies each group touches, for the
  // colouring.
  std::vector<JointGroup> jointGroups;
  std::vector<uint32_t> jointList;
  std::vector<uint32_t> groupStart;
  std::vector<unsigned> groupBodies;
  RowIslands jointIslands;
  std::vector<RowIslands::Bodies> jointBodies;
  RowColours colours;
  static constexpr uint32_t kNoGroup = ~0u;
  uint32_t smallIsland = kSmallIsland;
  RowIslands islands;
  std::vector<RowIslands::Bodies> pairBodies;
  std::vector<uint32_t> rowIsland, islandJoints, jointGroupsByIsland, islandScratch;
  // The small islands' groups in order: island i's at inOrder[inOrderStart[i], [i + 1]); its
  // rows, and the chunks of islands: [islandChunks[k], islandChunks[k + 1]).
  std::vector<uint32_t> inOrder, inOrderStart, islandWeight, islandChunks;
  // The large islands' groups, by their place in the colouring, and in the colours' order.
  std::vector<uint32_t> colouredIds, colouredOrder;
  std::vector<uint32_t> pairsInOrder;        // the order of the pairs' rows: as they are swept
  std::vector<ContactCache::Run> cacheRuns;  // and the same as the contact memory takes them
  // The sweeps' work: passes (the warm start, then each sweep) of steps one after another,
  // each step a colour in chunks (or the last, small colours in order as one chunk). Step s is
  // chunks [stepChunk[s], stepChunk[s + 1]) of a pass of perPass chunks; chunk k is the groups
  // colouredOrder[chunkFrom[k], chunkFrom[k + 1]). sweepThreads: the threads it was cut for.
  size_t perPass = 0;
  size_t sweepThreads = 1;
  std::vector<uint32_t> stepChunk, chunkFrom;
  std::vector<uint8_t> stepApart;  // the step's groups share no movable body
  // Chunks ended in this step, and threads asleep until more have. A copy of the solver
  // starts its own count.
  struct Progress {
    // Per chunk: the passes it has been taken for. A line each: threads take them at once.
    struct alignas(64) Taken {
      std::atomic<uint32_t> count{0};
    };
    std::atomic<uint32_t> done{0};
    std::atomic<uint32_t> sleepers{0};
    alignas(64) std::atomic<uint32_t> nextIslands{0};  // the next chunk of small islands
    std::atomic<size_t> joined{0};                     // threads come to the solving phase
    std::unique_ptr<Taken[]> taken;
    size_t capacity = 0;
    Progress() = default;
    Progress(const Progress&) {}
    Progress& operator=(const Progress&) { return *this; }
    // Before the solving phase, on one thread.
    void Prepare(size_t chunks) {
      if (chunks > capacity) {
        capacity = std::max(chunks, 2 * capacity);
        taken = std::make_unique<Taken[]>(capacity);
      }
      for (size_t k = 0; k < chunks; ++k) taken[k].count.store(0, std::memory_order_relaxed);
      done.store(0, std::memory_order_relaxed);
      nextIslands.store(0, std::memory_order_relaxed);
      joined.store(0, std::memory_order_relaxed);
    }
  };
  Progress progress;

  // The chunks' runs in the list's order, and the pairs they make.
  void mergeRuns(size_t runChunks);
  void loadBodies(const std::vector<RigidBody>& bodies, unsigned ground, float dt, size_t begin,
                  size_t end);
  void findRuns(const BodyDirectory& directory, const std::vector<Contact>& contacts, size_t begin,
                size_t end, std::vector<PairRun>& out) const;
  // The rows of the pair's kept contacts; match: their warm start from the cache too.
  void buildPair(const std::vector<RigidBody>& bodies, const std::vector<Contact>& contacts,
                 uint32_t pair, float dt, bool match);
  // Of a pair's count contacts, the positions of those kept in kept; returns how many.
  static size_t widestContacts(const Contact* run, size_t count, uint32_t* kept);
  void addContact(const std::vector<RigidBody>& bodies, const Contact& contact, unsigned a,
                  unsigned b, float dt, ContactRows& c);
  void matchContact(int32_t cached, ContactRows& c);
  void buildJoints(const std::vector<RigidBody>& bodies, const BodyDirectory& directory,
                   const std::vector<std::unique_ptr<Constraint>>& constraints, float dt);
  // The groups of rows, their colours, where each pair's rows lie, and the chunks of the
  // sweeps for `threads` threads.
  void planSolve(size_t threads);
  // The solving phase on the thread of job-pool slot `slot`: every pass, colour by colour.
  void sweepPasses(unsigned slot);
  void waitForChunks(uint32_t count);
  void warmStartGroup(uint32_t group);
  // apart: no two of the groups share a movable body.
  void sweepGroups(const uint32_t* groups, uint32_t count, bool apart);
  void sweepJointGroup(const JointGroup& group);
  // The contacts of one pair, or of two that share no movable body side by side.
  void sweepPairs(uint32_t first, uint32_t second, bool two);
  // Two lists of groups that share no movable body, each in its order, side by side.
  void sweepSideBySide(const uint32_t* x, uint32_t xCount, const uint32_t* y, uint32_t yCount);
  // Groups swept in lanes: step k of a batch holds the k-th group of every lane. A lane's pair
  // has its contacts in slots [slot, slot + count) of the batch, field by field, a float per
  // lane; a lane's joint group is swept on its own before the pairs of its step.
  static constexpr int kMaxLanes = 8;
  struct LaneStep {
    uint32_t a[kMaxLanes], b[kMaxLanes];  // the lane's pair's bodies
    uint32_t count[kMaxLanes];            // its contacts; 0: no pair in this step
    uint32_t row[kMaxLanes];              // its first contact row
    uint32_t pair[kMaxLanes];             // and its place in the list
    uint32_t slot, slots;                 // the step's slots: as many as its longest pair's
    uint32_t jointBegin, jointEnd;        // its joint groups, in the batch's joints
  };
  struct LaneBatch {
    uint32_t width = 0;
    std::vector<LaneStep> steps;
    std::vector<uint32_t> joints;
    std::vector<float> slots;
  };
  int laneWidth = WidestLanes();  // as run
  // Laid out by the plan, before the rows are built: a batch per laneWidth small islands (the
  // islands from laneWidth * k), and per chunk of the colours swept in lanes.
  std::vector<LaneBatch> islandLanes;
  std::vector<LaneBatch> chunkLanes;
  // The step's batches, whose rows are built straight into their slots, and the pairs swept
  // from the contact rows (every pair when the lanes are one wide), in the sweeps' order.
  std::vector<LaneBatch*> laneBatches;
  std::vector<uint32_t> loosePairs;
  // Each contact row's first float in its batch's slots, or null for a loose pair's.
  std::vector<float*> rowSlot;
  // Lane i sweeps the groups first[i][0], [stride], [2 * stride], ... : count[i] of them. The
  // steps and the slots laid out and rowSlot pointed at them.
  void layOutLanes(const uint32_t* const* first, const uint32_t* count, uint32_t stride,
                   LaneBatch& batch);
  // Every batch of the step laid out, as the sweeps take them, and the loose pairs listed.
  void planLanes();
  // The rows of a batch's contacts built into its slots, a step's slot of every lane at once;
  // match: their warm start from the cache too.
  // A contact's points, normal and depth into lane `lane` of the row builder's inputs.
  static void setContactInputs(const Contact& contact, float* in, uint32_t width, uint32_t lane);
  // A pair's bodies (poses, inverse inertia and mass, friction) into lane `lane` of the row
  // builder's inputs, laid out a float per lane.
  void setPairInputs(const std::vector<RigidBody>& bodies, const PairRun& run, float* in,
                     uint32_t width, uint32_t lane) const;
  void buildLaneRows(const std::vector<RigidBody>& bodies, const std::vector<Contact>& contacts,
                     LaneBatch& batch, float dt, bool match);
  // A matched row's impulses into its slot, if it has one.
  void matchIntoSlot(uint32_t row);
  void sweepLanes(LaneBatch& batch);
  void warmStartLanes(const LaneBatch& batch);
  // buildPair for the pairs list[0, count), their contacts' rows made laneWidth at a time.
  void buildPairsInLanes(const std::vector<RigidBody>& bodies, const std::vector<Contact>& contacts,
                         const uint32_t* list, size_t count, float dt, bool match);
  // The batch's impulses back into the contact rows.
  void storeLanes(const LaneBatch& batch);
  // The small islands [begin, end) of the list, warm-started and swept through, a batch of
  // them side by side at a time.
  void sweepIslandsInLanes(uint32_t begin, uint32_t end);
  // A colour's groups laid out in lanes: lane i takes groups i, i + width, i + 2 width, ...
  void layOutColourLanes(const uint32_t* groups, uint32_t count, LaneBatch& batch);
  static void solveContact(ContactRows& c, float mA, float mB, Vector& vA, Vector& vB, Vector& wA,
                           Vector& wB, Correction& cA, Correction& cB);
  // A chain's joint rows solved as one system: K = J M^-1 J^T factored once per step, then
  // solved in every sweep. Up to this many rows; more are swept joint by joint.
  static constexpr uint32_t kMaxJointBlock = 96;
  struct JointBlock {
    size_t n = 0;
    std::vector<double> l;      // the Cholesky factor of K, row-major
    std::vector<uint8_t> used;  // the row takes part (it moves something, and is not redundant)
    std::vector<double> x;      // scratch of the solve
  };
  std::vector<JointBlock> blocks;
  void factorJoints(const uint32_t* list, uint32_t count, JointBlock& block) const;
  void solveJoints(const uint32_t* list, JointBlock& block);
  // The contact's end of step for the cache's next memory.
  void remember(size_t contact);
  // The parts of validate(): the plan made before the rows are built, and what the sweeps left.
  std::string checkPlan() const;
  std::string checkImpulses() const;
};
