// Ball joint and friction rows and the projected Gauss-Seidel solver.
#include "constraints.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numeric>

#include "engine_assert.h"

#if !defined(ENGINE_DISABLE_SIMD) && defined(__SSE2__)
#include <emmintrin.h>
#define CONSTRAINT_LANES 1
#endif

namespace {
const Vector kAxes[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

// Row i of the cross-product matrix of r: Dot(skewRow(r, i), w) is component i of r x w.
Vector skewRow(const Vector& r, int i) {
  switch (i) {
    case 0:
      return {0, -r.z, r.y, 0};
    case 1:
      return {r.z, 0, -r.x, 0};
    default:
      return {-r.y, r.x, 0, 0};
  }
}

Vector divided(const Vector& v, float s) { return {v.x / s, v.y / s, v.z / s, v.w / s}; }

// The library's matrix-vector product, term for term, but visible to the optimiser in the
// per-row loops.
inline Vector times(const Matrix& a, const Vector& v) {
  Vector r;
  for (int row = 0; row < 4; ++row)
    r[row] = a(row, 0) * v.x + a(row, 1) * v.y + a(row, 2) * v.z + a(row, 3) * v.w;
  return r;
}

using Row = ConstraintSolver::Row;

// Dot's products and sums in its order, of a row's part and a vector.
inline float dotJ(const Row& row, int part, const Vector& v) {
  return row.jx[part] * v.x + row.jy[part] * v.y + row.jz[part] * v.z;
}
inline float dotJB(const Row& row, int part) {
  return row.jx[part] * row.bx[part] + row.jy[part] * row.by[part] + row.jz[part] * row.bz[part];
}

inline float rowValue(const Row& row, const Vector& linA, const Vector& angA, const Vector& linB,
                      const Vector& angB) {
  return dotJ(row, 0, linA) + dotJ(row, 1, angA) + dotJ(row, 2, linB) + dotJ(row, 3, angB);
}

inline void setJ(Row& row, int part, const Vector& v) {
  row.jx[part] = v.x;
  row.jy[part] = v.y;
  row.jz[part] = v.z;
}

inline void setScaledB(Row& row, int part, float k) {
  row.bx[part] = row.jx[part] * k;
  row.by[part] = row.jy[part] * k;
  row.bz[part] = row.jz[part] * k;
}

// times(a, v) for a row's part. The last column's terms are left out: each is a multiple of
// the zero fourth component, and adding a zero changes no sum but the sign of a zero one
// (which no sweep tells apart: a zero coefficient adds a zero to an accumulator, whose sums
// are never -0, and a zero diagonal rests its row either way).
inline void setTurnedB(Row& row, int part, const Matrix& a) {
  const float x = row.jx[part], y = row.jy[part], z = row.jz[part];
  row.bx[part] = a(0, 0) * x + a(0, 1) * y + a(0, 2) * z;
  row.by[part] = a(1, 0) * x + a(1, 1) * y + a(1, 2) * z;
  row.bz[part] = a(2, 0) * x + a(2, 1) * y + a(2, 2) * z;
}

inline void addScaledB(Vector& to, float k, const Row& row, int part) {
  to.x += k * row.bx[part];
  to.y += k * row.by[part];
  to.z += k * row.bz[part];
}

bool isZeroB(const Row& row, int part) {
  return row.bx[part] == 0 && row.by[part] == 0 && row.bz[part] == 0;
}
}  // namespace

// Row i holds the anchors together along world axis e_i, with rA, rB the rotated anchors:
//   J_i = [-e_i, [rA]x_i, e_i, -[rB]x_i],  J_i v = e_i . (vB + wB x rB - vA - wA x rA),
//   bias_i = e_i . ((pA + rA) - (pB + rB)).
namespace {
// One projected Gauss-Seidel step of a row on J B lambda = eta, with a = B lambda the
// accumulated acceleration of the bodies whose accumulators are a and b:
//   lambda' = clamp(lambda + (eta - J a) / d, lower, upper);  a += (lambda' - lambda) B.
// The accumulators may be one body's (a row between a body and itself): they are then
// updated one after the other as written.
inline void relax(Row& row, Vector& linA, Vector& angA, Vector& linB, Vector& angB) {
  // A row that cannot move its bodies would divide by zero: it rests at its lower bound.
  if (NanOrZero(row.diag)) {
    row.lambda = row.lower;
    return;
  }
  const float delta = (row.eta - rowValue(row, linA, angA, linB, angB)) / row.diag;
  const float old = row.lambda;
  row.lambda = std::max(std::min(old + delta, row.upper), row.lower);
  ENGINE_ASSERT(std::isfinite(row.lambda), "a row's impulse after its sweep");
  const float applied = row.lambda - old;
  addScaledB(linA, applied, row, 0);
  addScaledB(angA, applied, row, 1);
  addScaledB(linB, applied, row, 2);
  addScaledB(angB, applied, row, 3);
}

// A run's accumulators held from its first row to its last: the bodies' in plain floats, or
// by component in vector registers (lane k the component of part k), where each lane does
// the plain steps' operations in their order.
#if defined(CONSTRAINT_LANES)
struct Chain {
  __m128 x, y, z;

