// Sleeping islands: the step's islands found from its contacts and joints, the causes that wake
// a sleeping island, the holding of its bodies during the step, and falling asleep.
#include "sleeping.h"

#include <algorithm>

void SleepingIslands::Clear() { *this = SleepingIslands(); }

void SleepingIslands::grow(size_t n) {
  if (asleep.size() >= n) return;
  asleep.resize(n, 0);
  resting.resize(n, 0);
  held.resize(n, 0);
  moved.resize(n, 0);
  role.resize(n, Role::kDynamic);
  stillTime.resize(n, 0.0f);
  islandOf.resize(n, kNone);
  poseKnown.resize(n, 0);
  sleepPosition.resize(n);
  sleepForce.resize(n);
  sleepTorque.resize(n);
  sleepOrientation.resize(n);
  parent.resize(n);
}

uint32_t SleepingIslands::find(uint32_t k) {
  while (parent[k] != k) {
    parent[k] = parent[parent[k]];
    k = parent[k];
  }
  return k;
}

void SleepingIslands::unite(uint32_t a, uint32_t b) {
  a = find(a);
  b = find(b);
  // The smaller index becomes the root, so that the grouping depends on nothing but the joins.
  if (a < b)
    parent[b] = a;
  else if (b < a)
    parent[a] = b;
}

void SleepingIslands::wakeIsland(uint32_t slot) {
  for (const uint32_t k : islands[slot].bodies) {
    asleep[k] = 0;
    stillTime[k] = 0;
  }
  asleepCount -= islands[slot].bodies.size();
  islandWoken[slot] = 1;
  woken.push_back(slot);
}

void SleepingIslands::findSides(const BodyDirectory& directory,
                                const std::vector<Contact>& contacts) {
  // By the objects' serials; by name only for contacts made without them.
  listSides.resize(contacts.size());
  for (size_t i = 0; i < contacts.size(); ++i) {
    const Contact& c = contacts[i];
    listSides[i] = {directory.Find(c.serialA, c.nameA), directory.Find(c.serialB, c.nameB)};
  }
}

