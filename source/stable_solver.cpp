// Sequential impulses with warm starting: row building, the coloured sweeps and the integration
// of the stable solver.
#include "stable_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "engine_assert.h"
#include "job_pool.h"
#include "phased_loop.h"

namespace {
using SolverBody = StableSolver::SolverBody;

Vector mul(const StableSolver::Inertia3& i, const Vector& x) {
  const float* m = i.m;
  return {m[0] * x.x + m[1] * x.y + m[2] * x.z, m[3] * x.x + m[4] * x.y + m[5] * x.z,
          m[6] * x.x + m[7] * x.y + m[8] * x.z, 0};
}

Vector linearOf(const SolverBody& b) { return {b.v[0], b.v[1], b.v[2], 0}; }
Vector angularOf(const SolverBody& b) { return {b.w[0], b.w[1], b.w[2], 0}; }
void setLinear(SolverBody& b, const Vector& v) { b.v[0] = v.x, b.v[1] = v.y, b.v[2] = v.z; }
void setAngular(SolverBody& b, const Vector& w) { b.w[0] = w.x, b.w[1] = w.y, b.w[2] = w.z; }

// Two unit tangents that make a right-handed frame with the unit normal n; the same n always
// gives the same pair, so a resting contact's friction impulses keep their meaning.
void tangentsOf(const Vector& n, Vector& t1, Vector& t2) {
  if (std::fabs(n.x) > 0.57735f)
    t1 = Normalized(Vector(n.y, -n.x, 0, 0));
  else
    t1 = Normalized(Vector(0, n.z, -n.y, 0));
  t2 = Cross(n, t1);
}

float inverseOrZero(float k) { return k > 0 ? 1.0f / k : 0.0f; }

// A joint row's impulse applied to the velocities of those of its two bodies that can move.
void applyJointImpulse(const StableSolver::JointRow& r, float impulse,
                       std::vector<SolverBody>& bodies) {
  SolverBody& a = bodies[r.bodyA];
  SolverBody& b = bodies[r.bodyB];
  if (a.movable) {
    setLinear(a, linearOf(a) + impulse * r.m.linA);
    setAngular(a, angularOf(a) + impulse * r.m.angA);
  }
  if (b.movable) {
    setLinear(b, linearOf(b) + impulse * r.m.linB);
    setAngular(b, angularOf(b) + impulse * r.m.angB);
  }
}
}  // namespace

void StableSolver::SetSweeps(int count) { sweeps = std::clamp(count, 1, kMaxSweeps); }

void StableSolver::CommitMemory() {
  if (!memoryPending) return;
  cache.Commit(cacheRuns);
  memoryPending = false;
}

void StableSolver::Reset() {
  memoryPending = false;
  cache.Clear();
  jointImpulses.clear();
  contactRows.clear();
  jointRows.clear();
}

void StableSolver::Step(std::vector<RigidBody>& bodies, const BodyDirectory& directory,
                        const std::vector<Contact>& contacts,
                        const std::vector<std::unique_ptr<Constraint>>& constraints, float dt,
                        const char* groundName, StageLog* stages) {
  CommitMemory();
  const unsigned ground = directory.Find(groundName);
  const size_t n = bodies.size();
  solverBodies.resize(n);
  correction.resize(n);  // cleared by loadBodies, chunk by chunk
  invInertia.resize(n);
  movable.resize(n);
  const size_t bodyChunks = (n + kBodyGrain - 1) / kBodyGrain;
  const size_t runChunks = (contacts.size() + kRunGrain - 1) / kRunGrain;
  if (chunkRuns.size() < runChunks) chunkRuns.resize(runChunks);
  const auto bodyEnd = [&](size_t chunk) { return std::min(n, (chunk + 1) * kBodyGrain); };
  JobPool& pool = JobPool::Shared();
  const size_t threads = singleThreaded ? 1 : pool.Slots();

  // Four phases in one loop of the pool: the bodies loaded and the contact list cut into its
  // pairs' runs; the rows built; the colours swept, pass by pass; the bodies moved and the
  // rows handed to the cache. Between them, on one thread: the runs put in order, the joints'
  // rows, the colouring; the matching when it must go in order; the cache's next memory made
  // current.
  std::array<size_t, 4> counts = {bodyChunks + runChunks, 0, 0, 0};
  auto item = [&](size_t phase, size_t i, unsigned slot) {
    if (phase == 0) {
      if (i < bodyChunks) {
        loadBodies(bodies, ground, dt, i * kBodyGrain, bodyEnd(i));
      } else {
        i -= bodyChunks;
        findRuns(directory, contacts, i * kRunGrain, std::min(contacts.size(), (i + 1) * kRunGrain),
                 chunkRuns[i]);
      }
    } else if (phase == 1) {
      if (i < laneBatches.size()) {
        buildLaneRows(bodies, contacts, *laneBatches[i], dt, !matchInOrder);
        return;
      }
      i -= laneBatches.size();
      const size_t end = std::min(loosePairs.size(), (i + 1) * kPairGrain);
      if (laneWidth > 1) {
        buildPairsInLanes(bodies, contacts, loosePairs.data() + i * kPairGrain,
                          end - i * kPairGrain, dt, !matchInOrder);
      } else {
        for (size_t k = i * kPairGrain; k < end; ++k)
          buildPair(bodies, contacts, loosePairs[k], dt, !matchInOrder);
      }
    } else if (phase == 2) {
      sweepPasses(slot);
    } else if (i < bodyChunks) {
      const float half = 0.5f * dt;
      for (size_t k = i * kBodyGrain; k < bodyEnd(i); ++k) {
        RigidBody& body = bodies[k];
        const Vector v = linearOf(solverBodies[k]), w = angularOf(solverBodies[k]);
        body.linearVelocity = v;
        body.angularVelocity = w;
        body.position += dt * (v + correction[k].v);
        const Quaternion spin(0, half * (w + correction[k].w));
        body.orientation = Normalized(body.orientation + spin * body.orientation);
      }
    } else {
      i -= bodyChunks;
      for (size_t k = i * kStoreGrain; k < std::min(contactRows.size(), (i + 1) * kStoreGrain); ++k)
        remember(k);
    }
  };
  auto after = [&](size_t phase) {
    if (phase == 0) {
      mergeRuns(runChunks);
      buildJoints(bodies, directory, constraints, dt);
      planSolve(threads);
      ENGINE_ASSERT(checkPlan().empty(), "the step's plan of pairs, groups, colours or chunks");
      counts[1] = laneBatches.size() + (loosePairs.size() + kPairGrain - 1) / kPairGrain;
      counts[2] = perPass > 0 || islandChunks.size() > 1 ? threads : 0;
    } else if (phase == 1) {
      if (matchInOrder)
        for (size_t k = 0; k < runs.size(); ++k)
          for (uint32_t i = pairs[k].begin; i < pairs[k].end; ++i)
            matchContact(runs[k].cached, contactRows[i]), matchIntoSlot(i);
      if (stages) stages->Begin(Stage::kSolve);
    } else if (phase == 2) {
      ENGINE_ASSERT(checkImpulses().empty(), "an impulse or velocity after the sweeps");
      counts[3] = bodyChunks + (contactRows.size() + kStoreGrain - 1) / kStoreGrain;
      if (stages) stages->Begin(Stage::kIntegrate);
    } else {
      memoryPending = true;
      for (const JointRow& r : jointRows) jointImpulses[r.constraint][r.row] = r.impulse;
    }
  };
  RunPhases(pool, counts, item, after, threads);
}