  void Load(const Vector* aLin, const Vector* aAng, unsigned a, unsigned b) {
    x = _mm_setr_ps(aLin[a].x, aAng[a].x, aLin[b].x, aAng[b].x);
    y = _mm_setr_ps(aLin[a].y, aAng[a].y, aLin[b].y, aAng[b].y);
    z = _mm_setr_ps(aLin[a].z, aAng[a].z, aLin[b].z, aAng[b].z);
  }
  void Store(Vector* aLin, Vector* aAng, unsigned a, unsigned b) const {
    alignas(16) float px[4], py[4], pz[4];
    _mm_store_ps(px, x);
    _mm_store_ps(py, y);
    _mm_store_ps(pz, z);
    aLin[a].x = px[0], aLin[a].y = py[0], aLin[a].z = pz[0];
    aAng[a].x = px[1], aAng[a].y = py[1], aAng[a].z = pz[1];
    aLin[b].x = px[2], aLin[b].y = py[2], aLin[b].z = pz[2];
    aAng[b].x = px[3], aAng[b].y = py[3], aAng[b].z = pz[3];
  }
  void Relax(Row& row) {
    if (NanOrZero(row.diag)) {
      row.lambda = row.lower;
      return;
    }
    // Lane k: (jx x + jy y) + jz z, part k's Dot; then the parts summed in turn.
    const __m128 d = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(_mm_load_ps(row.jx), x), _mm_mul_ps(_mm_load_ps(row.jy), y)),
        _mm_mul_ps(_mm_load_ps(row.jz), z));
    const float value = ((_mm_cvtss_f32(d) + _mm_cvtss_f32(_mm_shuffle_ps(d, d, 1))) +
                         _mm_cvtss_f32(_mm_shuffle_ps(d, d, 2))) +
                        _mm_cvtss_f32(_mm_shuffle_ps(d, d, 3));
    const float delta = (row.eta - value) / row.diag;
    const float old = row.lambda;
    row.lambda = std::max(std::min(old + delta, row.upper), row.lower);
    ENGINE_ASSERT(std::isfinite(row.lambda), "a row's impulse after its sweep");
    const __m128 applied = _mm_set1_ps(row.lambda - old);
    x = _mm_add_ps(x, _mm_mul_ps(applied, _mm_load_ps(row.bx)));
    y = _mm_add_ps(y, _mm_mul_ps(applied, _mm_load_ps(row.by)));
    z = _mm_add_ps(z, _mm_mul_ps(applied, _mm_load_ps(row.bz)));
  }
};
#else
struct Chain {
  Vector linA, angA, linB, angB;

  void Load(const Vector* aLin, const Vector* aAng, unsigned a, unsigned b) {
    linA = aLin[a], angA = aAng[a], linB = aLin[b], angB = aAng[b];
  }
  void Store(Vector* aLin, Vector* aAng, unsigned a, unsigned b) const {
    aLin[a] = linA, aAng[a] = angA, aLin[b] = linB, aAng[b] = angB;
  }
  void Relax(Row& row) { relax(row, linA, angA, linB, angB); }
};
#endif

