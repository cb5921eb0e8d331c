// .x animation sets: animations, key streams merged into one key list per animation, and the
// attachment of the keys to the frames they animate.
#include <cmath>
#include <string>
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

size_t parseAnimationKey(const TokenList& tokens, size_t i, DotXAnimation& animation) {
  const long long type = parseInteger(token(tokens, i + 1));
  const size_t first = i + 3;
  if (type != kRotationKey && type != kPositionKey && type != kMatrixKey)
    return skipBlock(tokens, first);  // scale and other streams are not read
  const size_t n = countAt(tokens, i + 2, first);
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
    mergeAnimKey(animation.keys, key, static_cast<int>(type));
  }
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

void attachAnimation(DotXFrame& frame, const DotXAnimationSet& set) {
  if (frame.name.empty()) return;
  System& system = System::GetInstance();
  const DotXAnimation* match = nullptr;
  for (const auto& [name, animation] : set.animations) {
    if (animation.targetFrame == frame.name) {
      match = &animation;
      break;
    }
  }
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
    attachAnimation(child, set);
  }
}
