// The stable solver, the opt-in alternative to the step's plain rows: sequential impulses with
// contacts carried from step to step (warm starting), two friction directions and a twist row
// per contact bounded by the contact's own normal impulse, ball joints warm-started too, and a
// settable number of sweeps. It holds stacks that the plain rows let slide apart.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "constraints.h"
#include "contact.h"
#include "contact_cache.h"
#include "rigid_body.h"
#include "row_islands.h"
#include "stage_trace.h"

class JobPool;

class StableSolver {
 public:
  static constexpr int kDefaultSweeps = 10;
  static constexpr int kMaxSweeps = 200;
  static constexpr float kFrictionMu = 0.1f;
  // Lever of the friction against spin about the normal at one contact point.
  static constexpr float kTwistRadius = 0.05f;
  // Share of last step's impulses that a matched contact starts from.
  static constexpr float kWarmStartScale = 1.0f;
  // Penetration left alone, and the share of the rest closed per step.
  static constexpr float kContactSlop = 0.005f;
  static constexpr float kContactBias = 0.2f;
  static constexpr float kMaxPushSpeed = 2.0f;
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
    float target = 0;  // separating speed the normal row asks for
    // Accumulated impulses.
    float normal = 0, friction1 = 0, friction2 = 0, twist = 0;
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
  // Off: every step sweeps all rows in their order as one island, on the calling thread;
  // the same bits, slower. For comparisons.
  void SetSideBySide(bool on) { sideBySide = on; }
  // Forgets every contact and joint impulse.
  void Reset();

  // One step of the bodies, whose force and torque accumulators hold this step's forces:
  // velocities from the forces, the rows of contacts and joints warm-started and swept, then
  // the poses integrated and the orientations normalised. A body named ground never moves
  // through a row. With a stage log, the sweeps and the integration are marked in it (the
  // caller has begun the rows' stage).
  void Step(std::vector<RigidBody>& bodies, const BodyDirectory& directory,
            const std::vector<Contact>& contacts,
            const std::vector<std::unique_ptr<Constraint>>& constraints, float dt,
            const char* groundName, StageLog* stages = nullptr);

  const std::vector<ContactRows>& Contacts() const { return contactRows; }
  const std::vector<JointRow>& Joints() const { return jointRows; }
  size_t RowCount() const { return contactRows.size() * 4 + jointRows.size(); }

 private:
  struct Mat3 {
    Vector r0, r1, r2;
  };
  // The contacts of one pair of bodies: [begin, end) in the contact rows.
  struct Range {
    uint32_t begin, end;
  };
  // One or two pairs, by their place in pairs.
  static constexpr uint32_t kNoPair = ~0u;
  struct Lane {
    uint32_t first, second;
  };
  // A run of one pair's contacts in the step's list, looked at side by side with the others.
  struct PairRun {
    uint32_t begin, end;  // in the contact list
    unsigned a, b;
    uint32_t count;  // contacts kept, at kept
    uint32_t kept[kMaxPairContacts];
    int32_t cached;  // the pair's place in the cache
  };
  // Impulses a contact's rows start the step from.
  struct StartImpulses {
    float normal, friction1, friction2, twist;
  };