// Runs that share no movable body, their rows taken in turn: as many chains of dependent steps
// as runs, which the processor overlaps. A body two of them touch is one no row moves: its +0
// accumulators come back unchanged from either.
template <size_t N>
inline void relaxGroup(Row* const* first, Row* const* end, const std::array<unsigned, 2>* bodies,
                       Vector* aLin, Vector* aAng) {
  Row* row[N];
  Chain chain[N];
  size_t common = ~size_t{0};
  for (size_t c = 0; c < N; ++c) {
    row[c] = first[c];
    common = std::min(common, static_cast<size_t>(end[c] - first[c]));
    chain[c].Load(aLin, aAng, bodies[c][0], bodies[c][1]);
  }
  for (size_t i = 0; i < common; ++i)
    for (size_t c = 0; c < N; ++c) chain[c].Relax(*row[c]++);
  bool more = true;
  while (more) {
    more = false;
    for (size_t c = 0; c < N; ++c) {
      if (row[c] == end[c]) continue;
      chain[c].Relax(*row[c]++);
      more = true;
    }
  }
  for (size_t c = 0; c < N; ++c) chain[c].Store(aLin, aAng, bodies[c][0], bodies[c][1]);
}

// The rows [row, end) of two bodies, whose accumulators are a and b, held in registers from
// the first row to the last; a body's rows with itself update its accumulators one after the
// other as written.
inline void relaxRun(Row* row, Row* end, unsigned a, unsigned b, Vector* aLin, Vector* aAng) {
  if (a == b) {
    for (; row != end; ++row) relax(*row, aLin[a], aAng[a], aLin[b], aAng[b]);
    return;
  }
  const std::array<unsigned, 2> bodies = {a, b};
  relaxGroup<1>(&row, &end, &bodies, aLin, aAng);
}

}  // namespace

ConstraintRows BallJointConstraint::solve(const RigidBody& bodyA, const RigidBody& bodyB) const {
  const Vector rA = Rotate(bodyA.orientation, anchorA);
  const Vector rB = Rotate(bodyB.orientation, anchorB);
  const Vector e = (bodyA.position + rA) - (bodyB.position + rB);
  ConstraintRows out(3);
  for (int i = 0; i < 3; ++i) {
    JacobianRow& row = out.rows[i];
    row.linA = -kAxes[i];
    row.angA = skewRow(rA, i);
    row.linB = kAxes[i];
    row.angB = -skewRow(rB, i);
    out.lower[i] = -3000;
    out.upper[i] = 3000;
    out.bias[i] = e[i];
  }
  return out;
}

void FrictionConstraint::solveRow(const RigidBody& bodyA, const RigidBody& bodyB, JacobianRow& row,
                                  float& lower, float& upper) const {
  row = JacobianRow();
  lower = 0;
  upper = 0;
  // The contact point's sliding in the contact plane: the bodies' relative motion and their
  // turning about the normal, which slides the point along the plane. Turning about axes in
  // the plane (a body rocking on its contacts) is left out: it moves the point mostly along
  // the normal, and the rows' leftover rocking would otherwise walk resting bodies about.
  const Vector spinB = Dot(bodyB.angularVelocity, normal) * normal;
  const Vector spinA = Dot(bodyA.angularVelocity, normal) * normal;
  const Vector v = (bodyB.linearVelocity + Cross(spinB, anchorB)) -
                   (bodyA.linearVelocity + Cross(spinA, anchorA));
  const Vector vt = v - Dot(normal, v) * normal;
  const float speed = Length(vt);
  if (NanOrAtMost(speed, 1e-8f)) return;
  // Along the sliding direction t = vt / |vt|:  J = [-t, -(rA x t), t, rB x t],
  // bounded by +-mu m g with the pair's weight m g standing in for the normal force, of which
  // each of the pair's contacts carries its share.
  const Vector t = divided(vt, speed);
  row.linA = -t;
  row.angA = Cross(-anchorA, t);
  row.linB = t;
  row.angB = Cross(anchorB, t);
  // The normal force is not known while the rows are built: the pair's mean weight stands in,
  // or the movable body's own weight against an immovable one (the ground's 1e9 would make
  // friction unlimited).
  const float m =
      fixedA != fixedB ? (fixedA ? bodyB.mass : bodyA.mass) : (bodyA.mass + bodyB.mass) * 0.5f;
  lower = -mu * m * 10 * share;
  upper = mu * m * 10 * share;
}

