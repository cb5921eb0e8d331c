// Velocity constraints: Jacobian rows, the ball joint and contact friction, and the projected
// Gauss-Seidel solver that turns a step's rows into velocity changes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "math3d.h"
#include "rigid_body.h"
#include "row_islands.h"

// Coefficients of (vA, wA, vB, wB) in one scalar velocity constraint.
struct JacobianRow {
  Vector linA;
  Vector angA;
  Vector linB;
  Vector angB;
};

struct ConstraintRows {
  ConstraintRows() = default;
  explicit ConstraintRows(size_t n) : rows(n), bias(n, 0.0f), lower(n, 0.0f), upper(n, 0.0f) {}
  size_t Size() const { return rows.size(); }

  std::vector<JacobianRow> rows;
  std::vector<float> bias;
  std::vector<float> lower;
  std::vector<float> upper;
};

class Constraint {
 public:
  virtual ~Constraint() = default;
  virtual ConstraintRows solve(const RigidBody& bodyA, const RigidBody& bodyB) const = 0;

  // The bodies of objA and objB in the step's directory (kNone when one has none), looked up by
  // name only when the remembered place no longer holds it.
  unsigned BodyA(const BodyDirectory& directory) const { return bodyA.Find(directory, objA); }
  unsigned BodyB(const BodyDirectory& directory) const { return bodyB.Find(directory, objB); }

  std::string objA;
  std::string objB;

 private:
  BodyRef bodyA, bodyB;
};

// Keeps a point fixed in A's frame on a point fixed in B's frame: one row per world axis whose
// bias is the anchors' separation along it.
class BallJointConstraint : public Constraint {
 public:
  ConstraintRows solve(const RigidBody& bodyA, const RigidBody& bodyB) const override;

  Vector anchorA;  // body frame of A
  Vector anchorB;  // body frame of B
};

// Opposes the current sliding direction at a contact. Built per contact and step.
class FrictionConstraint : public Constraint {
 public:
  ConstraintRows solve(const RigidBody& bodyA, const RigidBody& bodyB) const override;
  // The single row without the containers, for the per-contact path of the step.
  void solveRow(const RigidBody& bodyA, const RigidBody& bodyB, JacobianRow& row, float& lower,
                float& upper) const;

  Vector anchorA;  // contact point relative to A's position, world axes
  Vector anchorB;  // likewise for B
  Vector normal;
  float mu = 0;
  // A side that the rows cannot move carries no share of the normal-force estimate.
  bool fixedA = false;
  bool fixedB = false;
  // This contact's part of its pair's bound: the pair's contacts share one normal force.
  float share = 1;
};

// One step's rows with their body pairs; solved by a fixed number of projected Gauss-Seidel
// sweeps. The arrays keep their capacity from step to step.
class ConstraintSolver {
 public:
  static constexpr int kSweeps = 5;

  // A row's coefficients as the sweeps keep them: x, y and z of each vector. No dot product
  // reads a fourth component, and every direction a row is built from (a normal, an axis, a
  // sliding direction, their cross products) has a zero one, as then has M^-1 J^T; a sweep
  // adding multiples of zeros would leave the accumulators' fourth components +0 as they
  // start. They are kept by component: jx[part] is the x of part kLinA, kAngA, kLinB or kAngB,
  // so that one vector register holds a component of all four. The bodies (read by the sweeps
  // of a step too small to plan) and the bias (read only while the terms are worked out) come
  // after the fields a sweep reads: two cache lines a row.
  enum Part : int { kLinA = 0, kAngA = 1, kLinB = 2, kAngB = 3 };
  struct alignas(64) Row {
    float jx[4] = {}, jy[4] = {}, jz[4] = {};
    float bx[4] = {}, by[4] = {}, bz[4] = {};  // M^-1 J^T, split like j
    float eta = 0;
    float diag = 0;
    float lambda = 0;
    float lower = 0;
    float upper = 0;
    unsigned bodyA = 0;
    unsigned bodyB = 0;
    float bias = 0;

    Vector J(int part) const { return {jx[part], jy[part], jz[part], 0}; }
    Vector B(int part) const { return {bx[part], by[part], bz[part], 0}; }
  };
  static_assert(sizeof(Row) == 128, "a row fills two cache lines");

