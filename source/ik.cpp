// The cyclic-coordinate-descent step of the inverse-kinematics chains.
#include "ik.h"

#include <algorithm>
#include <cmath>

#include "engine_report.h"
#include "model_comp.h"
#include "object_manager.h"
#include "skeleton.h"
#include "system.h"

namespace {

QuatVec jointTransform(const IKJoint& joint) { return {poseRotation(joint.rot), joint.trans}; }

// Rounding can push a dot product of unit vectors just past 1, where acos has no value.
float clampedAcos(float c) { return std::acos(std::clamp(c, -1.0f, 1.0f)); }

// Below this length a direction from the pivot has no meaning, and an axis of rotation is
// taken as that of parallel vectors.
constexpr float kTinyLength = 1e-7f;

}  // namespace

Vector ikTipInFrame(const std::vector<IKJoint>& joints, size_t k) {
  Vector tip;
  for (size_t i = joints.size(); i-- > k;) tip = jointTransform(joints[i]).Transform(tip);
  return tip;
}

Vector ikPointInFrame(const std::vector<IKJoint>& joints, size_t k, const Vector& basePoint) {
  Vector p = basePoint;
  for (size_t i = 0; i < k && i < joints.size(); ++i) {
    p = Rotate(Conjugate(poseRotation(joints[i].rot)), p - joints[i].trans);
  }
  return p;
}

void ccdStep(std::vector<IKJoint>& joints, const std::vector<int>& jointOrder,
             const Vector& target) {
  if (joints.size() < 2) return;
  const size_t steps = std::min(joints.size() - 1, jointOrder.size());
  for (size_t s = 0; s < steps; ++s) {
    const int order = jointOrder[s];
    if (order < 0 || static_cast<size_t>(order) >= joints.size()) continue;
    const size_t k = static_cast<size_t>(order);
    IKJoint& joint = joints[k];

    const Vector local = ikPointInFrame(joints, k, target);
    const Vector tip = ikTipInFrame(joints, k);
    const Vector pivot = joint.trans;
    if (Length(tip - local) <= kIKReachDistance) break;

    // A tip or a target on the pivot gives no direction to turn towards.
    const Vector toTip = tip - pivot;
    const Vector toTarget = local - pivot;
    if (Length(toTip) <= kTinyLength || Length(toTarget) <= kTinyLength) continue;
    const Vector u = Normalized(toTip);
    const Vector v = Normalized(toTarget);
    const Vector axis = Cross(u, v);
    const float axisLength = Length(axis);
    if (axisLength <= kTinyLength) continue;
    const float theta = clampedAcos(Dot(u, v));

    const float half = theta * kIKStepShare * 0.5f;
    const Quaternion turn(std::cos(half), axis * (std::sin(half) / axisLength));
    Quaternion next = turn * poseRotation(joint.rot);

    const Quaternion rest = poseRotation(joint.restRot);
    const float angle = clampedAcos(std::min(Dot(next, rest), 1.0f));
    if (angle > joint.maxAngle) next = Slerp(rest, next, joint.maxAngle / angle);
    joint.rot = next;
  }
}

void copyJointRotations(const std::vector<IKJoint>& joints, Skeleton& skeleton) {
  if (skeleton.bones.empty()) return;
  for (const IKJoint& joint : joints) skeleton.findBone(joint.name).rot = joint.rot;
}

bool runInverseKinematics(GameObject& object, ObjectManager& objects) {
  ModelComp* model = object.GetComponentAs<ModelComp>("ModelComp");
  IKComp* ik = object.GetComponentAs<IKComp>("IKComp");
  if (!model || !ik) return false;

  if (!objects.objects.count(ik->targetName)) {
    if (!ik->targetMissingReported) {
      System::GetInstance().Warning(RuleMessage(
          __FILE__, __LINE__, "inverse kinematics target not found: " + ik->targetName));
      ik->targetMissingReported = true;
    }
    return false;
  }
  ik->targetMissingReported = false;

  Skeleton& skeleton = model->skeleton;
  // A scale of 0 would put the target at infinity; the chain keeps its pose instead.
  if (skeleton.bones.empty() || model->scale == 0.0f) return false;

  const GameObject& target = objects.GetObject(ik->targetName);
  const Vector world = target.position - object.position;
  const Vector inModel = Rotate(Conjugate(object.orientation), world) * (1.0f / model->scale);
  const QuatVec base = skeleton.modelPose(skeleton.findBone(ik->baseBone).id);
  const Vector inBase = base.Inverse().Transform(inModel);

  ccdStep(ik->joints, ik->jointOrder, inBase);
  copyJointRotations(ik->joints, skeleton);
  return true;
}