ConstraintRows FrictionConstraint::solve(const RigidBody& bodyA, const RigidBody& bodyB) const {
  ConstraintRows out(1);
  solveRow(bodyA, bodyB, out.rows[0], out.lower[0], out.upper[0]);
  return out;
}

void ConstraintSolver::AddRow(unsigned bodyA, unsigned bodyB, const JacobianRow& j, float bias,
                              float lower, float upper) {
  SetRow(*AppendRows(1), bodyA, bodyB, j, bias, lower, upper);
}

ConstraintSolver::Row* ConstraintSolver::AppendRows(size_t count) {
  if (storage.size() < used + count) storage.resize(used + count);
  used += count;
  return storage.data() + used - count;
}

void ConstraintSolver::SetRow(Row& row, unsigned bodyA, unsigned bodyB, const JacobianRow& j,
                              float bias, float lower, float upper) {
  setJ(row, kLinA, j.linA);
  setJ(row, kAngA, j.angA);
  setJ(row, kLinB, j.linB);
  setJ(row, kAngB, j.angB);
  row.bodyA = bodyA;
  row.bodyB = bodyB;
  row.bias = bias;
  row.lower = lower;
  row.upper = upper;
  // b, eta, diag and lambda are all written by PrepareRows before any sweep reads them.
}

void ConstraintSolver::Begin(const std::vector<RigidBody>& bodies, float dt) {
  ENGINE_ASSERT(dt > 0, "a solve over no time");
  const size_t n = bodies.size();
  vLin.resize(n);
  vAng.resize(n);
  aLin.assign(n, Vector());
  aAng.assign(n, Vector());
  for (size_t k = 0; k < n; ++k) {
    const RigidBody& body = bodies[k];
    // The velocity each body would reach from its own forces, per unit of time.
    vLin[k] = divided(body.linearVelocity, dt) + body.inverseMass * body.force;
    vAng[k] = divided(body.angularVelocity, dt) + times(body.inverseInertiaWorld, body.torque);
  }
  // The sweeps are planned in a step large enough to pay for it, on one thread too: the runs
  // they group are found beside the rows' terms, a chunk at a time, and swept side by side
  // even where the islands are not taken apart.
  planning = used >= kSplitRows;
  if (planning && chunkRuns.size() < PrepareChunks()) chunkRuns.resize(PrepareChunks());
}