  void Clear() { used = 0; }
  void AddRow(unsigned bodyA, unsigned bodyB, const JacobianRow& j, float bias, float lower,
              float upper);
  // Appends `count` rows to be filled in place with SetRow (by several threads at once, each
  // on rows of its own); the pointer holds until the next append. DropLastRows(n) takes back
  // the last n of them.
  Row* AppendRows(size_t count);
  void DropLastRows(size_t count) { used -= count; }
  static void SetRow(Row& row, unsigned bodyA, unsigned bodyB, const JacobianRow& j, float bias,
                     float lower, float upper);
  // A solve adds dt times each body's constraint acceleration to its velocities, in steps
  // whose parallel ones the caller runs on its own loop: Begin once the rows are all there and
  // the bodies' force and torque accumulators hold this step's forces; PrepareRows for every
  // chunk below PrepareChunks() (at once); then Sweep for every task below what PlanSweeps
  // returns (at once); then Finish over every range of bodies (at once).
  static constexpr size_t kPrepareGrain = 1024;
  size_t PrepareChunks() const { return (used + kPrepareGrain - 1) / kPrepareGrain; }
  // Below this many rows the sweeps are not split: they take about as long as handing out.
  static constexpr size_t kSplitRows = 2048;
  void Begin(const std::vector<RigidBody>& bodies, float dt);
  void PrepareRows(const std::vector<RigidBody>& bodies, float dt, size_t chunk);
  // `threads`: how many threads will take the tasks (the more, the more tasks are kept apart).
  size_t PlanSweeps(size_t bodyCount, size_t threads = 1);
  void Sweep(size_t task);
  void Finish(std::vector<RigidBody>& bodies, float dt, size_t begin, size_t end);
  size_t RowCount() const { return used; }

  std::span<const Row> Rows() const { return {storage.data(), used}; }
  // The first fault of the state a solve left (empty when sound): the rows' bodies in range,
  // their impulses finite and inside their bounds, and in a planned step the runs covering the
  // rows and each run in exactly one island.
  std::string validate() const;
  // Tests reach the state to break it on purpose.
  friend struct SolverStateAccess;

 private:
  // Joins the runs, then splits them into islands that no body joins; false when the step is
  // too small to plan, or one island holds so many rows that sweeping apart would not pay.
  bool findIslands(size_t bodyCount);
  // The chunks' runs joined into one list, the bodies some row moves, and room for pairing.
  void joinRuns(size_t bodyCount);

  // The step's rows are the first `used` of the storage, which keeps its rows from step to
  // step: appending only overwrites them.
  std::span<Row> live() { return {storage.data(), used}; }
  std::vector<Row> storage;
  size_t used = 0;
  bool split = false;  // the planned sweeps are the islands' (else all rows in order)
  std::vector<Vector> vLin, vAng, aLin, aAng;

  // Islands of the last solve, kept for their capacity. A body whose share of every row is
  // zero (the ground, a body without mass) moves nothing and joins no islands; its
  // accumulators are never changed, so each island reads and writes a +0 stand-in of its own
  // instead (index bodyCount + island).
  static constexpr unsigned char kSharesA = 1, kSharesB = 2;
  struct Run {
    unsigned first;        // the run's first row; the next run's first ends it
    unsigned char shares;  // kSharesA and kSharesB of any of its rows (those with non-zero B)
  };
  // The runs that start in one chunk of rows, and the shares of its rows before the first.
  struct ChunkRuns {
    unsigned char lead = 0;
    std::vector<Run> runs;
    std::vector<RowIslands::Bodies> bodies;
  };
  bool planning = false;  // the runs are found: the sweeps may split
  std::vector<ChunkRuns> chunkRuns;
  std::vector<Run> runs;                      // runs of rows with the same bodies, and an end
  std::vector<RowIslands::Bodies> runBodies;  // by run
  std::vector<uint8_t> moves;                 // by body: some row has a share in it
  RowIslands islands;                         // of the runs

  // Sweeps of a sequence of runs (all of them in order, or a task's), with runs swept side by
  // side: partner[r * (kChains - 1) + i], the later runs taken up beside run r (up to
  // kChains - 1 of them, the first kNone ending the list); taken[q] for a run swept beside an
  // earlier one; nextTouch[2 r + s], the place of the next run touching r's body a (s = 0) or
  // b (s = 1) if some row moves it; waiting[r], how many runs r waits for; lastPlaceOf by body,
  // while pairing; pairHeap, one entry per place of the sequence. Bodies no row moves go
  // through the stand-in (kNoStandIn: their own accumulators).
  static constexpr uint32_t kNone = ~0u;
  static constexpr unsigned kNoStandIn = ~0u;
  static constexpr size_t kChains = 4;  // runs swept side by side at most (2 to 4)
  void pairRuns(const uint32_t* order, size_t count, uint32_t* heap);
  void sweepRuns(const uint32_t* order, size_t count, unsigned standIn, uint32_t* heap);
  std::vector<uint32_t> runOrder;  // 0, 1, ... for the sequence of all runs
  // The sweeps' tasks of a step whose islands are apart: each its runs [begin, end) of
  // taskOrder (one island's, or a few islands' interleaved) and the stand-in they share.
  // Islands are swept a few to a task only where that leaves at least kTasksPerThread tasks for
  // each thread.
  struct Task {
    uint32_t begin, end;
    unsigned standIn;
  };
  static constexpr size_t kTasksPerThread = 4;
  std::vector<Task> tasks;
  std::vector<uint32_t> taskOrder;
  std::vector<uint32_t> partner, lastPlaceOf, nextTouch, pairHeap;
  std::vector<uint8_t> taken, waiting;
};
