// Contacts remembered from one step to the next with the impulses their rows ended with, so
// that a contact found again starts its rows from them instead of from zero.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "math3d.h"

// What the rows of one contact ended a step with.
struct ContactImpulse {
  float normal = 0;
  Vector friction;  // world space, the sum over both friction directions
  float twist = 0;
};

// A contact is the same as last step's when it joins the same two bodies and one of its two
// points lies where that contact's did in the body's own frame: the point the narrow phase
// takes from a hull stays put on that body while the other side's point may slide.
class ContactCache {
 public:
  static constexpr float kMatchDistance = 0.05f;

  void Clear();

  // The remembered impulses of the pair (a, b) contact at localA (A's frame) or localB (B's
  // frame), or nullptr. A remembered contact matches at most one contact per step.
  const ContactImpulse* Match(unsigned a, unsigned b, const Vector& localA, const Vector& localB);

  // The memory of the next step is written while this one's is still read: Store every
  // contact of the step, then Commit.
  void Store(unsigned a, unsigned b, const Vector& localA, const Vector& localB,
             const ContactImpulse& impulse);
  void Commit();

  size_t Size() const { return entries.size(); }

 private:
  struct Entry {
    uint64_t pair;
    Vector localA;
    Vector localB;
    ContactImpulse impulse;
    bool taken;
  };
  struct Range {
    uint32_t begin;
    uint32_t end;
  };

  static uint64_t pairKey(unsigned a, unsigned b) { return (uint64_t(a) << 32) | b; }

  std::vector<Entry> entries;  // grouped by pair
  std::unordered_map<uint64_t, Range> ranges;
  std::vector<Entry> next;
  // The pair looked up last: a pair's contacts come one after another.
  uint64_t lastPair = ~uint64_t(0);
  const Range* lastRange = nullptr;
};
