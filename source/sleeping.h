// Sleeping islands: groups of bodies joined by contacts and joints that have stayed still for a
// while are taken out of the step (no rows, no integration) until something disturbs them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "constraints.h"
#include "contact.h"
#include "rigid_body.h"

// An island is the bodies the rows may move that contacts or joints join; the ground and bodies
// no row moves (static ones, kinematic ones at rest) join nothing. When every body of an island
// has stayed below kLinearSpeed and kAngularSpeed for kTimeToSleep, the island falls asleep: its
// velocities become zero and the step leaves it out. It wakes, all of it, when an awake body
// touches it, a force on it changes, its pose or velocity is changed from outside the step
// (a drag, a teleport, an event), a joint is added to it, or WakeBody names one of its bodies.
//
// While an island sleeps its pairs need no pair test (their bodies do not move): the contacts
// of the step it fell asleep in are kept, and given back to the step it wakes in, so that the
// bodies of a woken island do not sink into each other for a frame.
class SleepingIslands {
 public:
  static constexpr float kLinearSpeed = 0.05f;   // units per second
  static constexpr float kAngularSpeed = 0.05f;  // radians per second
  static constexpr float kTimeToSleep = 0.5f;    // seconds
  // A change of a sleeping body's forces by more than this acceleration wakes it.
  static constexpr float kWakeAcceleration = 0.05f;  // units (radians) per second squared

  // Everything awake and forgotten.
  void Clear();

  // Before the solver, with this step's forces accumulated in the bodies. present: by body,
  // whether the last pull found the body's object (the others take no part). ground: the
  // index of the body no contact moves, or BodyDirectory::kNone. allowSleep false wakes
  // everything and lets nothing fall asleep. Wakes what must wake, holds the sleeping bodies
  // (zero mass and velocities, no forces) and returns the contacts for the step: the list
  // itself, or a copy without the sleeping pairs and with the kept contacts of the islands
  // that woke. The returned list stays valid until the next BeginStep.
  const std::vector<Contact>& BeginStep(std::vector<RigidBody>& bodies,
                                        const std::vector<uint8_t>& present,
                                        const BodyDirectory& directory,
                                        const std::vector<Contact>& contacts,
                                        const std::vector<std::unique_ptr<Constraint>>& constraints,
                                        unsigned ground, bool allowSleep);
  // After the solver: the held bodies put back where they were, and the islands that have
  // been still long enough put to sleep (their velocities zeroed in the bodies).
  void EndStep(std::vector<RigidBody>& bodies, float dt, bool allowSleep);

  // The pose a body that has just fallen asleep was written back with: from the next step on,
  // any other pose means it was moved from outside. A pose not given is taken at the next step.
  void KeepPose(size_t body, const Vector& position, const Quaternion& orientation) {
    sleepPosition[body] = position;
    sleepOrientation[body] = orientation;
    poseKnown[body] = 1;
  }

  // Wakes the island of the named body in the next step (an event pushed it).
  void WakeBody(const std::string& name) { wakeNames.push_back(name); }

  bool Asleep(size_t body) const { return body < asleep.size() && asleep[body]; }
  // Asleep, or a body the step never moves: a pair of two resting bodies cannot come to touch.
  bool Resting(size_t body) const { return body < resting.size() && resting[body]; }
  // Something is asleep or flagged resting: a step without sleeping must still release it.
  bool Holding() const { return asleepCount > 0 || anyResting; }
  size_t AsleepCount() const { return asleepCount; }

 private:
  enum class Role : uint8_t { kDynamic, kFixed, kMover };
  static constexpr uint32_t kNone = ~0u;

  // A sleeping island: its bodies, ascending, and the contacts of the step it fell asleep in
  // with the body indices of their two sides.
  struct Island {
    std::vector<uint32_t> bodies;
    std::vector<Contact> contacts;
    std::vector<std::pair<uint32_t, uint32_t>> sides;
  };

  // By body.
  std::vector<uint8_t> asleep, resting, held, moved;
  std::vector<Role> role;
  std::vector<float> stillTime;
  std::vector<uint32_t> islandOf;  // the island slot of a sleeping body
  std::vector<uint8_t> poseKnown;  // the pose it sleeps in was taken from a pull
  std::vector<Vector> sleepPosition, sleepForce, sleepTorque;
  std::vector<Quaternion> sleepOrientation;
  std::vector<uint32_t> parent;  // union-find over the step's islands

  std::vector<Island> islands;
  std::vector<uint32_t> freeIslands;
  std::vector<uint8_t> islandWoken;   // by slot: woke in this step
  std::vector<uint8_t> islandListed;  // by slot: this step's list holds its pairs already
  std::vector<uint32_t> woken;        // slots woken in this step
  size_t asleepCount = 0;
  bool anyResting = false;
  size_t constraintsSeen = 0;
  std::vector<std::string> wakeNames;

  // The step's contacts with their sides (kNone where a name has no body).
  std::vector<std::pair<uint32_t, uint32_t>> listSides, usedSides;
  std::vector<Contact> used;
  const std::vector<Contact>* usedList = nullptr;
  const std::vector<std::pair<uint32_t, uint32_t>>* usedSidesList = nullptr;
  // The step's islands: each root's members, grouped.
  std::vector<uint32_t> memberStart, members;
  // Scratch of the step, kept to be reused: by body, asleep when the step began; by root, an
  // awake member; bodies disturbed; the places being filled; islands asleep from this step on.
  std::vector<uint8_t> wasAsleep, rootAwake;
  std::vector<uint32_t> disturbed, fill, fresh;

  void grow(size_t n);
  uint32_t find(uint32_t k);
  void unite(uint32_t a, uint32_t b);
  void wakeIsland(uint32_t slot);
  void wake(uint32_t body) {
    if (asleep[body]) wakeIsland(islandOf[body]);
  }
  void findSides(const BodyDirectory& directory, const std::vector<Contact>& contacts);
  void groupIslands(size_t n);
  void fallAsleep(std::vector<RigidBody>& bodies, const uint32_t* first, const uint32_t* last);
};