void StableSolver::mergeRuns(size_t runChunks) {
  // The runs in order. A pair of the cache met by two runs has its contacts matched in the
  // list's order, all pairs one by one.
  runs.clear();
  cacheSeen.assign(cache.PairCount(), 0);
  matchInOrder = false;
  for (size_t c = 0; c < runChunks; ++c)
    for (const PairRun& run : chunkRuns[c]) {
      runs.push_back(run);
      if (run.cached != ContactCache::kNoPair) {
        uint8_t& seen = cacheSeen[static_cast<uint32_t>(run.cached)];
        matchInOrder = matchInOrder || seen;
        seen = 1;
      }
    }
  pairs.resize(runs.size());
}

void StableSolver::loadBodies(const std::vector<RigidBody>& bodies, unsigned ground, float dt,
                              size_t begin, size_t end) {
  for (size_t k = begin; k < end; ++k) {
    const RigidBody& body = bodies[k];
    const Matrix& i = body.inverseInertiaWorld;
    const bool fixed = k == ground;
    SolverBody& s = solverBodies[k];
    correction[k] = Correction();
    // Velocities with this step's forces in them: the rows then cancel what they must.
    setLinear(s, body.linearVelocity + (body.inverseMass * dt) * body.force);
    setAngular(s, body.angularVelocity + dt * (i * body.torque));
    s.invMass = fixed ? 0.0f : body.inverseMass;
    Inertia3& m = invInertia[k];
    bool turns = false;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        m.m[3 * r + c] = fixed ? 0.0f : i(r, c);
        turns = turns || m.m[3 * r + c] != 0;
      }
    movable[k] = s.invMass != 0 || turns;
    s.movable = movable[k];
  }
}

void StableSolver::findRuns(const BodyDirectory& directory, const std::vector<Contact>& contacts,
                            size_t begin, size_t end, std::vector<PairRun>& out) const {
  // A pair's contacts come one after another; each run is cut down to its four widest. A
  // chunk of the list takes the runs that start in it.
  const size_t n = contacts.size();
  const auto sameRun = [&](size_t i, size_t j) { return samePair(contacts[j], contacts[i]); };
  out.clear();
  size_t at = begin;
  if (at > 0)
    while (at < end && sameRun(at - 1, at)) ++at;
  while (at < end) {
    size_t stop = at + 1;
    while (stop < n && sameRun(at, stop)) ++stop;
    const Contact& first = contacts[at];
    // By the objects' serials; by name only for contacts made without them.
    const unsigned a = directory.Find(first.serialA, first.nameA);
    const unsigned b = directory.Find(first.serialB, first.nameB);
    if (a != BodyDirectory::kNone && b != BodyDirectory::kNone && a != b) {
      PairRun& run = out.emplace_back();
      run.begin = static_cast<uint32_t>(at);
      run.end = static_cast<uint32_t>(stop);
      run.a = a;
      run.b = b;
      run.count = static_cast<uint32_t>(widestContacts(&first, stop - at, run.kept));
      run.cached = cache.FindPair(a, b);
    }
    at = stop;
  }
}

size_t StableSolver::widestContacts(const Contact* run, size_t count, uint32_t* kept) {
  if (count <= kMaxPairContacts) {
    for (uint32_t k = 0; k < count; ++k) kept[k] = k;
    return count;
  }
  Vector t1, t2;
  tangentsOf(run[0].normal, t1, t2);
  const Vector& n = run[0].normal;
  const auto point = [&](uint32_t k) { return run[k].pointB; };
  size_t size = 0;
  const auto keep = [&](uint32_t k) {
    for (size_t i = 0; i < size; ++i)
      if (kept[i] == k) return;
    kept[size++] = k;
  };
  // The first is extreme along a slanted tangent (so that the corners of a level box do not
  // tie), the second the farthest from it, then the widest on either side of their line.
  const Vector slant = t1 + 0.37f * t2;
  uint32_t k0 = 0, k1 = 0, k2 = 0, k3 = 0;
  for (uint32_t k = 1; k < count; ++k)
    if (Dot(point(k), slant) > Dot(point(k0), slant)) k0 = k;
  float far = -1;
  for (uint32_t k = 0; k < count; ++k) {
    const Vector d = point(k) - point(k0);
    if (Dot(d, d) > far) far = Dot(d, d), k1 = k;
  }
  keep(k0);
  keep(k1);
  const Vector edge = point(k1) - point(k0);
  float most = 0, least = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const float side = Dot(Cross(edge, point(k) - point(k0)), n);
    if (side > most) most = side, k2 = k;
    if (side < least) least = side, k3 = k;
  }
  constexpr float kFlat = 1e-6f;
  if (most > kFlat) keep(k2);
  if (least < -kFlat) keep(k3);
  // Points along one line: the one farthest from those kept fills the place.
  while (size < kMaxPairContacts) {
    float best = kFlat;
    uint32_t pick = 0;
    for (uint32_t k = 0; k < count; ++k) {
      float nearest = 1e30f;
      for (size_t i = 0; i < size; ++i) {
        const Vector d = point(k) - point(kept[i]);
        nearest = std::min(nearest, Dot(d, d));
      }
      if (nearest > best) best = nearest, pick = k;
    }
    if (best <= kFlat) break;
    keep(pick);
  }
  return size;
}