const std::vector<Contact>& SleepingIslands::BeginStep(
    std::vector<RigidBody>& bodies, const std::vector<uint8_t>& present,
    const BodyDirectory& directory, const std::vector<Contact>& contacts,
    const std::vector<std::unique_ptr<Constraint>>& constraints, unsigned ground, bool allowSleep) {
  const size_t n = bodies.size();
  grow(n);
  woken.clear();
  islandWoken.assign(islands.size(), 0);
  islandListed.assign(islands.size(), 0);
  wasAsleep.assign(asleep.begin(), asleep.begin() + static_cast<long>(n));

  // What each body is to the islands this step: moved by the rows, never moved, or moving
  // at its own velocities and moved by nothing (a kinematic body under way).
  for (size_t k = 0; k < n; ++k) {
    const RigidBody& b = bodies[k];
    if (k == ground || k >= present.size() || !present[k])
      role[k] = Role::kFixed;
    else if (b.inverseMass != 0)
      role[k] = Role::kDynamic;
    else
      role[k] = b.linearVelocity == Vector() && b.angularVelocity == Vector() ? Role::kFixed
                                                                              : Role::kMover;
  }

  if (!allowSleep)
    for (uint32_t slot = 0; slot < islands.size(); ++slot)
      if (!islands[slot].bodies.empty()) wakeIsland(slot);

  // Disturbances of sleeping bodies, all found before any island wakes. A sleeping body's
  // velocities are zero and its pose is the one it fell asleep in, to the bit, unless
  // something outside the step changed them.
  disturbed.clear();
  for (uint32_t k = 0; k < n; ++k) {
    if (!asleep[k]) continue;
    const RigidBody& b = bodies[k];
    bool wakes = role[k] != Role::kDynamic || !(b.linearVelocity == Vector()) ||
                 !(b.angularVelocity == Vector());
    if (!poseKnown[k]) {
      // Asleep since the last step: the write-back put the pose in place, so it is taken here.
      sleepPosition[k] = b.position;
      sleepOrientation[k] = b.orientation;
      poseKnown[k] = 1;
    } else if (!(b.position == sleepPosition[k]) || !(b.orientation == sleepOrientation[k])) {
      moved[k] = 1;
      wakes = true;
    }
    const Vector pull = b.inverseMass * (b.force - sleepForce[k]);
    const Vector turn = b.inverseInertiaWorld * (b.torque - sleepTorque[k]);
    if (Length(pull) > kWakeAcceleration || Length(turn) > kWakeAcceleration) wakes = true;
    if (wakes) disturbed.push_back(k);
  }
  for (const uint32_t k : disturbed) wake(k);
  for (const std::string& name : wakeNames) {
    const unsigned k = directory.Find(name);
    if (k < n) wake(k);
  }
  wakeNames.clear();
  // A joint added since the last step holds its bodies from now on.
  if (constraintsSeen > constraints.size()) constraintsSeen = 0;
  for (size_t c = constraintsSeen; c < constraints.size(); ++c) {
    const unsigned a = directory.Find(constraints[c]->objA);
    const unsigned b = directory.Find(constraints[c]->objB);
    if (a < n) wake(a);
    if (b < n) wake(b);
  }
  constraintsSeen = constraints.size();

  // The step's islands: contacts and joints between bodies the rows move join them, and a
  // sleeping island stays one (its own pairs are not in the list). An island with an awake
  // body wakes whole; a body a kinematic one pushes wakes.
  for (uint32_t k = 0; k < n; ++k) parent[k] = k;
  for (const Island& island : islands)
    for (const uint32_t k : island.bodies) unite(island.bodies.front(), k);
  findSides(directory, contacts);
  const auto join = [&](uint32_t a, uint32_t b) {
    if (a >= n || b >= n || a == b) return;
    if (role[a] == Role::kDynamic && role[b] == Role::kDynamic)
      unite(a, b);
    else if (role[a] == Role::kDynamic && role[b] == Role::kMover)
      wake(a);
    else if (role[b] == Role::kDynamic && role[a] == Role::kMover)
      wake(b);
  };
  for (size_t i = 0; i < contacts.size(); ++i) {
    const auto [a, b] = listSides[i];
    join(a, b);
    if (a >= n || b >= n) continue;
    // The list holds a pair of a sleeping body and another resting one: the pair test ran for
    // it, so the island's kept contacts are not needed.
    const auto restingAtStart = [&](uint32_t k) { return wasAsleep[k] || role[k] == Role::kFixed; };
    if (wasAsleep[a] && restingAtStart(b)) islandListed[islandOf[a]] = 1;
    if (wasAsleep[b] && restingAtStart(a)) islandListed[islandOf[b]] = 1;
  }
  for (const auto& constraint : constraints)
    join(directory.Find(constraint->objA), directory.Find(constraint->objB));
  rootAwake.assign(n, 0);
  for (uint32_t k = 0; k < n; ++k)
    if (role[k] == Role::kDynamic && !asleep[k]) rootAwake[find(k)] = 1;
  for (uint32_t k = 0; k < n; ++k)
    if (asleep[k] && rootAwake[find(k)]) wake(k);

  // The step's contacts: without the pairs of the bodies still asleep, and with the kept
  // contacts of the islands that woke (whose pairs were not tested), in the order of their
  // first bodies. A contact of a body moved from outside is left out: it no longer holds.
  for (uint32_t k = 0; k < n; ++k) held[k] = asleep[k];
  const auto heldPair = [&](const std::pair<uint32_t, uint32_t>& s) {
    return s.first < n && s.second < n && (held[s.first] || held[s.second]);
  };
  bool copy = std::any_of(listSides.begin(), listSides.end(), heldPair);
  for (const uint32_t slot : woken) copy = copy || !islandListed[slot];
  if (!copy) {
    usedList = &contacts;
    usedSidesList = &listSides;
  } else {
    used.clear();
    usedSides.clear();
    for (size_t i = 0; i < contacts.size(); ++i) {
      if (heldPair(listSides[i])) continue;
      used.push_back(contacts[i]);
      usedSides.push_back(listSides[i]);
    }
    std::sort(woken.begin(), woken.end(), [&](uint32_t x, uint32_t y) {
      return islands[x].bodies.front() < islands[y].bodies.front();
    });
    for (const uint32_t slot : woken) {
      if (islandListed[slot]) continue;
      const Island& island = islands[slot];
      for (size_t j = 0; j < island.contacts.size(); ++j) {
        const auto [a, b] = island.sides[j];
        if ((a < n && moved[a]) || (b < n && moved[b])) continue;
        used.push_back(island.contacts[j]);
        usedSides.push_back(island.sides[j]);
      }
    }
    usedList = &used;
    usedSidesList = &usedSides;
  }
  for (const uint32_t slot : woken) {
    Island& island = islands[slot];
    for (const uint32_t k : island.bodies) {
      islandOf[k] = kNone;
      moved[k] = 0;
      poseKnown[k] = 0;
    }
    island.bodies.clear();
    island.contacts.clear();
    island.sides.clear();
    freeIslands.push_back(slot);
  }

  // Held: nothing in the step moves a sleeping body or gives it speed.
  const Matrix none = Matrix::Zero();
  for (uint32_t k = 0; k < n; ++k) {
    if (!held[k]) continue;
    RigidBody& b = bodies[k];
    b.inverseMass = 0;
    b.inverseInertiaWorld = none;
    b.linearVelocity = b.angularVelocity = Vector();
    b.force = b.torque = Vector();
  }
  return *usedList;
}

