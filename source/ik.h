// Inverse kinematics: a chain of joints on a model's skeleton that bends, by cyclic coordinate
// descent, so that its tip reaches towards another game object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "game_object.h"
#include "math3d.h"

struct Skeleton;
class ObjectManager;

struct IKJoint {
  std::string name;    // the skeleton bone that receives this joint's rotation
  Quaternion restRot;  // centre of the allowed range
  Vector trans;        // pivot, in the previous joint's frame (joint 0: the base bone's frame)
  Quaternion rot;      // current rotation; kept from frame to frame
  float maxAngle = 0;  // largest allowed angle between rot and restRot, radians
};

class IKComp : public Component {
 public:
  IKComp() : Component("IKComp") {}
  std::unique_ptr<Component> Clone() const override { return std::make_unique<IKComp>(*this); }

  std::string targetName;
  std::vector<IKJoint> joints;  // base (0) to tip (last)
  std::vector<int> jointOrder;  // joint indices in the order of adjustment
  std::string baseBone;         // the bone in whose frame the chain is expressed

  // Set while the target is missing, so that a lasting absence is reported once.
  bool targetMissingReported = false;
};

// Each adjusted joint turns this share of the angle it sees per step.
constexpr float kIKStepShare = 0.1f;
// The chain stops adjusting once its tip is this close to the target (model units).
constexpr float kIKReachDistance = 1.0f;

// The tip (origin of the frame after the last joint) in the frame of joint k.
Vector ikTipInFrame(const std::vector<IKJoint>& joints, size_t k);
// A point of the base frame expressed in the frame of joint k.
Vector ikPointInFrame(const std::vector<IKJoint>& joints, size_t k, const Vector& basePoint);

// One frame of cyclic coordinate descent towards target, given in the base bone's frame.
// Entries of jointOrder outside the chain are skipped.
void ccdStep(std::vector<IKJoint>& joints, const std::vector<int>& jointOrder,
             const Vector& target);

// Writes every joint's rotation into the bone of its name (the first bone when none has it).
void copyJointRotations(const std::vector<IKJoint>& joints, Skeleton& skeleton);

// The whole per-frame step for an object with a "ModelComp" and an "IKComp"; the caller holds
// the scene lock. Returns false when the step was skipped (no target, no bones).
bool runInverseKinematics(GameObject& object, ObjectManager& objects);
