// Rigid bodies: the PhysicsComp that simulated game objects carry, the private body records the
// physics thread steps, the directory from object names to body indices, and integration.
#pragma once

#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine_assert.h"
#include "game_object.h"
#include "math3d.h"

// The friction coefficient of a body's surface unless it has its own.
inline constexpr float kDefaultFriction = 0.1f;

// The coefficient of a touching pair: the geometric mean of its two bodies', so that either
// surface can make a contact slippery or grippy (two alike keep their own value exactly).
inline float PairFriction(float a, float b) { return a == b ? a : std::sqrt(a * b); }

// The authoritative velocities and mass properties of a simulated object; its pose is the
// object's own position and orientation.
class PhysicsComp : public Component {
 public:
  PhysicsComp() : Component("PhysicsComp") {}
  std::unique_ptr<Component> Clone() const override { return std::make_unique<PhysicsComp>(*this); }

  // How the body moves. Static: never, whatever its velocities say; kinematic: at its own
  // velocities, pushing what it meets and pushed by nothing. Both weigh infinitely in the
  // rows, as the ground does, and no force moves them.
  enum class Motion : unsigned char { kDynamic, kStatic, kKinematic };

  Vector angularVelocity;  // world frame, radians per second
  Vector linearVelocity;
  float mass = 1.0f;
  Matrix inertia;  // body frame; only the diagonal of the upper 3x3 is inverted
  Motion motion = Motion::kDynamic;
  float friction = kDefaultFriction;  // of its surface, combined by PairFriction
  // Written by the physics step: the body's island sleeps (it is left out of the step until
  // something disturbs it).
  bool asleep = false;
};

// The physics thread's copy of one simulated object. The previous-state fields hold what was
// pulled, so that the write-back can apply only the change the step produced.
struct RigidBody {
  float mass = 0;
  float friction = kDefaultFriction;
  Matrix inertia;
  Quaternion orientation{0, Vector()};
  Vector position;
  Vector angularVelocity;
  Vector linearVelocity;
  Quaternion previousOrientation{0, Vector()};
  Vector previousPosition;
  Vector previousAngularVelocity;
  Vector previousLinearVelocity;
  float inverseMass = 0;
  Matrix inverseInertiaWorld;
  Vector force;
  Vector torque;
};

// Object name <-> body index. Indices are handed out in order of first sight and never reused,
// so they always equal positions in the body vector.
class BodyDirectory {
 public:
  // The name's index, adding the name with the next free index when it is new.
  unsigned Insert(const std::string& name);
  bool Contains(const std::string& name) const { return byName.count(name) != 0; }
  // Defined only when Contains(name).
  unsigned IndexOf(const std::string& name) const {
    const auto it = byName.find(name);
    ENGINE_ASSERT(it != byName.end(), "a body looked up by a name it does not have");
    return it->second;
  }
  // The name's index, or kNone: one lookup where Contains and IndexOf would take two.
  static constexpr unsigned kNone = ~0u;
  unsigned Find(const std::string& name) const {
    const auto it = byName.find(name);
    return it == byName.end() ? kNone : it->second;
  }
  const std::string& NameOf(unsigned index) const {
    ENGINE_ASSERT(index < byIndex.size(), "a body index out of range");
    return byIndex[index];
  }
  size_t Size() const { return byIndex.size(); }

  // Objects by serial (GameObject::serial), as the pull last found them: the body's index, or
  // kNone for an object without one. A serial never met, or an object without one, is looked
  // up by name instead.
  void SetBodyOfSerial(uint32_t serial, unsigned index) {
    if (serial == GameObject::kNoSerial) return;
    if (serial >= bySerial.size()) bySerial.resize(size_t{serial} + 1, kUnseen);
    bySerial[serial] = index;
  }
  // The index recorded for the serial; kUnseen when none is.
  static constexpr unsigned kUnseen = ~1u;
  unsigned BodyOfSerial(uint32_t serial) const {
    return serial < bySerial.size() ? bySerial[serial] : kUnseen;
  }
  // The body of an object known by its serial and its name: by the serial when the pull met it,
  // else by the name (kNone when it has no body).
  unsigned Find(uint32_t serial, const std::string& name) const {
    const unsigned index = BodyOfSerial(serial);
    return index != kUnseen ? index : Find(name);
  }

 private:
  std::unordered_map<std::string, unsigned> byName;
  std::vector<std::string> byIndex;
  std::vector<unsigned> bySerial;
};

// A body index remembered once its name is found. Directory entries are never removed, so the
// index holds while it still names the object; a name check replaces the lookup every step.
class BodyRef {
 public:
  unsigned Find(const BodyDirectory& directory, const std::string& name) const {
    if (index >= directory.Size() || directory.NameOf(index) != name) index = directory.Find(name);
    return index;
  }

 private:
  mutable unsigned index = BodyDirectory::kNone;
};

// Fills a body from an object's pose and its component's values, clears the accumulators and
// records the previous state. A mass of zero or below makes the body immovable (inverse mass
// and inverse inertia zero); a zero diagonal inertia element inverts to zero.
void loadBody(RigidBody& body, const Vector& position, const Quaternion& orientation,
              const Vector& linearVelocity, const Vector& angularVelocity, float mass,
              const Matrix& inertia);
// The rest of loadBody for a body whose pose, velocities, mass and inertia are already set:
// the physics thread copies those under the scene lock and derives the others after it.
void deriveBody(RigidBody& body);

// The body's inertia tensor in world axes, R I R^T (the step itself needs only the inverse).
Matrix worldInertia(const RigidBody& body);

// Semi-implicit Euler: velocities from the accumulated force and torque, then the pose from the
// new velocities. The orientation is left unnormalised.
void integrateBody(RigidBody& body, float dt, float damping, bool useInertia);
