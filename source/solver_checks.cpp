// The state checks of both solvers and of the pieces they plan with (the contact cache, the
// islands and colours of rows): each names the first thing found broken, or nothing. The
// steps assert them at their stage boundaries where asserts are compiled in; tests call them
// after every step.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "constraints.h"
#include "contact_cache.h"
#include "row_colours.h"
#include "row_islands.h"
#include "stable_solver.h"

namespace {
bool finite(const Vector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
// The test is on the squared length, so lengths within about 0.0005 of one pass: 1.0004 squares to
// 1.0008 and passes, 1.0006 squares to 1.0012 and fails. A NaN component fails too, since its
// comparison is false.
bool unit(const Vector& v) { return std::fabs(Dot(v, v) - 1) < 1e-3f; }

// Whether list holds every index below count exactly once.
bool eachOnce(const uint32_t* list, size_t size, size_t count, std::vector<uint8_t>& seen) {
  // With the sizes equal, no repeat and no index out of range, none can be missing, so seen needs
  // no final pass. For count 3 the list 2, 0, 2 stops at the second 2, which stands where 1 should
  // be.
  if (size != count) return false;
  // Resetting here lets a caller pass one scratch vector for lists of different lengths.
  seen.assign(count, 0);
  for (size_t k = 0; k < size; ++k) {
    // The range test comes first because it guards the lookup in seen.
    if (list[k] >= count || seen[list[k]]) return false;
    seen[list[k]] = 1;
  }
  return true;
}
}  // namespace

std::string ContactCache::validate() const {
  // Entries past entryCount may exist and are not looked at. This bound comes first because the
  // loops below index entries up to entryCount.
  if (entryCount > entries.size()) return "the cache counts more entries than it holds";
  for (size_t k = 0; k < ranges.size(); ++k) {
    const Range& r = ranges[k];
    if (r.begin >= r.end || r.end > entryCount) return "a cache range is empty or past the entries";
    // Gaps between ranges are allowed, overlaps are not: 0 to 2 then 3 to 5 passes, 0 to 3 then 2
    // to 5 fails.
    if (k > 0 && ranges[k - 1].end > r.begin) return "the cache ranges are not sorted and disjoint";
    for (uint32_t i = r.begin; i < r.end; ++i)
      if (entries[i].pair != entries[r.begin].pair) return "a cache range holds two pairs";
    const Entry& e = entries[r.begin];
    // The key holds one index in its high 32 bits and the other in its low 32, and the lookup
    // takes them in that order. It must lead back to this very range, so two ranges with the same
    // pair cannot both pass.
    if (FindPair(unsigned(e.pair >> 32), unsigned(e.pair & 0xffffffffu)) != int32_t(k))
      return "a cache pair is not found at its range";
  }
  // This runs over the counted entries rather than over the ranges, so an entry lying in a gap
  // between ranges is checked too.
  for (size_t i = 0; i < entryCount; ++i) {
    const Stored& m = entries[i].impulse;
    if (!std::isfinite(m.normal) || !std::isfinite(m.twist) || !std::isfinite(m.friction[0]) ||
        !std::isfinite(m.friction[1]) || !std::isfinite(m.friction[2]))
      return "a remembered impulse is not finite";
  }
  return {};
}

// The order lists are proved to be permutations first, then cut up by the islands' ranges, and
// last each movable body is tied to the single island whose groups name it.
std::string RowIslands::validate(const std::vector<uint8_t>& movable,
                                 const std::vector<Bodies>& pairs,
                                 const std::vector<Bodies>& joints) const {
  std::vector<uint8_t> seen;
  if (!eachOnce(pairOrder.data(), pairOrder.size(), pairs.size(), seen))
    return "a pair is in no island or in two";
  if (!eachOnce(jointOrder.data(), jointOrder.size(), joints.size(), seen))
    return "a joint row is in no island or in two";
  if (!eachOnce(bySize.data(), bySize.size(), islands.size(), seen))
    return "the islands by size are not each island once";
  // These carry the end of the previous island, where the next must begin. Ranges 0 to 2 and 2 to
  // 5 cover five pairs; 0 to 2 and 3 to 5 fail at the second. An island may have an empty range of
  // pairs or of joints.
  uint32_t pairAt = 0, jointAt = 0;
  std::vector<uint32_t> owner(movable.size(), kNone);
  for (uint32_t i = 0; i < islands.size(); ++i) {
    const Island& s = islands[i];
    if (s.pairBegin != pairAt || s.pairEnd < s.pairBegin || s.jointBegin != jointAt ||
        s.jointEnd < s.jointBegin)
      return "the islands' ranges do not follow one another";
    pairAt = s.pairEnd;
    jointAt = s.jointEnd;
    // Marks the group's movable bodies as island i's, and fails if another island has one already
    // or an index is past movable. Meeting a body again within the same island is fine.
    const auto claim = [&](const Bodies& g) {
      for (const unsigned body : {g.a, g.b}) {
        if (body >= movable.size()) return false;
        // Bodies that cannot move are passed over before their owner is looked at, so two islands
        // may both touch the ground.
        if (!movable[body]) continue;
        if (owner[body] != kNone && owner[body] != i) return false;
        owner[body] = i;
      }
      return true;
    };
    for (uint32_t k = s.pairBegin; k < s.pairEnd; ++k) {
      // Order is asked for within an island only; the first pair is not compared with the last one
      // of the island before.
      if (k > s.pairBegin && pairOrder[k - 1] >= pairOrder[k])
        return "an island's pairs are out of their order";
      if (!claim(pairs[pairOrder[k]])) return "a movable body is in two islands";
    }
    for (uint32_t k = s.jointBegin; k < s.jointEnd; ++k) {
      if (k > s.jointBegin && jointOrder[k - 1] >= jointOrder[k])
        return "an island's joint rows are out of their order";
      if (!claim(joints[jointOrder[k]])) return "a movable body is in two islands";
    }
  }
  if (pairAt != pairs.size() || jointAt != joints.size())
    return "the islands' ranges do not cover the groups";
  return {};
}

std::string RowColours::validate(const std::vector<uint8_t>& movable,
                                 const std::vector<uint32_t>& start,
                                 const std::vector<unsigned>& bodies) const {
  // start has one closing offset more than there are groups: 0, 2, 5 describes two groups, with
  // bodies 0 to 1 and 2 to 4.
  const size_t groups = start.empty() ? 0 : start.size() - 1;
  std::vector<uint8_t> seen;
  if (!eachOnce(order.data(), order.size(), groups, seen) || colourOf.size() != groups)
    return "a group is in no colour or in two";
  // With no groups at all colourStart must still hold its single 0.
  if (colourStart.empty() || colourStart.front() != 0 || colourStart.back() != groups)
    return "the colours do not cover the groups";
  // Per body, the colour (plus one) and the group that last touched it: a group may touch a
  // body more than once (a joint's rows), only two groups of one colour may not.
  std::vector<uint32_t> lastColour(movable.size(), 0), lastGroup(movable.size(), 0);
  for (uint32_t c = 0; c + 1 < colourStart.size(); ++c) {
    if (colourStart[c] > colourStart[c + 1]) return "the colours' ranges are not sorted";
    for (uint32_t k = colourStart[c]; k < colourStart[c + 1]; ++k) {
      const uint32_t g = order[k];
      if (colourOf[g] != c) return "a group lies in another colour than its own";
      if (k > colourStart[c] && order[k - 1] >= g) return "a colour's groups are out of order";
      for (uint32_t i = start[g]; i < start[g + 1]; ++i) {
        const unsigned body = bodies[i];
        if (body >= movable.size()) return "a group's body is out of range";
        // The overflow colour is exempt from the sharing rule, but its body indices are still
        // range checked above.
        if (!movable[body] || IsOverflow(c)) continue;
        // Zero in lastColour means untouched, which is why the colour is stored plus one. If
        // groups 3 and 7 of colour 0 both move body 4, group 3 leaves 1 and 3 there, and group 7
        // finds its own colour under another group.
        if (lastColour[body] == c + 1 && lastGroup[body] != g)
          return "two groups of one colour share a movable body";
        lastColour[body] = c + 1;
        lastGroup[body] = g;
      }
    }
  }
  return {};
}

// Checks the layout alone and reads no impulse. Sizes and body indices come before the groupings
// built on them.
std::string StableSolver::checkPlan() const {
  const size_t n = solverBodies.size();
  if (invInertia.size() != n || movable.size() != n || correction.size() != n)
    return "the solver's body arrays differ in length";
  if (pairs.size() != runs.size()) return "the pairs' row ranges are not one per pair";
  for (const PairRun& run : runs) {
    if (run.a >= n || run.b >= n) return "a pair's body is out of range";
    if (run.a == run.b) return "a pair joins a body with itself";
    if (run.count == 0 || run.count > kMaxPairContacts)
      return "a pair keeps no or too many contacts";
  }
  for (const JointRow& r : jointRows)
    if (r.bodyA >= n || r.bodyB >= n) return "a joint row's body is out of range";
  std::vector<uint8_t> seen;
  if (!eachOnce(pairsInOrder.data(), pairsInOrder.size(), runs.size(), seen))
    return "a pair's rows are built never or twice";
  // The row ranges follow pairsInOrder, not the pair index. With the order 1, 0 and counts of 2
  // for pair 1 and 3 for pair 0, pair 1 has rows 0 to 1 and pair 0 rows 2 to 4.
  uint32_t at = 0;
  for (const uint32_t pair : pairsInOrder) {
    if (pairs[pair].begin != at || pairs[pair].end != at + runs[pair].count)
      return "the pairs' row ranges are not sorted and disjoint";
    at = pairs[pair].end;
  }
  if (at != contactRows.size()) return "the pairs' row ranges do not cover the contact rows";

  // Every joint row in one joint group, every group (joints, then pairs) swept once: in a
  // small island or in a colour.
  uint32_t jointAt = 0;
  for (const JointGroup& g : jointGroups) {
    // Unlike an island's range, a joint group may not be empty.
    if (g.begin != jointAt || g.end <= g.begin) return "the joint groups do not follow one another";
    jointAt = g.end;
  }
  if (jointAt != jointRows.size()) return "the joint groups do not cover the joint rows";
  // These islands are of joints alone, so they are checked against an empty list of pairs. Each
  // further check runs only while no fault is found, which keeps the first one.
  std::string fault = jointIslands.validate(movable, {}, jointBodies);
  if (fault.empty()) fault = islands.validate(movable, pairBodies, jointBodies);
  if (fault.empty()) fault = colours.validate(movable, groupStart, groupBodies);
  if (!fault.empty()) return fault;
  // Joint groups are numbered first and pairs after them: with 2 joint groups and 3 pairs, the two
  // lists together must hold 0 to 4 once each.
  std::vector<uint32_t> swept(inOrder);
  swept.insert(swept.end(), colouredOrder.begin(), colouredOrder.end());
  if (!eachOnce(swept.data(), swept.size(), jointGroups.size() + runs.size(), seen))
    return "a group is swept in no island and no colour, or twice";

  // The chunks of the sweeps cover the coloured groups, and those of the islands the islands,
  // each exactly once.
  const auto covers = [](const std::vector<uint32_t>& from, size_t size) {
    // The offsets include the closing one, and equal neighbours are allowed as empty chunks: 0, 4,
    // 4, 9 covers nine.
    if (from.empty() || from.front() != 0 || from.back() != size) return false;
    return std::is_sorted(from.begin(), from.end());
  };
  // Two levels are checked: steps divide the chunks of a pass, and below, chunks divide the
  // coloured groups. Each list of offsets is one longer than the number of its parts.
  if (!covers(stepChunk, perPass) || stepApart.size() + 1 != stepChunk.size())
    return "the steps of a pass do not cover its chunks";
  if (chunkFrom.size() != perPass + 1 || !covers(chunkFrom, colouredOrder.size()))
    return "the chunks of a pass do not cover the coloured groups";
  if (!covers(inOrderStart, inOrder.size()) || islandWeight.size() + 1 != inOrderStart.size())
    return "the small islands do not cover their groups";
  if (!covers(islandChunks, islandWeight.size()))
    return "the island chunks do not cover the islands";
  return {};
}

// Indexes with the ranges checkPlan proves, and reads the progress counters, so it belongs after
// the sweeps have finished. The relaxed loads do not wait for or order any other thread's work.
std::string StableSolver::checkImpulses() const {
  const size_t n = solverBodies.size();
  for (size_t pair = 0; pair < runs.size(); ++pair)
    for (uint32_t i = pairs[pair].begin; i < pairs[pair].end; ++i) {
      const ContactRows& c = contactRows[i];
      if (c.bodyA != runs[pair].a || c.bodyB != runs[pair].b)
        return "a contact row lies in another pair's range";
      if (!unit(c.n) || !unit(c.t1) || !unit(c.t2))
        return "a contact row's directions are not unit";
      if (!std::isfinite(c.normal) || !std::isfinite(c.friction1) || !std::isfinite(c.friction2) ||
          !std::isfinite(c.twist) || !std::isfinite(c.correction))
        return "a contact impulse is not finite";
      // Friction and twist may have either sign, so only these two are bounded. The finite test
      // must come first, as a NaN would pass this comparison.
      if (c.normal < 0 || c.correction < 0) return "a contact pulls its bodies together";
    }
  for (const JointRow& r : jointRows)
    if (!std::isfinite(r.impulse)) return "a joint impulse is not finite";
  for (size_t k = 0; k < n; ++k) {
    const SolverBody& b = solverBodies[k];
    // One NaN or infinite component makes the whole sum not finite, and opposite infinities add up
    // to NaN, so a single test serves all six.
    if (!std::isfinite(b.v[0] + b.v[1] + b.v[2] + b.w[0] + b.w[1] + b.w[2]))
      return "a body's velocity is not finite";
    if (!finite(correction[k].v) || !finite(correction[k].w))
      return "a body's correction velocity is not finite";
  }
  // Every chunk of every pass swept once, and every chunk of small islands taken.
  if (progress.done.load(std::memory_order_relaxed) != perPass * (uint32_t(sweeps) + 1))
    return "the sweeps did not take every chunk of every pass exactly once";
  // Four offsets mean three chunks: a counter of 3 or more passes, 2 fails. With one offset or
  // none there is no chunk to take.
  if (islandChunks.size() > 1 &&
      progress.nextIslands.load(std::memory_order_relaxed) + 1 < islandChunks.size())
    return "the sweeps left small islands unswept";
  return {};
}

std::string StableSolver::validate() const {
  // The plan goes first because the impulse check indexes rows and bodies through it.
  std::string fault = checkPlan();
  if (fault.empty()) fault = checkImpulses();
  if (fault.empty()) fault = cache.validate();
  return fault;
}

std::string ConstraintSolver::validate() const {
  const size_t n = vLin.size();
  for (size_t i = 0; i < used; ++i) {
    const Row& row = storage[i];
    if (row.bodyA >= n || row.bodyB >= n) return "a row's body is out of range";
    if (!std::isfinite(row.lambda) || !std::isfinite(row.eta) || !std::isfinite(row.diag))
      return "a row's impulse or terms are not finite";
    // When lower is above upper only the lower bound counts: with 0 and -1, an impulse of 5 passes
    // and -0.1 fails.
    if (row.lambda < row.lower || (row.lower <= row.upper && row.lambda > row.upper))
      return "a row's impulse lies outside its bounds";
  }
  for (size_t k = 0; k < n && k < aLin.size(); ++k)
    if (!finite(aLin[k]) || !finite(aAng[k]))
      return "a body's constraint acceleration is not finite";
  // Runs and islands are checked only when planning is set.
  if (!planning) return {};
  // The runs the islands group cover the rows one after another, each of one pair of bodies.
  if (runs.size() != runBodies.size() + 1 || runs.front().first != 0 || runs.back().first != used)
    return "the runs do not cover the rows";
  for (size_t r = 0; r + 1 < runs.size(); ++r) {
    // The last run is only a closing mark at used. Starts of 0, 3, 4 with four rows used give run
    // 0 the rows 0 to 2 and run 1 row 3.
    if (runs[r].first >= runs[r + 1].first) return "the runs are not sorted and disjoint";
    for (unsigned i = runs[r].first; i < runs[r + 1].first; ++i)
      if (storage[i].bodyA != runBodies[r].a || storage[i].bodyB != runBodies[r].b)
        return "a run holds rows of another pair";
  }
  // The runs stand in for the pairs here, with no joints apart from them.
  return islands.validate(moves, runBodies, {});
}