void StableSolver::addContact(const std::vector<RigidBody>& bodies, const Contact& contact,
                              unsigned a, unsigned b, float dt, ContactRows& c) {
  const RigidBody& bodyA = bodies[a];
  const RigidBody& bodyB = bodies[b];
  const Inertia3& iA = invInertia[a];
  const Inertia3& iB = invInertia[b];
  const float mA = solverBodies[a].invMass, mB = solverBodies[b].invMass;

  // Every field is set here or by the match: the row needs no clearing first.
  c.normal = c.friction1 = c.friction2 = c.twist = c.correction = 0;
  c.warmStarted = false;
  c.bodyA = a;
  c.bodyB = b;
  const Vector rA = contact.pointA - bodyA.position;
  const Vector rB = contact.pointB - bodyB.position;
  c.n = contact.normal;
  c.n.w = 0;
  tangentsOf(c.n, c.t1, c.t2);
  // Normal row: J = [-n, -(rA x n), n, rB x n]; the friction rows likewise with t1, t2.
  c.rAn = Cross(rA, c.n), c.rBn = Cross(rB, c.n);
  c.rAt1 = Cross(rA, c.t1), c.rBt1 = Cross(rB, c.t1);
  c.rAt2 = Cross(rA, c.t2), c.rBt2 = Cross(rB, c.t2);
  c.iAn = mul(iA, c.rAn), c.iBn = mul(iB, c.rBn);
  c.iAt1 = mul(iA, c.rAt1), c.iBt1 = mul(iB, c.rBt1);
  c.iAt2 = mul(iA, c.rAt2), c.iBt2 = mul(iB, c.rBt2);
  // Twist row: J = [0, -n, 0, n].
  c.iAtw = mul(iA, c.n), c.iBtw = mul(iB, c.n);
  c.massN = inverseOrZero(mA + mB + Dot(c.rAn, c.iAn) + Dot(c.rBn, c.iBn));
  c.massT1 = inverseOrZero(mA + mB + Dot(c.rAt1, c.iAt1) + Dot(c.rBt1, c.iBt1));
  c.massT2 = inverseOrZero(mA + mB + Dot(c.rAt2, c.iAt2) + Dot(c.rBt2, c.iBt2));
  c.massTw = inverseOrZero(Dot(c.n, c.iAtw) + Dot(c.n, c.iBtw));
  c.mu = PairFriction(bodyA.friction, bodyB.friction);
  // Only the overlap beyond the slop is closed, a share per step and never faster than a
  // limit (a full push from a deep contact throws the bodies on it apart), by the correction
  // row: were it the normal row's aim, the speed of closing would stay in the bodies, a bounce
  // out of every overlap, and sway a stack ever more.
  const float closing =
      std::min(kContactBias / dt * std::max(contact.depth - kContactSlop, 0.0f), kMaxPushSpeed);
  const bool deep = contact.depth > kDeepOverlap;
  c.target = deep ? closing : 0.0f;
  c.correctionTarget = deep ? 0.0f : closing;

  c.localA = Rotate(Conjugate(bodyA.orientation), rA);
  c.localB = Rotate(Conjugate(bodyB.orientation), rB);
}

void StableSolver::matchContact(int32_t cached, ContactRows& c) {
  ContactImpulse last;
  if (cache.MatchIn(cached, c.bodyA, c.bodyB, c.localA, c.localB, last)) {
    c.warmStarted = true;
    if (warmStarting) {
      c.normal = kWarmStartScale * last.normal;
      c.friction1 = kWarmStartScale * Dot(last.friction, c.t1);
      c.friction2 = kWarmStartScale * Dot(last.friction, c.t2);
      c.twist = kWarmStartScale * last.twist;
    }
  }
}

void StableSolver::buildJoints(const std::vector<RigidBody>& bodies, const BodyDirectory& directory,
                               const std::vector<std::unique_ptr<Constraint>>& constraints,
                               float dt) {
  jointRows.clear();
  if (jointImpulses.size() < constraints.size()) jointImpulses.resize(constraints.size());
  for (size_t k = 0; k < constraints.size(); ++k) {
    const Constraint& joint = *constraints[k];
    const unsigned a = joint.BodyA(directory), b = joint.BodyB(directory);
    // A joint whose object has no body (yet) has nothing to hold this step.
    if (a == BodyDirectory::kNone || b == BodyDirectory::kNone) continue;
    ENGINE_ASSERT(a < bodies.size() && b < bodies.size(), "a joint's body out of range");
    const ConstraintRows rows = joint.solve(bodies[a], bodies[b]);
    std::vector<float>& last = jointImpulses[k];
    if (last.size() != rows.Size()) last.assign(rows.Size(), 0.0f);
    const Inertia3& iA = invInertia[a];
    const Inertia3& iB = invInertia[b];
    for (size_t i = 0; i < rows.Size(); ++i) {
      JointRow& r = jointRows.emplace_back();
      r.bodyA = a;
      r.bodyB = b;
      r.j = rows.rows[i];
      r.m.linA = solverBodies[a].invMass * r.j.linA;
      r.m.angA = mul(iA, r.j.angA);
      r.m.linB = solverBodies[b].invMass * r.j.linB;
      r.m.angB = mul(iB, r.j.angB);
      r.mass = inverseOrZero(Dot(r.j.linA, r.m.linA) + Dot(r.j.angA, r.m.angA) +
                             Dot(r.j.linB, r.m.linB) + Dot(r.j.angB, r.m.angB));
      // The row's bias is a position error: close a share of it per step.
      r.target = kJointBias / dt * rows.bias[i];
      // A joint holds whatever it carries: the joint's own force bound, which a heavy body's
      // weight alone exceeds, is not applied here.
      r.lower = -std::numeric_limits<float>::infinity();
      r.upper = std::numeric_limits<float>::infinity();
      r.constraint = k;
      r.row = i;
      const float carried = std::isfinite(last[i]) ? kWarmStartScale * last[i] : 0.0f;
      r.impulse = warmStarting ? std::clamp(carried, r.lower, r.upper) : 0;
    }
  }
}