void SleepingIslands::groupIslands(size_t n) {
  // Each root's dynamic bodies, ascending, one root after another in root order.
  memberStart.assign(n + 1, 0);
  for (uint32_t k = 0; k < n; ++k)
    if (role[k] == Role::kDynamic) ++memberStart[find(k) + 1];
  for (size_t r = 0; r < n; ++r) memberStart[r + 1] += memberStart[r];
  members.resize(memberStart[n]);
  fill.assign(memberStart.begin(), memberStart.end() - 1);
  for (uint32_t k = 0; k < n; ++k)
    if (role[k] == Role::kDynamic) members[fill[find(k)]++] = k;
}

void SleepingIslands::EndStep(std::vector<RigidBody>& bodies, float dt, bool allowSleep) {
  const size_t n = std::min(bodies.size(), asleep.size());
  for (uint32_t k = 0; k < n; ++k) {
    if (!held[k]) continue;
    RigidBody& b = bodies[k];
    b.position = b.previousPosition;
    b.orientation = b.previousOrientation;
    b.linearVelocity = b.angularVelocity = Vector();
  }
  anyResting = false;
  if (!allowSleep) {
    std::fill(resting.begin(), resting.end(), 0);
    return;
  }

  for (uint32_t k = 0; k < n; ++k) {
    if (role[k] != Role::kDynamic || asleep[k]) continue;
    const bool still = Length(bodies[k].linearVelocity) < kLinearSpeed &&
                       Length(bodies[k].angularVelocity) < kAngularSpeed;
    stillTime[k] = still ? stillTime[k] + dt : 0.0f;
  }
  groupIslands(n);
  fresh.clear();
  for (size_t r = 0; r < n; ++r) {
    const uint32_t* first = members.data() + memberStart[r];
    const uint32_t* last = members.data() + memberStart[r + 1];
    if (first == last || asleep[*first]) continue;
    if (std::all_of(first, last, [&](uint32_t k) { return stillTime[k] >= kTimeToSleep; })) {
      fallAsleep(bodies, first, last);
      fresh.push_back(islandOf[*first]);
    }
  }
  // The contacts of the step go with the islands that fell asleep in it.
  if (!fresh.empty()) {
    const std::vector<Contact>& list = *usedList;
    const auto& sides = *usedSidesList;
    const auto freshIsland = [&](uint32_t k) {
      return k < n && asleep[k] && !poseKnown[k] ? islandOf[k] : kNone;
    };
    for (size_t i = 0; i < list.size(); ++i) {
      const auto [a, b] = sides[i];
      if (a >= n || b >= n || a == b) continue;
      const uint32_t slot = freshIsland(a) != kNone ? freshIsland(a) : freshIsland(b);
      if (slot == kNone) continue;
      islands[slot].contacts.push_back(list[i]);
      islands[slot].sides.push_back(sides[i]);
    }
  }
  for (uint32_t k = 0; k < n; ++k) {
    resting[k] = asleep[k] || role[k] == Role::kFixed;
    anyResting = anyResting || resting[k];
  }
}

void SleepingIslands::fallAsleep(std::vector<RigidBody>& bodies, const uint32_t* first,
                                 const uint32_t* last) {
  uint32_t slot;
  if (!freeIslands.empty()) {
    slot = freeIslands.back();
    freeIslands.pop_back();
  } else {
    slot = static_cast<uint32_t>(islands.size());
    islands.emplace_back();
  }
  Island& island = islands[slot];
  island.bodies.assign(first, last);
  for (const uint32_t* k = first; k != last; ++k) {
    RigidBody& b = bodies[*k];
    asleep[*k] = 1;
    islandOf[*k] = slot;
    poseKnown[*k] = 0;
    moved[*k] = 0;
    stillTime[*k] = 0;
    sleepForce[*k] = b.force;
    sleepTorque[*k] = b.torque;
    b.linearVelocity = b.angularVelocity = Vector();
  }
  asleepCount += island.bodies.size();
}