// Per row, with u = v / dt + M^-1 f (the velocities over dt plus the own forces' push):
//   eta = bias / dt - J u,   B = M^-1 J^T,   d = J B = J M^-1 J^T.
void ConstraintSolver::PrepareRows(const std::vector<RigidBody>& bodies, float dt, size_t chunk) {
  const size_t begin = chunk * kPrepareGrain, end = std::min(used, begin + kPrepareGrain);
  ChunkRuns* found = planning ? &chunkRuns[chunk] : nullptr;
  if (found) {
    found->lead = 0;
    found->runs.clear();
    found->bodies.clear();
  }
  for (size_t i = begin; i < end; ++i) {
    Row& row = storage[i];
    const unsigned a = row.bodyA, b = row.bodyB;
    ENGINE_ASSERT(a < bodies.size() && b < bodies.size(), "a row's body out of range");
    row.eta = row.bias / dt - (dotJ(row, kLinB, vLin[b]) + dotJ(row, kLinA, vLin[a])) -
              (dotJ(row, kAngA, vAng[a]) + dotJ(row, kAngB, vAng[b]));
    setScaledB(row, kLinA, bodies[a].inverseMass);
    setTurnedB(row, kAngA, bodies[a].inverseInertiaWorld);
    setScaledB(row, kLinB, bodies[b].inverseMass);
    setTurnedB(row, kAngB, bodies[b].inverseInertiaWorld);
    row.lambda = 0;
    row.diag = ((dotJB(row, kLinA) + dotJB(row, kAngA)) + dotJB(row, kLinB)) + dotJB(row, kAngB);
    if (!found) continue;
    // The rows of one contact, and the contacts of one pair, come one after another: the runs
    // of rows with the same bodies are what the islands group. The row before the chunk is
    // another chunk's, whose bodies no chunk writes.
    if (i == 0 || storage[i - 1].bodyA != a || storage[i - 1].bodyB != b) {
      found->runs.push_back({static_cast<unsigned>(i), 0});
      found->bodies.push_back({a, b});
    }
    const unsigned char shares =
        static_cast<unsigned char>((isZeroB(row, kLinA) && isZeroB(row, kAngA) ? 0 : kSharesA) |
                                   (isZeroB(row, kLinB) && isZeroB(row, kAngB) ? 0 : kSharesB));
    (found->runs.empty() ? found->lead : found->runs.back().shares) |= shares;
  }
}

// Rows of different islands share no accumulator, so each island's sweeps may run on their
// own, in the islands' row order, with the same result as sweeping all rows together; and
// the runs of islands swept by one task may be taken in any interleaving that keeps each
// island's order. Where there are islands to spare, a task sweeps up to kChains of them of
// about one size (neighbours in size order) with their runs spread evenly among each other,
// so that a run of one island is swept beside runs of the others: a lone tower's runs follow
// each other body by body and can never be swept beside each other.
size_t ConstraintSolver::PlanSweeps(size_t bodyCount, size_t threads) {
  split = findIslands(bodyCount);
  ENGINE_ASSERT(!planning || islands.validate(moves, runBodies, {}).empty(),
                "a run of rows in no island or in two");
  if (!split) return 1;
  const std::vector<uint32_t>& bySize = islands.BySize();
  size_t perTask = kChains;
  while (perTask > 1 && bySize.size() < perTask * kTasksPerThread * std::max<size_t>(threads, 1))
    --perTask;
  const size_t taskCount = (bySize.size() + perTask - 1) / perTask;
  tasks.resize(taskCount);
  taskOrder.resize(runBodies.size());
  uint32_t at = 0;
  for (size_t t = 0; t < taskCount; ++t) {
    const size_t first = t * perTask, members = std::min(perTask, bySize.size() - first);
    // The next run of island c is its next[c]-th of length[c]; the one taken is that whose
    // (next + 1/2) / length is least (the first island's on a tie).
    const uint32_t* from[kChains];
    uint64_t length[kChains], next[kChains] = {};
    size_t total = 0;
    for (size_t c = 0; c < members; ++c) {
      const RowIslands::Island& range = islands.Islands()[bySize[first + c]];
      from[c] = islands.PairOrder().data() + range.pairBegin;
      length[c] = range.pairEnd - range.pairBegin;
      total += length[c];
    }
    tasks[t] = {at, static_cast<uint32_t>(at + total),
                static_cast<unsigned>(moves.size()) + bySize[first]};
    for (size_t k = 0; k < total; ++k) {
      size_t best = kChains;
      for (size_t c = 0; c < members; ++c) {
        if (next[c] == length[c]) continue;
        if (best == kChains || (2 * next[c] + 1) * length[best] < (2 * next[best] + 1) * length[c])
          best = c;
      }
      taskOrder[at++] = from[best][next[best]++];
    }
  }
  return taskCount;
}