void StableSolver::planSolve(size_t threads) {
  // The joints' groups: the rows of joints joined through movable bodies are solved as one
  // system when they are few enough, and otherwise joint by joint.
  jointBodies.clear();
  for (const JointRow& r : jointRows) jointBodies.push_back({r.bodyA, r.bodyB});
  jointIslands.Group(movable, {}, jointBodies);
  const std::vector<uint32_t>& jointOrder = jointIslands.JointOrder();
  jointGroups.clear();
  int32_t blockCount = 0;
  for (const RowIslands::Island& island : jointIslands.Islands()) {
    const uint32_t count = island.jointEnd - island.jointBegin;
    if (count > 1 && count <= kMaxJointBlock) {
      jointGroups.push_back({island.jointBegin, island.jointEnd, blockCount++});
      continue;
    }
    for (uint32_t i = island.jointBegin; i < island.jointEnd;) {
      uint32_t end = i + 1;
      while (end < island.jointEnd &&
             jointRows[jointOrder[end]].constraint == jointRows[jointOrder[i]].constraint)
        ++end;
      jointGroups.push_back({i, end, -1});
      i = end;
    }
  }
  if (blocks.size() < static_cast<size_t>(blockCount)) blocks.resize(blockCount);

  // The islands of all rows: groups that share no movable body with any other. A small one is
  // swept in its rows' order by one thread, which carries a stack's weight from the slab to its
  // top in every sweep; the groups of a large one are coloured, so that all threads sweep it.
  pairBodies.clear();
  for (const PairRun& run : runs) pairBodies.push_back({run.a, run.b});
  islands.Group(movable, pairBodies, jointBodies);
  const uint32_t jointGroupCount = static_cast<uint32_t>(jointGroups.size());
  const std::vector<RowIslands::Island>& list = islands.Islands();
  // Each joint group lies in the island of its rows.
  rowIsland.resize(jointRows.size());
  for (uint32_t i = 0; i < list.size(); ++i)
    for (uint32_t k = list[i].jointBegin; k < list[i].jointEnd; ++k)
      rowIsland[islands.JointOrder()[k]] = i;
  islandJoints.assign(list.size() + 1, 0);
  for (const JointGroup& g : jointGroups) ++islandJoints[rowIsland[jointOrder[g.begin]] + 1];
  for (size_t i = 0; i < list.size(); ++i) islandJoints[i + 1] += islandJoints[i];
  jointGroupsByIsland.resize(jointGroupCount);
  {
    std::vector<uint32_t>& at = islandScratch;
    at.assign(islandJoints.begin(), islandJoints.end() - 1);
    for (uint32_t g = 0; g < jointGroupCount; ++g)
      jointGroupsByIsland[at[rowIsland[jointOrder[jointGroups[g].begin]]]++] = g;
  }

  // Small islands in their order, each its joint groups and then its pairs; the groups of the
  // large ones with the bodies they touch, joints first: they keep the first colours, so that
  // each sweep holds the chains before it presses the contacts.
  inOrder.clear();
  inOrderStart.assign(1, 0);
  islandWeight.clear();
  colouredIds.clear();
  groupStart.assign(1, 0);
  groupBodies.clear();
  const auto addColoured = [&](uint32_t group, unsigned a, unsigned b) {
    colouredIds.push_back(group);
    groupBodies.push_back(a);
    groupBodies.push_back(b);
  };
  for (uint32_t i = 0; i < list.size(); ++i) {
    const RowIslands::Island& island = list[i];
    const uint32_t groups =
        (island.pairEnd - island.pairBegin) + (islandJoints[i + 1] - islandJoints[i]);
    if (groups <= smallIsland) {
      uint32_t weight = 0;
      for (uint32_t k = islandJoints[i]; k < islandJoints[i + 1]; ++k) {
        const JointGroup& g = jointGroups[jointGroupsByIsland[k]];
        inOrder.push_back(jointGroupsByIsland[k]);
        weight += g.end - g.begin;
      }
      for (uint32_t k = island.pairBegin; k < island.pairEnd; ++k) {
        const uint32_t pair = islands.PairOrder()[k];
        inOrder.push_back(jointGroupCount + pair);
        weight += runs[pair].count;
      }
      inOrderStart.push_back(static_cast<uint32_t>(inOrder.size()));
      islandWeight.push_back(weight);
      continue;
    }
    for (uint32_t k = islandJoints[i]; k < islandJoints[i + 1]; ++k) {
      const uint32_t group = jointGroupsByIsland[k];
      const JointGroup& g = jointGroups[group];
      for (uint32_t r = g.begin; r < g.end; ++r) {
        const JointRow& row = jointRows[jointOrder[r]];
        addColoured(r == g.begin ? group : kNoGroup, row.bodyA, row.bodyB);
      }
      groupStart.push_back(static_cast<uint32_t>(groupBodies.size()));
    }
    for (uint32_t k = island.pairBegin; k < island.pairEnd; ++k) {
      const uint32_t pair = islands.PairOrder()[k];
      addColoured(jointGroupCount + pair, runs[pair].a, runs[pair].b);
      groupStart.push_back(static_cast<uint32_t>(groupBodies.size()));
    }
  }
  // A joint group has a body entry per row, and its id at its first: the ids by group.
  std::erase(colouredIds, kNoGroup);
  colours.Colour(movable, groupStart, groupBodies);
  colouredOrder.resize(colours.Order().size());
  for (size_t k = 0; k < colouredOrder.size(); ++k)
    colouredOrder[k] = colouredIds[colours.Order()[k]];

  // The pairs' rows in the order they are swept: a chunk reads one stretch.
  pairsInOrder.clear();
  cacheRuns.clear();
  uint32_t rowCount = 0;
  for (const std::vector<uint32_t>* order : {&inOrder, &colouredOrder})
    for (const uint32_t g : *order) {
      if (g < jointGroupCount) continue;
      const uint32_t pair = g - jointGroupCount;
      pairsInOrder.push_back(pair);
      pairs[pair] = {rowCount, rowCount + runs[pair].count};
      cacheRuns.push_back({runs[pair].a, runs[pair].b, rowCount, rowCount + runs[pair].count});
      rowCount += runs[pair].count;
    }
  contactRows.resize(rowCount);
  cache.StoreCount(rowCount);

  // The steps of a pass: each colour in chunks of rows, a few per thread, so that a thread
  // slowed down holds up little. A colour of fewer than two chunks' rows is not worth the wait
  // for it: the small colours at the end and the overflow are one step, in their order, on one
  // thread.
  const auto weightOf = [&](uint32_t g) {
    return g < jointGroupCount ? jointGroups[g].end - jointGroups[g].begin
                               : runs[g - jointGroupCount].count;
  };
  // Threads for the colours: waiting for one another costs more than sweeping a few rows.
  size_t colouredRows = 0;
  for (const uint32_t g : colouredOrder) colouredRows += weightOf(g);
  sweepThreads = std::clamp<size_t>(colouredRows / (kThreadGrains * colourGrain), 1, threads);
  const uint32_t count = colours.Count();
  stepChunk.assign(1, 0);
  stepApart.clear();
  chunkFrom.clear();
  uint32_t c = 0;
  for (; c < count && !colours.IsOverflow(c); ++c) {
    uint32_t rows = 0;
    for (uint32_t k = colours.Begin(c); k < colours.End(c); ++k) rows += weightOf(colouredOrder[k]);
    if (rows < 2 * colourGrain) break;
    const size_t per = std::max(colourGrain, (rows + 4 * sweepThreads - 1) / (4 * sweepThreads));
    chunkFrom.push_back(colours.Begin(c));
    for (uint32_t k = colours.Begin(c), weight = 0; k + 1 < colours.End(c); ++k) {
      weight += weightOf(colouredOrder[k]);
      if (weight >= per) chunkFrom.push_back(k + 1), weight = 0;
    }
    stepChunk.push_back(static_cast<uint32_t>(chunkFrom.size()));
    stepApart.push_back(1);
  }
  if (c < count) {
    chunkFrom.push_back(colours.Begin(c));
    stepChunk.push_back(static_cast<uint32_t>(chunkFrom.size()));
    stepApart.push_back(0);
  }
  perPass = chunkFrom.size();
  chunkFrom.push_back(static_cast<uint32_t>(colouredOrder.size()));

  // The small islands in chunks likewise.
  uint32_t totalWeight = 0;
  for (uint32_t w : islandWeight) totalWeight += w;
  // Swept in lanes, a batch of islands is worth handing out on its own: as many chunks as
  // batches (of at least the grain), so that few threads share them evenly.
  const uint32_t per = laneWidth > 1
                           ? static_cast<uint32_t>(4 * colourGrain)
                           : std::max<uint32_t>(static_cast<uint32_t>(4 * colourGrain),
                                                (totalWeight + 4 * threads - 1) / (4 * threads));
  // A chunk's islands are swept a batch of lanes at a time: chunks end on whole batches.
  islandChunks.assign(1, 0);
  for (uint32_t i = 0, weight = 0; i < islandWeight.size(); ++i) {
    weight += islandWeight[i];
    const bool wholeBatches = (i + 1 - islandChunks.back()) % laneWidth == 0;
    if ((weight >= per && wholeBatches) || i + 1 == islandWeight.size()) {
      islandChunks.push_back(i + 1);
      weight = 0;
    }
  }
  planLanes();
  progress.Prepare(perPass);
}

