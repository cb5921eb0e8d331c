// .x animation sets: animations, key streams merged into one key list per animation, and the
// attachment of the keys to the frames they animate.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dotx_internal.h"
#include "dotx_parser.h"
#include "dotx_text.h"
#include "engine_report.h"
#include "system.h"

size_t parseAnimationSet(const TokenList& tokens, size_t i, DotXAnimationSet& set) {
  System& system = System::GetInstance();
  for (; i < tokens.size(); ++i) {
    const std::string_view t = tokens[i];
    if (t == "Animation" && token(tokens, i + 2) == "{") {
      const std::string_view name = tokens[i + 1];
      DotXAnimation& animation = set.animations[name];
      system.Log("Parsing Animation");
      system.Log(DebugLine("name", name));
      i = parseAnimation(tokens, i + 2, animation);
    } else if (t == "}") {
      return i;
    }
  }
  return tokens.size();
}

size_t parseAnimation(const TokenList& tokens, size_t i, DotXAnimation& animation) {
  while (i < tokens.size()) {
    const std::string_view t = tokens[i];
    if (t == "{" && token(tokens, i + 2) == "}") {
      // The frame reference, written as three tokens: "{", name, "}".
      animation.targetFrame = std::string(tokens[i + 1]);
      System::GetInstance().Log(DebugLine("animation.targetFrame", animation.targetFrame));
      i += 3;
    } else if (t == "AnimationKey" && token(tokens, i + 1) == "{") {
      i = parseAnimationKey(tokens, i + 1, animation) + 1;
    } else if (t == "}") {
      return i;
    } else {
      ++i;
    }
  }
  return tokens.size();
}

namespace {

// The key list that mergeAnimKey keeps, with an index by time: the same closest key, the same
// merges, inserts and log lines and the same list order, found by a binary search instead of a
// walk over the whole list (streams of thousands of keys made that walk quadratic). Times must
// be finite; the caller falls back to mergeAnimKey for others.
class IndexedKeys {
 public:
  explicit IndexedKeys(std::vector<AnimKey>& list) : list(list) {
    for (const AnimKey& key : list) {
      if (!std::isfinite(key.time)) usable = false;
      append(key);
    }
    for (uint32_t n = 0; n < nodes.size(); ++n) byTime.emplace_back(nodes[n].time, n);
    std::sort(byTime.begin(), byTime.end());
  }
  bool canTake(const AnimKey& key) const { return usable && std::isfinite(key.time); }

  void merge(const AnimKey& key, int type) {
    System& system = System::GetInstance();
    if (nodes.empty()) {
      system.Log("inserting anim key before search");
      system.Log(DebugLine("key.rot", key.rot));
      append(key);
      byTime.emplace_back(key.time, 0);
      return;
    }
    const double t = key.time;
    auto gap = [&](size_t j) { return std::fabs(t - byTime[j].first); };
    const size_t at = static_cast<size_t>(
        std::lower_bound(byTime.begin(), byTime.end(), std::make_pair(t, uint32_t{0})) -
        byTime.begin());
    double best = at < byTime.size() ? gap(at) : INFINITY;
    if (at > 0) best = std::min(best, gap(at - 1));
    // Every key at the smallest gap; the list walk would keep the first of them in list order.
    std::vector<uint32_t> closest;
    for (size_t j = at; j < byTime.size() && gap(j) == best; ++j)
      closest.push_back(byTime[j].second);
    for (size_t j = at; j > 0 && gap(j - 1) == best; --j) closest.push_back(byTime[j - 1].second);
    uint32_t chosen = closest[0];
    for (uint32_t c : closest)
      if (rank[c] < rank[chosen]) chosen = c;
    if (best < 0.00000001) {
      system.Log("***merging anim keys");
      if (type == kRotationKey || type == kMatrixKey) nodes[chosen].rot = key.rot;
      if (type == kPositionKey || type == kMatrixKey) nodes[chosen].trans = key.trans;
      return;
    }
    system.Log("inserting anim key after search");
    system.Log(DebugLine("key.rot", key.rot));
    const auto added = static_cast<uint32_t>(nodes.size());
    nodes.push_back(key);
    prev.push_back(prev[chosen]);
    next.push_back(chosen);
    if (prev[chosen] == kNone)
      head = added;
    else
      next[prev[chosen]] = added;
    prev[chosen] = added;
    rankBefore(added, chosen);
    byTime.insert(byTime.begin() + static_cast<std::ptrdiff_t>(at), {t, added});
  }