void ConstraintSolver::Sweep(size_t task) {
  if (!split && !planning) {
    for (int sweep = 0; sweep < kSweeps; ++sweep)
      for (Row& row : live())
        relax(row, aLin[row.bodyA], aAng[row.bodyA], aLin[row.bodyB], aAng[row.bodyB]);
    return;
  }
  // In a step large enough to plan, the rows' runs are known: all of them in order, or the
  // tasks' islands apart, largest first (the big ones start early and the small ones fill
  // in). In a task a body no row moves is read and written through the +0 stand-in of its
  // first island, which no other task touches.
  if (!split) return sweepRuns(runOrder.data(), runOrder.size(), kNoStandIn, pairHeap.data());
  const Task& mine = tasks[task];
  sweepRuns(taskOrder.data() + mine.begin, mine.end - mine.begin, mine.standIn,
            pairHeap.data() + mine.begin);
}

// The runs that touch a body some row moves must keep their order; all others may be swept in
// any order, or side by side, with every row seeing the accumulators it would see in order.
// Each run waits for the last earlier run touching each body it moves (at most two of them);
// the runs waiting for none are ready, and ready runs share no movable body (of two that did,
// the later would wait for the earlier or for one between them). So the sweeps take groups of
// up to kChains ready runs, those of the earliest places first: a group's first is the
// earliest run not yet swept (whose earlier runs are all swept), so the groups start in place
// order, and the rest may be as far on as their waiting allows. A run of one body with itself
// is swept alone. The sequences of tasks share no movable body, so they pair at once, each
// writing only its own runs' and bodies' entries and its own stretch of `heap` (one entry per
// place).
void ConstraintSolver::pairRuns(const uint32_t* order, size_t count, uint32_t* heap) {
  // A min-heap of the places of the ready runs not yet swept.
  size_t heapSize = 0;
  const auto push = [&](uint32_t place) {
    heap[heapSize++] = place;
    std::push_heap(heap, heap + heapSize, std::greater<>());
  };
  const auto pop = [&] {
    std::pop_heap(heap, heap + heapSize, std::greater<>());
    return heap[--heapSize];
  };
  for (size_t k = 0; k < count; ++k) {
    const uint32_t r = order[k];
    const unsigned a = runBodies[r].a, b = runBodies[r].b;
    nextTouch[2 * size_t{r}] = nextTouch[2 * size_t{r} + 1] = kNone;
    taken[r] = 0;
    uint32_t before[2] = {kNone, kNone};
    for (int side = 0; side < (a == b ? 1 : 2); ++side) {
      const unsigned body = side == 0 ? a : b;
      if (!moves[body]) continue;
      before[side] = lastPlaceOf[body];
      lastPlaceOf[body] = static_cast<uint32_t>(k);
    }
    if (before[1] == before[0]) before[1] = kNone;  // one run before for both bodies
    waiting[r] = 0;
    for (int side = 0; side < 2; ++side) {
      if (before[side] == kNone) continue;
      const uint32_t p = order[before[side]];
      const unsigned body = side == 0 ? a : b;
      nextTouch[2 * size_t{p} + (runBodies[p].a == body ? 0 : 1)] = static_cast<uint32_t>(k);
      ++waiting[r];
    }
    if (waiting[r] == 0) push(static_cast<uint32_t>(k));
  }
  uint32_t group[kChains];
  while (heapSize > 0) {
    size_t n = 0;
    group[n++] = order[pop()];
    const uint32_t r = group[0];
    uint32_t* mine = &partner[size_t{r} * (kChains - 1)];
    std::fill(mine, mine + (kChains - 1), kNone);
    if (runBodies[r].a != runBodies[r].b) {
      while (n < kChains && heapSize > 0) {
        const uint32_t m = pop();
        const uint32_t q = order[m];
        if (runBodies[q].a == runBodies[q].b) {  // kept for a group of its own
          push(m);
          break;
        }
        mine[n - 1] = q;
        taken[q] = 1;
        group[n++] = q;
      }
    }
    for (size_t c = 0; c < n; ++c)
      for (int side = 0; side < 2; ++side) {
        const uint32_t next = nextTouch[2 * size_t{group[c]} + side];
        if (next != kNone && --waiting[order[next]] == 0) push(next);
      }
  }
}