void StableSolver::buildPair(const std::vector<RigidBody>& bodies,
                             const std::vector<Contact>& contacts, uint32_t pair, float dt,
                             bool match) {
  const PairRun& run = runs[pair];
  ENGINE_ASSERT(run.a < bodies.size() && run.b < bodies.size(), "a pair's body out of range");
  for (uint32_t i = 0; i < run.count; ++i) {
    ContactRows& c = contactRows[pairs[pair].begin + i];
    addContact(bodies, contacts[run.begin + run.kept[i]], run.a, run.b, dt, c);
    if (match) matchContact(run.cached, c);
  }
}

void StableSolver::waitForChunks(uint32_t count) {
  uint32_t seen = progress.done.load(std::memory_order_acquire);
  for (unsigned spins = 0; seen < count; ++spins) {
    if (spins < 2000) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      progress.sleepers.fetch_add(1);
      progress.done.wait(seen);
      progress.sleepers.fetch_sub(1);
    }
    seen = progress.done.load(std::memory_order_acquire);
  }
}

void StableSolver::sweepPasses(unsigned slot) {
  // Each thread starts on its own share of every colour, the same in every pass and step, so
  // that the rows and most bodies it sweeps stay in its cache; then it takes what others have
  // left. A chunk is taken for pass P by moving its count from P to P + 1.
  // The threads that come first sweep the colours, as many as they were cut for; the others
  // go straight to the small islands.
  const size_t share = slot % sweepThreads;
  const bool colouring = progress.joined.fetch_add(1, std::memory_order_relaxed) < sweepThreads;
  const uint32_t stepCount = colouring ? static_cast<uint32_t>(stepApart.size()) : 0;
  for (uint32_t pass = 0; pass <= static_cast<uint32_t>(sweeps) && stepCount > 0; ++pass)
    for (uint32_t step = 0; step < stepCount; ++step) {
      const uint32_t first = stepChunk[step], chunks = stepChunk[step + 1] - first;
      const uint32_t before = pass * static_cast<uint32_t>(perPass);
      // Every chunk of the steps before is taken: wait for those under way to end.
      waitForChunks(before + first);
      const uint32_t own = static_cast<uint32_t>(share * chunks / sweepThreads);
      for (uint32_t k = 0; k < chunks; ++k) {
        const uint32_t chunk = first + (own + k) % chunks;
        std::atomic<uint32_t>& taken = progress.taken[chunk].count;
        uint32_t expected = pass;
        if (taken.load(std::memory_order_relaxed) != pass ||
            !taken.compare_exchange_strong(expected, pass + 1, std::memory_order_relaxed))
          continue;
        const uint32_t* groups = colouredOrder.data() + chunkFrom[chunk];
        const uint32_t size = chunkFrom[chunk + 1] - chunkFrom[chunk];
        // A colour's groups share no movable body: laneWidth of them at a time, their rows
        // built straight into the chunk's lanes.
        const bool inLanes = laneWidth > 1 && stepApart[step];
        if (pass == 0 && inLanes) {
          warmStartLanes(chunkLanes[chunk]);
        } else if (pass == 0) {
          for (uint32_t g = 0; g < size; ++g) warmStartGroup(groups[g]);
        } else if (inLanes) {
          sweepLanes(chunkLanes[chunk]);
          if (pass == static_cast<uint32_t>(sweeps)) storeLanes(chunkLanes[chunk]);
        } else {
          sweepGroups(groups, size, stepApart[step]);
        }
        // The last chunk of the step wakes whoever sleeps on it.
        const uint32_t done = progress.done.fetch_add(1) + 1;
        if (done == before + stepChunk[step + 1] && progress.sleepers.load() > 0)
          progress.done.notify_all();
      }
    }
  // Then the small islands, each warm-started and swept through by one thread.
  for (;;) {
    const uint32_t chunk = progress.nextIslands.fetch_add(1, std::memory_order_relaxed);
    if (chunk + 1 >= islandChunks.size()) break;
    if (laneWidth > 1) {
      sweepIslandsInLanes(islandChunks[chunk], islandChunks[chunk + 1]);
      continue;
    }
    // Two islands at a time, their k-th groups side by side: a stack's pairs share bodies one
    // with the next, so its rows alone are one long chain of waits.
    for (uint32_t i = islandChunks[chunk]; i < islandChunks[chunk + 1]; i += 2) {
      const uint32_t* x = inOrder.data() + inOrderStart[i];
      const uint32_t xCount = inOrderStart[i + 1] - inOrderStart[i];
      const bool two = i + 1 < islandChunks[chunk + 1];
      const uint32_t* y = two ? inOrder.data() + inOrderStart[i + 1] : x;
      const uint32_t yCount = two ? inOrderStart[i + 2] - inOrderStart[i + 1] : 0;
      for (uint32_t g = 0; g < xCount; ++g) warmStartGroup(x[g]);
      for (uint32_t g = 0; g < yCount; ++g) warmStartGroup(y[g]);
      for (int pass = 0; pass < sweeps; ++pass) {
        if (two)
          sweepSideBySide(x, xCount, y, yCount);
        else
          sweepGroups(x, xCount, false);
      }
    }
  }
}