  int sweeps = kDefaultSweeps;
  bool warmStarting = true;
  ContactCache cache;
  std::vector<std::vector<float>> jointImpulses;  // per joint, per row
  std::vector<ContactRows> contactRows;
  std::vector<Range> pairs;
  std::vector<Lane> lanes;  // an island's lanes start at its first pair's place
  std::vector<JointRow> jointRows;
  // A body's velocities, one cache line each: islands on different threads then never write
  // the same line.
  struct alignas(64) Velocity {
    Vector v, w;
  };
  std::vector<Velocity> vel;
  std::vector<float> invMass;
  std::vector<Mat3> invInertia;
  std::vector<uint8_t> movable;  // some row may change the body's velocity
  // The step's scratch, kept to be reused.
  static constexpr size_t kBodyGrain = 256, kRunGrain = 512, kPairGrain = 64, kStoreGrain = 1024;
  // An island with more than this share of the pairs makes the rows be built before the sweeps.
  static constexpr size_t kLargeIsland = 8;
  std::vector<std::vector<PairRun>> chunkRuns;
  std::vector<PairRun> runs;  // one per pair
  std::vector<uint8_t> cacheSeen;
  bool matchInOrder = false;  // the step's matching must go pair by pair in the list's order
  bool sideBySide = true;
  bool apart = false;           // this step's islands are swept side by side
  bool buildInIslands = false;  // and build their own rows
  std::vector<uint32_t> everyPair, everyJoint;
  std::vector<RowIslands::Bodies> pairBodies, jointBodies;
  RowIslands islands;
  std::vector<Velocity> startVel;
  std::vector<StartImpulses> startContacts;
  std::vector<float> startJoints;
  std::vector<uint8_t> islandFinite;  // per island: all its impulses stayed finite
  std::vector<uint8_t> buildFinite;   // per chunk of pairs built apart: all started finite

  // The chunks' runs in the list's order, and the pairs and rows they make.
  void mergeRuns(size_t runChunks);
  void loadBodies(const std::vector<RigidBody>& bodies, unsigned ground, float dt, size_t begin,
                  size_t end);
  void findRuns(const BodyDirectory& directory, const std::vector<Contact>& contacts, size_t begin,
                size_t end, std::vector<PairRun>& out) const;
  // The rows of the pair's kept contacts; match: their warm start from the cache too. False
  // when a row starts from an impulse that is not finite.
  bool buildPair(const std::vector<RigidBody>& bodies, const std::vector<Contact>& contacts,
                 uint32_t pair, float dt, bool match);
  // Of a pair's count contacts, the positions of those kept in kept; returns how many.
  static size_t widestContacts(const Contact* run, size_t count, uint32_t* kept);
  void addContact(const std::vector<RigidBody>& bodies, const Contact& contact, unsigned a,
                  unsigned b, float dt, ContactRows& c);
  void matchContact(int32_t cached, ContactRows& c);
  void buildJoints(const std::vector<RigidBody>& bodies, const BodyDirectory& directory,
                   const std::vector<std::unique_ptr<Constraint>>& constraints, float dt);
  // Chooses islands side by side or all rows in order, groups the islands, and chooses where
  // the rows are built.
  void planSolve();
  // One island of the solving phase: its rows built when buildInIslands, swept, and then
  // handed to the cache too.
  void solveIslandTask(size_t task, const std::vector<RigidBody>& bodies,
                       const std::vector<Contact>& contacts, float dt);
  // After the solving phase: all rows swept in order when the islands were not apart, or
  // went infinite. True when the islands' sweeps stand.
  bool finishSolve();
  // Warm start and sweeps of the pairs pairList[0, pairCount) and of the joint rows likewise,
  // in their order. writeFixed: the bodies no row moves are written back too.
  void solveIsland(const uint32_t* pairList, uint32_t pairCount, const uint32_t* jointList,
                   uint32_t jointCount, Lane* laneSpace, bool writeFixed);
  static void solveContact(ContactRows& c, float mA, float mB, Vector& vA, Vector& vB, Vector& wA,
                           Vector& wB);
  // An island's joint rows solved as one system: K = J M^-1 J^T factored once per step, then
  // solved in every sweep. Up to this many rows; more are swept row by row.
  static constexpr uint32_t kMaxJointBlock = 96;
  struct JointBlock {
    size_t n = 0;
    std::vector<double> l;      // the Cholesky factor of K, row-major
    std::vector<uint8_t> used;  // the row takes part (it moves something, and is not redundant)
    std::vector<double> x;      // scratch of the solve
  };
  void factorJoints(const uint32_t* jointList, uint32_t count, JointBlock& block) const;
  template <class Written>
  void solveJoints(const uint32_t* jointList, JointBlock& block, const Written& written);
  // The contact's end of step for the cache's next memory.
  void remember(size_t contact);
};