void ConstraintSolver::sweepRuns(const uint32_t* order, size_t count, unsigned standIn,
                                 uint32_t* heap) {
  pairRuns(order, count, heap);
  const std::span<Row> rows = live();
  const auto bodiesOf = [&](uint32_t r) {
    const unsigned a = runBodies[r].a, b = runBodies[r].b;
    if (standIn == kNoStandIn) return std::array<unsigned, 2>{a, b};
    return std::array<unsigned, 2>{moves[a] ? a : standIn, moves[b] ? b : standIn};
  };
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    for (size_t k = 0; k < count; ++k) {
      const uint32_t r = order[k];
      if (taken[r]) continue;
      const uint32_t* mine = &partner[size_t{r} * (kChains - 1)];
      Row* first[kChains];
      Row* end[kChains];
      std::array<unsigned, 2> bodies[kChains];
      size_t n = 0;
      for (uint32_t q = r;;) {
        first[n] = rows.data() + runs[q].first;
        end[n] = rows.data() + runs[q + 1].first;
        bodies[n++] = bodiesOf(q);
        if (n == kChains || mine[n - 1] == kNone) break;
        q = mine[n - 1];
      }
      switch (n) {
        case 1:
          relaxRun(first[0], end[0], bodies[0][0], bodies[0][1], aLin.data(), aAng.data());
          break;
        case 2:
          relaxGroup<2>(first, end, bodies, aLin.data(), aAng.data());
          break;
        case 3:
          relaxGroup<3>(first, end, bodies, aLin.data(), aAng.data());
          break;
        default:
          relaxGroup<4>(first, end, bodies, aLin.data(), aAng.data());
          break;
      }
    }
  }
}

void ConstraintSolver::Finish(std::vector<RigidBody>& bodies, float dt, size_t begin, size_t end) {
  for (size_t k = begin; k < end; ++k) {
    bodies[k].linearVelocity += dt * aLin[k];
    bodies[k].angularVelocity += dt * aAng[k];
  }
}

void ConstraintSolver::joinRuns(size_t bodyCount) {
  // A chunk's first rows may end the run of the chunk before.
  runs.clear();
  runBodies.clear();
  for (size_t c = 0; c < PrepareChunks(); ++c) {
    const ChunkRuns& found = chunkRuns[c];
    if (!runs.empty()) runs.back().shares |= found.lead;
    runs.insert(runs.end(), found.runs.begin(), found.runs.end());
    runBodies.insert(runBodies.end(), found.bodies.begin(), found.bodies.end());
  }
  runs.push_back({static_cast<unsigned>(used), 0});  // the end of the last run
  const size_t runCount = runBodies.size();
  runOrder.resize(runCount);
  std::iota(runOrder.begin(), runOrder.end(), 0u);
  partner.resize(runCount * (kChains - 1));
  taken.resize(runCount);
  nextTouch.resize(2 * runCount);
  waiting.resize(runCount);
  pairHeap.resize(runCount);
  lastPlaceOf.assign(bodyCount, kNone);
  moves.assign(bodyCount, 0);
  for (size_t r = 0; r < runBodies.size(); ++r) {
    if (runs[r].shares & kSharesA) moves[runBodies[r].a] = 1;
    if (runs[r].shares & kSharesB) moves[runBodies[r].b] = 1;
  }
}

bool ConstraintSolver::findIslands(size_t bodyCount) {
  const size_t count = used;
  if (!planning) return false;
  joinRuns(bodyCount);
  islands.Group(moves, runBodies, {});

  // When one island has most rows, its sweeps are the time whatever the others do.
  size_t largest = 0;
  for (const RowIslands::Island& island : islands.Islands()) {
    size_t rowsOfIsland = 0;
    for (uint32_t k = island.pairBegin; k < island.pairEnd; ++k) {
      const uint32_t r = islands.PairOrder()[k];
      rowsOfIsland += runs[r + 1].first - runs[r].first;
    }
    largest = std::max(largest, rowsOfIsland);
  }
  if (largest * 4 > count * 3) return false;
  aLin.resize(bodyCount + islands.Islands().size(), Vector());
  aAng.resize(bodyCount + islands.Islands().size(), Vector());
  return true;
}