void StableSolver::warmStartGroup(uint32_t group) {
  // The impulses the rows start from.
  const uint32_t jointGroupCount = static_cast<uint32_t>(jointGroups.size());
  if (group < jointGroupCount) {
    const JointGroup& g = jointGroups[group];
    const uint32_t* list = jointIslands.JointOrder().data() + g.begin;
    if (g.block >= 0) factorJoints(list, g.end - g.begin, blocks[g.block]);
    for (uint32_t j = 0; j < g.end - g.begin; ++j) {
      const JointRow& r = jointRows[list[j]];
      applyJointImpulse(r, r.impulse, solverBodies);
    }
    return;
  }
  const uint32_t pair = group - jointGroupCount;
  SolverBody& a = solverBodies[runs[pair].a];
  SolverBody& b = solverBodies[runs[pair].b];
  Vector vA = linearOf(a), wA = angularOf(a), vB = linearOf(b), wB = angularOf(b);
  for (uint32_t k = pairs[pair].begin; k < pairs[pair].end; ++k) {
    const ContactRows& c = contactRows[k];
    const Vector p = c.normal * c.n + c.friction1 * c.t1 + c.friction2 * c.t2;
    vA -= a.invMass * p;
    wA -= c.normal * c.iAn + c.friction1 * c.iAt1 + c.friction2 * c.iAt2 + c.twist * c.iAtw;
    vB += b.invMass * p;
    wB += c.normal * c.iBn + c.friction1 * c.iBt1 + c.friction2 * c.iBt2 + c.twist * c.iBtw;
  }
  if (a.movable) setLinear(a, vA), setAngular(a, wA);
  if (b.movable) setLinear(b, vB), setAngular(b, wB);
}

