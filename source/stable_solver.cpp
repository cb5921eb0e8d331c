// Sequential impulses with warm starting: row building, the sweeps and the integration of the
// stable solver.
#include "stable_solver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "job_pool.h"
#include "phased_loop.h"
namespace {
Vector mul(const Vector& r0, const Vector& r1, const Vector& r2, const Vector& x) {
  return {Dot(r0, x), Dot(r1, x), Dot(r2, x), 0};
}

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
}  // namespace

void StableSolver::SetSweeps(int count) { sweeps = std::clamp(count, 1, kMaxSweeps); }

void StableSolver::Reset() {
  cache.Clear();
  jointImpulses.clear();
  contactRows.clear();
  jointRows.clear();
}

void StableSolver::Step(std::vector<RigidBody>& bodies, const BodyDirectory& directory,
                        const std::vector<Contact>& contacts,
                        const std::vector<std::unique_ptr<Constraint>>& constraints, float dt,
                        const char* groundName, StageLog* stages) {
  const unsigned ground = directory.Find(groundName);
  const size_t n = bodies.size();
  vel.resize(n);
  invMass.resize(n);
  invInertia.resize(n);
  movable.resize(n);
  const size_t bodyChunks = (n + kBodyGrain - 1) / kBodyGrain;
  const size_t runChunks = (contacts.size() + kRunGrain - 1) / kRunGrain;
  if (chunkRuns.size() < runChunks) chunkRuns.resize(runChunks);
  const auto bodyEnd = [&](size_t chunk) { return std::min(n, (chunk + 1) * kBodyGrain); };

  // Four phases in one loop of the pool: the bodies loaded and the contact list cut into its
  // pairs' runs; the rows built (here, or by their islands when no island is large); the
  // islands swept; the bodies moved and the rows handed to the cache. Between them, on one
  // thread: the runs put in order, the joints' rows and the islands; the matching when it must
  // go in order; the check that the islands' bits are those of one sweep in order; the cache's
  // next memory made current.
  std::array<size_t, 4> counts = {bodyChunks + runChunks, 0, 0, 0};
  auto item = [&](size_t phase, size_t i) {
    if (phase == 0) {
      if (i < bodyChunks) {
        loadBodies(bodies, ground, dt, i * kBodyGrain, bodyEnd(i));
      } else {
        i -= bodyChunks;
        findRuns(directory, contacts, i * kRunGrain, std::min(contacts.size(), (i + 1) * kRunGrain),
                 chunkRuns[i]);
      }
    } else if (phase == 1) {
      const size_t end = std::min(pairs.size(), (i + 1) * kPairGrain);
      bool ok = true;
      for (size_t k = i * kPairGrain; k < end; ++k)
        ok = buildPair(bodies, contacts, static_cast<uint32_t>(k), dt, !matchInOrder) && ok;
      buildFinite[i] = ok;
    } else if (phase == 2) {
      solveIslandTask(i, bodies, contacts, dt);
    } else if (i < bodyChunks) {
      const float half = 0.5f * dt;
      for (size_t k = i * kBodyGrain; k < bodyEnd(i); ++k) {
        RigidBody& body = bodies[k];
        body.linearVelocity = vel[k].v;
        body.angularVelocity = vel[k].w;
        body.position += dt * vel[k].v;
        const Quaternion spin(0, half * vel[k].w);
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
      planSolve();
      counts[1] = buildInIslands ? 0 : (pairs.size() + kPairGrain - 1) / kPairGrain;
      counts[2] = apart ? islands.Islands().size() : 0;
    } else if (phase == 1) {
      if (matchInOrder)
        for (size_t k = 0; k < runs.size(); ++k)
          for (uint32_t i = pairs[k].begin; i < pairs[k].end; ++i)
            matchContact(runs[k].cached, contactRows[i]);
      if (stages) stages->Begin(Stage::kSolve);
    } else if (phase == 2) {
      // Islands that built their rows hand them to the cache too, while they are at hand.
      const bool stored = finishSolve() && buildInIslands;
      counts[3] = bodyChunks + (stored ? 0 : (contactRows.size() + kStoreGrain - 1) / kStoreGrain);
      if (stages) stages->Begin(Stage::kIntegrate);
    } else {
      cache.Commit();
      for (const JointRow& r : jointRows) jointImpulses[r.constraint][r.row] = r.impulse;
    }
  };
  RunPhases(JobPool::Shared(), counts, item, after);
}

void StableSolver::mergeRuns(size_t runChunks) {
  // The runs in order. A pair of the cache met by two runs has its contacts matched in the
  // list's order, all pairs one by one.
  runs.clear();
  pairs.clear();
  pairBodies.clear();
  cacheSeen.assign(cache.PairCount(), 0);
  matchInOrder = false;
  uint32_t rowCount = 0;
  for (size_t c = 0; c < runChunks; ++c)
    for (const PairRun& run : chunkRuns[c]) {
      runs.push_back(run);
      pairs.push_back({rowCount, rowCount + run.count});
      pairBodies.push_back({run.a, run.b});
      rowCount += run.count;
      if (run.cached != ContactCache::kNoPair) {
        uint8_t& seen = cacheSeen[static_cast<uint32_t>(run.cached)];
        matchInOrder = matchInOrder || seen;
        seen = 1;
      }
    }
  contactRows.resize(rowCount);
}

void StableSolver::loadBodies(const std::vector<RigidBody>& bodies, unsigned ground, float dt,
                              size_t begin, size_t end) {
  for (size_t k = begin; k < end; ++k) {
    const RigidBody& body = bodies[k];
    const Matrix& i = body.inverseInertiaWorld;
    // Velocities with this step's forces in them: the rows then cancel what they must.
    vel[k].v = body.linearVelocity + (body.inverseMass * dt) * body.force;
    vel[k].w = body.angularVelocity + dt * (i * body.torque);
    vel[k].w.w = 0;
    const bool fixed = k == ground;
    invMass[k] = fixed ? 0.0f : body.inverseMass;
    Mat3& m = invInertia[k];
    if (fixed) {
      m = Mat3();
    } else {
      m.r0 = {i(0, 0), i(0, 1), i(0, 2), 0};
      m.r1 = {i(1, 0), i(1, 1), i(1, 2), 0};
      m.r2 = {i(2, 0), i(2, 1), i(2, 2), 0};
    }
    const Vector zero;
    movable[k] = invMass[k] != 0 || !(m.r0 == zero && m.r1 == zero && m.r2 == zero);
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
  const Mat3& iA = invInertia[a];
  const Mat3& iB = invInertia[b];
  const float mA = invMass[a], mB = invMass[b];

  // Every field is set here or by the match: the row needs no clearing first.
  c.normal = c.friction1 = c.friction2 = c.twist = 0;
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
  c.iAn = mul(iA.r0, iA.r1, iA.r2, c.rAn), c.iBn = mul(iB.r0, iB.r1, iB.r2, c.rBn);
  c.iAt1 = mul(iA.r0, iA.r1, iA.r2, c.rAt1), c.iBt1 = mul(iB.r0, iB.r1, iB.r2, c.rBt1);
  c.iAt2 = mul(iA.r0, iA.r1, iA.r2, c.rAt2), c.iBt2 = mul(iB.r0, iB.r1, iB.r2, c.rBt2);
  // Twist row: J = [0, -n, 0, n].
  c.iAtw = mul(iA.r0, iA.r1, iA.r2, c.n), c.iBtw = mul(iB.r0, iB.r1, iB.r2, c.n);
  c.massN = inverseOrZero(mA + mB + Dot(c.rAn, c.iAn) + Dot(c.rBn, c.iBn));
  c.massT1 = inverseOrZero(mA + mB + Dot(c.rAt1, c.iAt1) + Dot(c.rBt1, c.iBt1));
  c.massT2 = inverseOrZero(mA + mB + Dot(c.rAt2, c.iAt2) + Dot(c.rBt2, c.iBt2));
  c.massTw = inverseOrZero(Dot(c.n, c.iAtw) + Dot(c.n, c.iBtw));
  // Only the overlap beyond the slop is closed, a share per step and never faster than a
  // limit: a full push from a deep contact throws the bodies on it apart.
  c.target =
      std::min(kContactBias / dt * std::max(contact.depth - kContactSlop, 0.0f), kMaxPushSpeed);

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
    const unsigned a = directory.Find(joint.objA), b = directory.Find(joint.objB);
    // A joint whose object has no body (yet) has nothing to hold this step.
    if (a == BodyDirectory::kNone || b == BodyDirectory::kNone) continue;
    const ConstraintRows rows = joint.solve(bodies[a], bodies[b]);
    std::vector<float>& last = jointImpulses[k];
    if (last.size() != rows.Size()) last.assign(rows.Size(), 0.0f);
    const Mat3& iA = invInertia[a];
    const Mat3& iB = invInertia[b];
    for (size_t i = 0; i < rows.Size(); ++i) {
      JointRow& r = jointRows.emplace_back();
      r.bodyA = a;
      r.bodyB = b;
      r.j = rows.rows[i];
      r.m.linA = invMass[a] * r.j.linA;
      r.m.angA = mul(iA.r0, iA.r1, iA.r2, r.j.angA);
      r.m.linB = invMass[b] * r.j.linB;
      r.m.angB = mul(iB.r0, iB.r1, iB.r2, r.j.angB);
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

namespace {
// A row's share of a body no row moves is +0 or -0: adding it leaves every value as it is but
// -0, which it may turn into +0.
bool keepsUnderZeros(const Vector& x) {
  for (int i = 0; i < 4; ++i)
    if (x[i] == 0 && std::signbit(x[i])) return false;
  return true;
}

bool finite(const Vector& x) {
  return std::isfinite(x.x) && std::isfinite(x.y) && std::isfinite(x.z) && std::isfinite(x.w);
}

bool finiteImpulses(const StableSolver::ContactRows& c) {
  return std::isfinite(c.normal) && std::isfinite(c.friction1) && std::isfinite(c.friction2) &&
         std::isfinite(c.twist);
}
}  // namespace

void StableSolver::planSolve() {
  jointBodies.clear();
  for (const JointRow& r : jointRows) jointBodies.push_back({r.bodyA, r.bodyB});
  lanes.resize(pairs.size());
  cache.StoreCount(contactRows.size());
  buildFinite.assign((pairs.size() + kPairGrain - 1) / kPairGrain, 1);
  // Islands apart give the bits of one sweep through all rows while the bodies no row moves
  // keep their velocities, and while every value stays finite (0 times infinity is not 0);
  // otherwise all rows are swept in their order, as one island.
  apart = sideBySide && !matchInOrder;
  for (size_t k = 0; k < vel.size() && apart; ++k)
    if (!finite(vel[k].v) || !finite(vel[k].w) ||
        (!movable[k] && !(keepsUnderZeros(vel[k].v) && keepsUnderZeros(vel[k].w))))
      apart = false;
  buildInIslands = false;
  if (!apart) return;

  islands.Group(movable, pairBodies, jointBodies);
  startVel = vel;
  startContacts.resize(contactRows.size());
  startJoints.resize(jointRows.size());
  bool ok = true;
  for (size_t j = 0; j < jointRows.size(); ++j) {
    startJoints[j] = jointRows[j].impulse;
    ok = ok && std::isfinite(startJoints[j]);
  }
  islandFinite.assign(islands.Islands().size(), ok);
  // Small islands build their own rows, which are then at hand for the sweeps; a large one
  // would build its rows alone while the other threads wait.
  buildInIslands = true;
  if (!islands.Islands().empty()) {
    const auto& largest = islands.Islands()[islands.BySize()[0]];
    buildInIslands = (largest.pairEnd - largest.pairBegin) * kLargeIsland <= pairs.size();
  }
}

bool StableSolver::buildPair(const std::vector<RigidBody>& bodies,
                             const std::vector<Contact>& contacts, uint32_t pair, float dt,
                             bool match) {
  const PairRun& run = runs[pair];
  bool ok = true;
  for (uint32_t i = 0; i < run.count; ++i) {
    const uint32_t k = pairs[pair].begin + i;
    ContactRows& c = contactRows[k];
    addContact(bodies, contacts[run.begin + run.kept[i]], run.a, run.b, dt, c);
    if (match) matchContact(run.cached, c);
    // What the islands start from, should they have to start again in order.
    if (apart) {
      startContacts[k] = {c.normal, c.friction1, c.friction2, c.twist};
      ok = ok && finiteImpulses(c);
    }
  }
  return ok;
}

void StableSolver::solveIslandTask(size_t task, const std::vector<RigidBody>& bodies,
                                   const std::vector<Contact>& contacts, float dt) {
  // The largest islands first: they are the last to end.
  const uint32_t index = islands.BySize()[task];
  const RowIslands::Island& island = islands.Islands()[index];
  const uint32_t* pairList = islands.PairOrder().data() + island.pairBegin;
  const uint32_t pairCount = island.pairEnd - island.pairBegin;
  const uint32_t* jointList = islands.JointOrder().data() + island.jointBegin;
  const uint32_t jointCount = island.jointEnd - island.jointBegin;
  bool ok = islandFinite[index];
  if (buildInIslands)
    for (uint32_t p = 0; p < pairCount; ++p)
      ok = buildPair(bodies, contacts, pairList[p], dt, true) && ok;
  solveIsland(pairList, pairCount, jointList, jointCount, lanes.data() + island.pairBegin, false);
  for (uint32_t p = 0; p < pairCount; ++p) {
    const Range& range = pairs[pairList[p]];
    for (uint32_t k = range.begin; k < range.end; ++k) {
      ok = ok && finiteImpulses(contactRows[k]);
      if (buildInIslands) remember(k);
    }
  }
  for (uint32_t j = 0; j < jointCount; ++j)
    ok = ok && std::isfinite(jointRows[jointList[j]].impulse);
  islandFinite[index] = ok;
}

bool StableSolver::finishSolve() {
  if (apart) {
    bool ok = true;
    for (uint8_t f : islandFinite) ok = ok && f;
    for (uint8_t f : buildFinite) ok = ok && f;
    for (size_t k = 0; k < vel.size(); ++k) ok = ok && finite(vel[k].v) && finite(vel[k].w);
    if (ok) return true;
    // Something went infinite: start again, all rows in one island.
    vel = startVel;
    for (size_t k = 0; k < contactRows.size(); ++k) {
      ContactRows& c = contactRows[k];
      const StartImpulses& s = startContacts[k];
      c.normal = s.normal, c.friction1 = s.friction1, c.friction2 = s.friction2, c.twist = s.twist;
    }
    for (size_t j = 0; j < jointRows.size(); ++j) jointRows[j].impulse = startJoints[j];
  }
  everyPair.resize(pairs.size());
  std::iota(everyPair.begin(), everyPair.end(), 0u);
  everyJoint.resize(jointRows.size());
  std::iota(everyJoint.begin(), everyJoint.end(), 0u);
  solveIsland(everyPair.data(), static_cast<uint32_t>(pairs.size()), everyJoint.data(),
              static_cast<uint32_t>(jointRows.size()), lanes.data(), true);
  return false;
}

// Kept inline in the sweep: the lane's velocities then stay in registers.
[[gnu::always_inline]] inline void StableSolver::solveContact(ContactRows& c, float mA, float mB,
                                                              Vector& vA, Vector& vB, Vector& wA,
                                                              Vector& wB) {
  // Twist: J = [0, -n, 0, n], |lambda| <= mu * radius * normal impulse.
  {
    const float value = Dot(c.n, wB) - Dot(c.n, wA);
    const float limit = kFrictionMu * kTwistRadius * c.normal;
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
    const float limit = kFrictionMu * c.normal;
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

  // Normal: J = [-n, -(rA x n), n, rB x n], lambda >= 0; it aims at the target speed.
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
}

void StableSolver::solveIsland(const uint32_t* pairList, uint32_t pairCount,
                               const uint32_t* jointList, uint32_t jointCount, Lane* laneSpace,
                               bool writeFixed) {
  // Neighbours in the list that share no movable body make a lane; an immovable body's
  // velocity never changes, so two lanes may both hold it.
  uint32_t laneCount = 0;
  for (uint32_t i = 0; i < pairCount;) {
    bool twoApart = i + 1 < pairCount;
    if (twoApart) {
      const ContactRows& p = contactRows[pairs[pairList[i]].begin];
      const ContactRows& q = contactRows[pairs[pairList[i + 1]].begin];
      for (unsigned x : {p.bodyA, p.bodyB})
        for (unsigned y : {q.bodyA, q.bodyB})
          if (x == y && movable[x]) twoApart = false;
    }
    laneSpace[laneCount++] = {pairList[i], twoApart ? pairList[i + 1] : kNoPair};
    i += twoApart ? 2 : 1;
  }
  const auto written = [&](unsigned k) { return writeFixed || movable[k]; };

  // Warm start: the impulses the rows start from, joints first.
  for (uint32_t j = 0; j < jointCount; ++j) {
    const JointRow& r = jointRows[jointList[j]];
    if (written(r.bodyA)) {
      vel[r.bodyA].v += r.impulse * r.m.linA;
      vel[r.bodyA].w += r.impulse * r.m.angA;
    }
    if (written(r.bodyB)) {
      vel[r.bodyB].v += r.impulse * r.m.linB;
      vel[r.bodyB].w += r.impulse * r.m.angB;
    }
  }
  for (uint32_t i = 0; i < pairCount; ++i) {
    const Range& range = pairs[pairList[i]];
    for (uint32_t k = range.begin; k < range.end; ++k) {
      const ContactRows& c = contactRows[k];
      const unsigned a = c.bodyA, b = c.bodyB;
      const Vector p = c.normal * c.n + c.friction1 * c.t1 + c.friction2 * c.t2;
      if (written(a)) {
        vel[a].v -= invMass[a] * p;
        vel[a].w -=
            c.normal * c.iAn + c.friction1 * c.iAt1 + c.friction2 * c.iAt2 + c.twist * c.iAtw;
      }
      if (written(b)) {
        vel[b].v += invMass[b] * p;
        vel[b].w +=
            c.normal * c.iBn + c.friction1 * c.iBt1 + c.friction2 * c.iBt2 + c.twist * c.iBtw;
      }
    }
  }

  // The island's joints are solved together in each sweep when they are few enough: a chain
  // of bodies of very different masses (a heavy bob under a light link) takes hundreds of
  // sweeps row by row, but one solve of its rows' coupled system.
  JointBlock block;
  const bool together = jointCount > 1 && jointCount <= kMaxJointBlock;
  if (together) factorJoints(jointList, jointCount, block);

  for (int s = 0; s < sweeps; ++s) {
    if (together) {
      solveJoints(jointList, block, written);
    } else {
      for (uint32_t j = 0; j < jointCount; ++j) {
        JointRow& r = jointRows[jointList[j]];
        const unsigned a = r.bodyA, b = r.bodyB;
        const float value = Dot(r.j.linA, vel[a].v) + Dot(r.j.angA, vel[a].w) +
                            Dot(r.j.linB, vel[b].v) + Dot(r.j.angB, vel[b].w);
        // new total = clamp(old + delta); applied = new - old.
        const float old = r.impulse;
        r.impulse = std::clamp(old + r.mass * (r.target - value), r.lower, r.upper);
        const float applied = r.impulse - old;
        if (written(a)) {
          vel[a].v += applied * r.m.linA;
          vel[a].w += applied * r.m.angA;
        }
        if (written(b)) {
          vel[b].v += applied * r.m.linB;
          vel[b].w += applied * r.m.angB;
        }
      }
    }

    // Lanes of two pairs that share no movable body are swept side by side: the two chains of
    // rows do not wait on each other, and the result is that of sweeping one after the other.
    for (uint32_t l = 0; l < laneCount; ++l) {
      const Lane& lane = laneSpace[l];
      const Range& p = pairs[lane.first];
      const Range& q = pairs[lane.second == kNoPair ? lane.first : lane.second];
      const bool two = lane.second != kNoPair;
      const unsigned a = contactRows[p.begin].bodyA, b = contactRows[p.begin].bodyB;
      const unsigned c = contactRows[q.begin].bodyA, d = contactRows[q.begin].bodyB;
      Vector vA = vel[a].v, vB = vel[b].v, wA = vel[a].w, wB = vel[b].w;
      Vector vC = vel[c].v, vD = vel[d].v, wC = vel[c].w, wD = vel[d].w;
      const uint32_t length = std::max(p.end - p.begin, two ? q.end - q.begin : 0u);
      for (uint32_t k = 0; k < length; ++k) {
        if (p.begin + k < p.end)
          solveContact(contactRows[p.begin + k], invMass[a], invMass[b], vA, vB, wA, wB);
        if (two && q.begin + k < q.end)
          solveContact(contactRows[q.begin + k], invMass[c], invMass[d], vC, vD, wC, wD);
      }
      if (written(a)) vel[a].v = vA, vel[a].w = wA;
      if (written(b)) vel[b].v = vB, vel[b].w = wB;
      if (two) {
        if (written(c)) vel[c].v = vC, vel[c].w = wC;
        if (written(d)) vel[d].v = vD, vel[d].w = wD;
      }
    }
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

void StableSolver::factorJoints(const uint32_t* jointList, uint32_t count,
                                JointBlock& block) const {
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
    const JointRow& rc = jointRows[jointList[c]];
    const double diagonal = coupling(rc, rc);
    double d = diagonal * (1 + 1e-3);
    for (size_t k = 0; k < c; ++k) d -= l[c * n + k] * l[c * n + k];
    if (!(diagonal > 0) || !(d > 1e-6 * diagonal)) continue;
    block.used[c] = 1;
    const double root = std::sqrt(d);
    l[c * n + c] = root;
    for (size_t r = c + 1; r < n; ++r) {
      double x = coupling(jointRows[jointList[r]], rc);
      for (size_t k = 0; k < c; ++k) x -= l[r * n + k] * l[c * n + k];
      l[r * n + c] = x / root;
    }
  }
}

template <class Written>
void StableSolver::solveJoints(const uint32_t* jointList, JointBlock& block,
                               const Written& written) {
  // K delta = target - J v for all rows at once, then every row's impulse and velocity change.
  const size_t n = block.n;
  const std::vector<double>& l = block.l;
  std::vector<double>& x = block.x;
  x.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const JointRow& r = jointRows[jointList[i]];
    const unsigned a = r.bodyA, b = r.bodyB;
    const float value = Dot(r.j.linA, vel[a].v) + Dot(r.j.angA, vel[a].w) +
                        Dot(r.j.linB, vel[b].v) + Dot(r.j.angB, vel[b].w);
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
    JointRow& r = jointRows[jointList[i]];
    const float applied = static_cast<float>(x[i]);
    r.impulse += applied;
    if (written(r.bodyA)) {
      vel[r.bodyA].v += applied * r.m.linA;
      vel[r.bodyA].w += applied * r.m.angA;
    }
    if (written(r.bodyB)) {
      vel[r.bodyB].v += applied * r.m.linB;
      vel[r.bodyB].w += applied * r.m.angB;
    }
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