  // The keys back in the list, in list order.
  void store() const {
    list.clear();
    list.reserve(nodes.size());
    if (!nodes.empty())
      for (uint32_t n = head; n != kNone; n = next[n]) list.push_back(nodes[n]);
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  void append(const AnimKey& key) {
    const auto n = static_cast<uint32_t>(nodes.size());
    nodes.push_back(key);
    prev.push_back(n == 0 ? kNone : n - 1);
    next.push_back(kNone);
    if (n > 0) next[n - 1] = n;
    rank.push_back(n == 0 ? kRankStep : rank[n - 1] + kRankStep);
  }
  // A rank between the neighbours of a node just linked in; when they leave no room, every
  // node is ranked afresh in list order (rarely: each gap takes dozens of halvings).
  void rankBefore(uint32_t added, uint32_t following) {
    rank.push_back(0);
    const uint32_t before = prev[added];
    uint64_t low = before == kNone ? 0 : rank[before];
    if (rank[following] - low < 2) {
      const uint64_t step = std::max<uint64_t>(2, (UINT64_MAX / 4) / (nodes.size() + 1));
      uint64_t r = 0;
      for (uint32_t n = head; n != kNone; n = next[n]) rank[n] = r += step;
      low = before == kNone ? 0 : rank[before];
    }
    rank[added] = low + (rank[following] - low) / 2;
  }
  static constexpr uint64_t kRankStep = uint64_t{1} << 32;
  // Ascending in list order: which of two keys comes first, without a walk over the list.
  std::vector<uint64_t> rank;

  std::vector<AnimKey>& list;
  std::vector<AnimKey> nodes;
  std::vector<uint32_t> prev, next;
  uint32_t head = 0;
  std::vector<std::pair<double, uint32_t>> byTime;  // ascending times
  bool usable = true;
};

}  // namespace

size_t parseAnimationKey(const TokenList& tokens, size_t i, DotXAnimation& animation) {
  const long long type = parseInteger(token(tokens, i + 1));
  const size_t first = i + 3;
  if (type != kRotationKey && type != kPositionKey && type != kMatrixKey)
    return skipBlock(tokens, first);  // scale and other streams are not read
  const size_t n = countAt(tokens, i + 2, first);
  IndexedKeys indexed(animation.keys);
  bool useIndex = true;
  for (size_t r = 0; r < n; ++r) {
    // time;count;v0,v1,...;; cut at "," and ";": time at 0, the values from piece 4 on.
    const Pieces p(tokens[first + r], ",;");
    AnimKey key;
    if (type == kRotationKey) {
      // The stored rotation is the inverse of the file's: the scalar changes sign.
      const Quaternion q(static_cast<float>(-p.number(4)),
                         Vector(static_cast<float>(p.number(6)), static_cast<float>(p.number(8)),
                                static_cast<float>(p.number(10)), 0));
      key.rot = normalizedOrKept(q);
    } else if (type == kPositionKey) {
      key.trans = Vector(static_cast<float>(p.number(4)), static_cast<float>(p.number(6)),
                         static_cast<float>(p.number(8)), 0);
    } else {
      Matrix m;
      for (size_t k = 0; k < 16; ++k) m.m[k] = static_cast<float>(p.number(4 + 2 * k));
      orthonormalizeColumns(m);
      const QuatVec pose(m);
      key.rot = normalizedOrKept(pose.q);
      key.trans = pose.t;
      System::GetInstance().Log(DebugLine("tempKey.rot", key.rot));
    }
    key.time = p.number(0);
    if (useIndex && !indexed.canTake(key)) {
      indexed.store();  // a time that is not a number: the plain walk takes over
      useIndex = false;
    }
    if (useIndex)
      indexed.merge(key, static_cast<int>(type));
    else
      mergeAnimKey(animation.keys, key, static_cast<int>(type));
  }
  if (useIndex) indexed.store();
  return skipBlock(tokens, first + n);
}

void mergeAnimKey(std::vector<AnimKey>& keys, const AnimKey& key, int type) {
  System& system = System::GetInstance();
  if (keys.empty()) {
    system.Log("inserting anim key before search");
    system.Log(DebugLine("key.rot", key.rot));
    keys.push_back(key);
    return;
  }
  // Among equally close keys the first wins.
  size_t closest = 0;
  double closestGap = std::fabs(key.time - keys[0].time);
  for (size_t k = 1; k < keys.size(); ++k) {
    const double gap = std::fabs(key.time - keys[k].time);
    if (gap < closestGap) closest = k, closestGap = gap;
  }
  if (closestGap < 0.00000001) {
    system.Log("***merging anim keys");
    if (type == kRotationKey) {
      keys[closest].rot = key.rot;
    } else if (type == kPositionKey) {
      keys[closest].trans = key.trans;
    } else if (type == kMatrixKey) {
      // A matrix carries both: a second stream for the same time must not be lost.
      keys[closest].rot = key.rot;
      keys[closest].trans = key.trans;
    }
    return;
  }
  system.Log("inserting anim key after search");
  system.Log(DebugLine("key.rot", key.rot));
  keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(closest), key);
}

namespace {

// The first animation of the set that targets each frame name.
using AnimationsByTarget = std::unordered_map<std::string_view, const DotXAnimation*>;

void attachAnimation(DotXFrame& frame, const AnimationsByTarget& targets) {
  if (frame.name.empty()) return;
  System& system = System::GetInstance();
  const auto found = targets.find(frame.name);
  const DotXAnimation* match = found != targets.end() ? found->second : nullptr;
  if (match != nullptr) {
    system.Log("attached keys to");
    system.Log(frame.name);
    frame.animKeys = match->keys;
  } else {
    system.Error(readerReport(ReaderReport::kUnmatchedFrame));
  }
  for (auto& [name, child] : frame.children) {
    system.Log("attempting to attach to frame");
    system.Log(DebugLine("iter->second.name", child.name));
    attachAnimation(child, targets);
  }
}

}  // namespace

void attachAnimation(DotXFrame& frame, const DotXAnimationSet& set) {
  AnimationsByTarget targets;
  for (const auto& [name, animation] : set.animations)
    targets.emplace(animation.targetFrame, &animation);
  attachAnimation(frame, targets);
}