// Kept inline in the sweep: the lane's velocities then stay in registers.
[[gnu::always_inline]] inline void StableSolver::solveContact(ContactRows& c, float mA, float mB,
                                                              Vector& vA, Vector& vB, Vector& wA,
                                                              Vector& wB, Correction& cA,
                                                              Correction& cB) {
  // Twist: J = [0, -n, 0, n], |lambda| <= mu * radius * normal impulse.
  {
    const float value = Dot(c.n, wB) - Dot(c.n, wA);
    const float limit = c.mu * kTwistRadius * c.normal;
    const float old = c.twist;
    c.twist = std::clamp(old - c.massTw * value, -limit, limit);
    const float applied = c.twist - old;
    wA -= applied * c.iAtw;
    wB += applied * c.iBtw;
  }

  // Friction along t1 and t2, J = [-t, -(rA x t), t, rB x t], both from the same
  // velocities; the pair is held inside the circle |lambda| <= mu * normal impulse.
  {
    const Vector dv = vB - vA;
    const float value1 = Dot(c.t1, dv) + Dot(c.rBt1, wB) - Dot(c.rAt1, wA);
    const float value2 = Dot(c.t2, dv) + Dot(c.rBt2, wB) - Dot(c.rAt2, wA);
    const float old1 = c.friction1, old2 = c.friction2;
    float f1 = old1 - c.massT1 * value1, f2 = old2 - c.massT2 * value2;
    const float limit = c.mu * c.normal;
    const float squared = f1 * f1 + f2 * f2;
    if (squared > limit * limit) {
      const float scale = limit / std::sqrt(squared);
      f1 *= scale, f2 *= scale;
    }
    c.friction1 = f1, c.friction2 = f2;
    const float d1 = f1 - old1, d2 = f2 - old2;
    const Vector p = d1 * c.t1 + d2 * c.t2;
    vA -= mA * p;
    vB += mB * p;
    wA -= d1 * c.iAt1 + d2 * c.iAt2;
    wB += d1 * c.iBt1 + d2 * c.iBt2;
  }

  // Normal: J = [-n, -(rA x n), n, rB x n], lambda >= 0; the bodies' points stop approaching
  // (or, out of a deep overlap, part at the target speed).
  {
    const float value = Dot(c.n, vB - vA) + Dot(c.rBn, wB) - Dot(c.rAn, wA);
    const float old = c.normal;
    c.normal = std::max(old + c.massN * (c.target - value), 0.0f);
    const float applied = c.normal - old;
    vA -= (applied * mA) * c.n;
    vB += (applied * mB) * c.n;
    wA -= applied * c.iAn;
    wB += applied * c.iBn;
  }

  // The overlap's correction: the same row on the correction velocities, aiming at its
  // target speed; it starts from zero in every step.
  {
    const float value = Dot(c.n, cB.v - cA.v) + Dot(c.rBn, cB.w) - Dot(c.rAn, cA.w);
    const float old = c.correction;
    c.correction = std::max(old + c.massN * (c.correctionTarget - value), 0.0f);
    const float applied = c.correction - old;
    cA.v -= (applied * mA) * c.n;
    cB.v += (applied * mB) * c.n;
    cA.w -= applied * c.iAn;
    cB.w += applied * c.iBn;
  }
  ENGINE_ASSERT(std::isfinite(c.normal + c.friction1 + c.friction2 + c.twist + c.correction),
                "a contact impulse after its sweep");
}

void StableSolver::sweepGroups(const uint32_t* groups, uint32_t count, bool apart) {
  const uint32_t jointGroupCount = static_cast<uint32_t>(jointGroups.size());
  for (uint32_t i = 0; i < count;) {
    if (groups[i] < jointGroupCount) {
      sweepJointGroup(jointGroups[groups[i]]);
      ++i;
      continue;
    }
    // Two pairs that share no movable body (any two of a colour) are swept side by side, the
    // two chains of rows not waiting on each other, with the result of one after the other.
    bool two = i + 1 < count && groups[i + 1] >= jointGroupCount;
    const uint32_t first = groups[i] - jointGroupCount;
    const uint32_t second = two ? groups[i + 1] - jointGroupCount : first;
    if (two && !apart)
      for (unsigned x : {runs[first].a, runs[first].b})
        for (unsigned y : {runs[second].a, runs[second].b})
          if (x == y && movable[x]) two = false;
    i += two ? 2 : 1;
    sweepPairs(first, second, two);
  }
}

void StableSolver::sweepPairs(uint32_t first, uint32_t second, bool two) {
  const Range& p = pairs[first];
  const Range& q = pairs[second];
  SolverBody& a = solverBodies[runs[first].a];
  SolverBody& b = solverBodies[runs[first].b];
  SolverBody& c = solverBodies[runs[second].a];
  SolverBody& d = solverBodies[runs[second].b];
  Vector vA = linearOf(a), vB = linearOf(b), wA = angularOf(a), wB = angularOf(b);
  Vector vC = linearOf(c), vD = linearOf(d), wC = angularOf(c), wD = angularOf(d);
  const unsigned ia = runs[first].a, ib = runs[first].b;
  const unsigned ic = runs[second].a, id = runs[second].b;
  Correction cA = correction[ia], cB = correction[ib], cC = correction[ic], cD = correction[id];
  const uint32_t length = std::max(p.end - p.begin, two ? q.end - q.begin : 0u);
  for (uint32_t k = 0; k < length; ++k) {
    if (p.begin + k < p.end)
      solveContact(contactRows[p.begin + k], a.invMass, b.invMass, vA, vB, wA, wB, cA, cB);
    if (two && q.begin + k < q.end)
      solveContact(contactRows[q.begin + k], c.invMass, d.invMass, vC, vD, wC, wD, cC, cD);
  }
  if (a.movable) setLinear(a, vA), setAngular(a, wA), correction[ia] = cA;
  if (b.movable) setLinear(b, vB), setAngular(b, wB), correction[ib] = cB;
  if (two) {
    if (c.movable) setLinear(c, vC), setAngular(c, wC), correction[ic] = cC;
    if (d.movable) setLinear(d, vD), setAngular(d, wD), correction[id] = cD;
  }
}

void StableSolver::sweepSideBySide(const uint32_t* x, uint32_t xCount, const uint32_t* y,
                                   uint32_t yCount) {
  const uint32_t jointGroupCount = static_cast<uint32_t>(jointGroups.size());
  for (uint32_t k = 0; k < std::max(xCount, yCount); ++k) {
    const bool inX = k < xCount, inY = k < yCount;
    if (inX && inY && x[k] >= jointGroupCount && y[k] >= jointGroupCount) {
      sweepPairs(x[k] - jointGroupCount, y[k] - jointGroupCount, true);
      continue;
    }
    if (inX) sweepGroups(x + k, 1, true);
    if (inY) sweepGroups(y + k, 1, true);
  }
}

void StableSolver::sweepJointGroup(const JointGroup& group) {
  const uint32_t* list = jointIslands.JointOrder().data() + group.begin;
  // A chain of bodies of very different masses (a heavy bob under a light link) takes
  // hundreds of sweeps row by row, but one solve of its rows' coupled system.
  if (group.block >= 0) {
    solveJoints(list, blocks[group.block]);
    return;
  }
  for (uint32_t j = 0; j < group.end - group.begin; ++j) {
    JointRow& r = jointRows[list[j]];
    SolverBody& a = solverBodies[r.bodyA];
    SolverBody& b = solverBodies[r.bodyB];
    const float value = Dot(r.j.linA, linearOf(a)) + Dot(r.j.angA, angularOf(a)) +
                        Dot(r.j.linB, linearOf(b)) + Dot(r.j.angB, angularOf(b));
    // new total = clamp(old + delta); applied = new - old.
    const float old = r.impulse;
    r.impulse = std::clamp(old + r.mass * (r.target - value), r.lower, r.upper);
    ENGINE_ASSERT(std::isfinite(r.impulse), "a joint impulse after its sweep");
    applyJointImpulse(r, r.impulse - old, solverBodies);
  }
}

namespace {
// The part of row i's value that row j's impulse changes: J_i M^-1 J_j^T, summed over the
// bodies the two rows share.
double coupling(const StableSolver::JointRow& i, const StableSolver::JointRow& j) {
  double k = 0;
  const auto add = [&](unsigned bi, const Vector& lin, const Vector& ang, unsigned bj,
                       const Vector& mLin, const Vector& mAng) {
    if (bi == bj) k += double(Dot(lin, mLin)) + double(Dot(ang, mAng));
  };
  add(i.bodyA, i.j.linA, i.j.angA, j.bodyA, j.m.linA, j.m.angA);
  add(i.bodyA, i.j.linA, i.j.angA, j.bodyB, j.m.linB, j.m.angB);
  add(i.bodyB, i.j.linB, i.j.angB, j.bodyA, j.m.linA, j.m.angA);
  add(i.bodyB, i.j.linB, i.j.angB, j.bodyB, j.m.linB, j.m.angB);
  return k;
}
}  // namespace

void StableSolver::factorJoints(const uint32_t* list, uint32_t count, JointBlock& block) const {
  // K = L L^T by Cholesky. A row that moves nothing, or that other rows already fix (two
  // joints holding the same points), gets a zero column: its impulse is left as it is. The
  // diagonal is raised by a thousandth: rows that are nearly a sum of others (two joints on one
  // seam fix five freedoms with six rows) would otherwise get pivots of rounding noise, and
  // impulses that blow the chain apart.
  const size_t n = count;
  block.n = n;
  block.l.assign(n * n, 0.0);
  block.used.assign(n, 0);
  std::vector<double>& l = block.l;
  for (size_t c = 0; c < n; ++c) {
    const JointRow& rc = jointRows[list[c]];
    const double diagonal = coupling(rc, rc);
    double d = diagonal * (1 + 1e-3);
    for (size_t k = 0; k < c; ++k) d -= l[c * n + k] * l[c * n + k];
    if (!(diagonal > 0) || !(d > 1e-6 * diagonal)) continue;
    block.used[c] = 1;
    const double root = std::sqrt(d);
    l[c * n + c] = root;
    for (size_t r = c + 1; r < n; ++r) {
      double x = coupling(jointRows[list[r]], rc);
      for (size_t k = 0; k < c; ++k) x -= l[r * n + k] * l[c * n + k];
      l[r * n + c] = x / root;
    }
  }
}

void StableSolver::solveJoints(const uint32_t* list, JointBlock& block) {
  // K delta = target - J v for all rows at once, then every row's impulse and velocity change.
  const size_t n = block.n;
  const std::vector<double>& l = block.l;
  std::vector<double>& x = block.x;
  x.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const JointRow& r = jointRows[list[i]];
    const SolverBody& a = solverBodies[r.bodyA];
    const SolverBody& b = solverBodies[r.bodyB];
    const float value = Dot(r.j.linA, linearOf(a)) + Dot(r.j.angA, angularOf(a)) +
                        Dot(r.j.linB, linearOf(b)) + Dot(r.j.angB, angularOf(b));
    double y = double(r.target) - double(value);
    for (size_t k = 0; k < i; ++k) y -= l[i * n + k] * x[k];
    x[i] = block.used[i] ? y / l[i * n + i] : 0.0;
  }
  for (size_t i = n; i-- > 0;) {
    double y = x[i];
    for (size_t k = i + 1; k < n; ++k) y -= l[k * n + i] * x[k];
    x[i] = block.used[i] ? y / l[i * n + i] : 0.0;
  }
  for (size_t i = 0; i < n; ++i) {
    if (!block.used[i]) continue;
    JointRow& r = jointRows[list[i]];
    const float applied = static_cast<float>(x[i]);
    r.impulse += applied;
    ENGINE_ASSERT(std::isfinite(r.impulse), "a chain's joint impulse after its solve");
    applyJointImpulse(r, applied, solverBodies);
  }
}

void StableSolver::remember(size_t k) {
  const ContactRows& c = contactRows[k];
  ContactImpulse impulse;
  impulse.normal = c.normal;
  impulse.friction = c.friction1 * c.t1 + c.friction2 * c.t2;
  impulse.twist = c.twist;
  cache.StoreAt(k, c.bodyA, c.bodyB, c.localA, c.localB, impulse);
}
