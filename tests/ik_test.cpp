// The inverse-kinematics step: reach, limits, gradual approach, the copy to bones, and the
// whole step on scene objects with transforms, scale and a missing target.
#include "ik.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "animation_manager.h"
#include "model_comp.h"
#include "object_manager.h"
#include "skeleton.h"
#include "test_support.h"

namespace {

constexpr float kPi = 3.14159265f;
const Quaternion kIdentity(1, Vector());

Quaternion aboutZ(float angle) { return {std::cos(angle / 2), Vector(0, 0, std::sin(angle / 2))}; }

// The angle between a joint's rotation and the identity.
float turnAngle(const Quaternion& q) { return 2 * std::acos(std::min(std::fabs(q.s), 1.0f)); }

bool finite(const Quaternion& q) {
  return std::isfinite(q.s) && std::isfinite(q.v.x) && std::isfinite(q.v.y) && std::isfinite(q.v.z);
}

IKJoint joint(const std::string& name, const Vector& trans, float maxAngle = kPi) {
  IKJoint j;
  j.name = name;
  j.trans = trans;
  j.restRot = kIdentity;
  j.rot = kIdentity;
  j.maxAngle = maxAngle;
  return j;
}

// Three links of length 2 along +x from the base origin; the last joint is the tip.
std::vector<IKJoint> straightChain() {
  return {joint("j0", Vector()), joint("j1", Vector(2, 0, 0)), joint("j2", Vector(2, 0, 0)),
          joint("tip", Vector(2, 0, 0))};
}

Vector tipInBase(const std::vector<IKJoint>& joints) { return ikTipInFrame(joints, 0); }

// A skeleton whose bones carry the chain's names under a root bone "base".
Skeleton chainSkeleton(const Quaternion& initialRot) {
  Skeleton s;
  const std::vector<std::string> names = {"base", "j0", "j1", "j2", "tip"};
  for (size_t i = 0; i < names.size(); ++i) {
    Bone b;
    b.id = static_cast<uint32_t>(i);
    b.name = names[i];
    b.rot = initialRot;
    b.trans = i > 1 ? Vector(2, 0, 0) : Vector();
    b.animated = false;
    if (i + 1 < names.size()) b.children.push_back(static_cast<uint32_t>(i + 1));
    s.bones.push_back(b);
    s.boneAnimTracks.emplace_back();
  }
  s.bones[0].rot = kIdentity;
  s.updatePose();
  return s;
}

}  // namespace

TEST(IKStep, TipAlreadyNearTargetChangesNothing) {
  std::vector<IKJoint> joints = straightChain();
  const std::vector<IKJoint> before = joints;
  ccdStep(joints, {2, 1, 0}, Vector(6.5f, 0.6f, 0));
  for (size_t i = 0; i < joints.size(); ++i) EXPECT_EQ(joints[i].rot, before[i].rot) << i;
}

TEST(IKStep, TargetStraightAlongTheTipChangesNothing) {
  for (const std::vector<int>& order : {std::vector<int>{2, 1, 0}, std::vector<int>{0, 1, 2}}) {
    std::vector<IKJoint> joints = straightChain();
    ccdStep(joints, order, Vector(20, 0, 0));
    for (const IKJoint& j : joints) EXPECT_EQ(j.rot, kIdentity) << j.name;
  }
}

TEST(IKStep, JointWithoutFreedomStaysAtItsRestRotation) {
  std::vector<IKJoint> joints = straightChain();
  joints[1].restRot = aboutZ(0.3f);
  joints[1].rot = joints[1].restRot;
  joints[1].maxAngle = 0;
  for (int frame = 0; frame < 20; ++frame) {
    ccdStep(joints, {2, 1, 0}, Vector(0, 5, 3));
    EXPECT_EQ(joints[1].rot, joints[1].restRot) << "frame " << frame;
  }
  // The other joints did move, so the target was one that turns joints.
  EXPECT_NE(joints[0].rot, kIdentity);
}

TEST(IKStep, AngleLimitHoldsTheJointAtItsMaximum) {
  std::vector<IKJoint> joints = {joint("j0", Vector(), 0.2f), joint("tip", Vector(3, 0, 0))};
  for (int frame = 0; frame < 200; ++frame) ccdStep(joints, {0}, Vector(0, 6, 0));
  EXPECT_NEAR(turnAngle(joints[0].rot) / 2, 0.2f, 1e-4f);
  EXPECT_GT(joints[0].rot.v.z, 0);  // towards +y: a positive turn about z
}

// One joint at the origin, a tip 3 away along x and the target on +y: each frame the joint
// turns by a tenth of the angle that remains, about z.
TEST(IKStep, FixedTargetIsApproachedByATenthOfTheAnglePerStep) {
  std::vector<IKJoint> joints = {joint("j0", Vector()), joint("tip", Vector(3, 0, 0))};
  const Vector target(0, 5, 0);
  float remaining = kPi / 2;
  float turned = 0;
  float lastDistance = Length(tipInBase(joints) - target);
  for (int frame = 0; frame < 15; ++frame) {
    ccdStep(joints, {0}, target);
    turned += remaining * kIKStepShare;
    remaining *= 1 - kIKStepShare;
    EXPECT_NEAR(turnAngle(joints[0].rot), turned, 1e-4f) << "frame " << frame;
    EXPECT_NEAR(joints[0].rot.v.x, 0, 1e-6f);
    EXPECT_NEAR(joints[0].rot.v.y, 0, 1e-6f);
    const float distance = Length(tipInBase(joints) - target);
    EXPECT_LT(distance, lastDistance) << "frame " << frame;
    lastDistance = distance;
  }
}

TEST(IKStep, LongerChainGetsMonotonicallyCloserAndStopsWithinReach) {
  for (const std::vector<int>& order : {std::vector<int>{2, 1, 0}, std::vector<int>{0, 1, 2}}) {
    std::vector<IKJoint> joints = straightChain();
    const Vector target(1, 3, 2);
    float lastDistance = Length(tipInBase(joints) - target);
    int frame = 0;
    for (; frame < 500 && lastDistance > kIKReachDistance; ++frame) {
      ccdStep(joints, order, target);
      const float distance = Length(tipInBase(joints) - target);
      ASSERT_LE(distance, lastDistance + 1e-5f) << "frame " << frame;
      lastDistance = distance;
    }
    EXPECT_LE(lastDistance, kIKReachDistance);
    // Once within reach nothing moves any more.
    const std::vector<IKJoint> reached = joints;
    ccdStep(joints, order, target);
    for (size_t i = 0; i < joints.size(); ++i) EXPECT_EQ(joints[i].rot, reached[i].rot);
  }
}

// Orders and targets that give the step nothing to measure must leave every rotation a number.
TEST(IKStep, DegenerateChainsKeepFiniteRotations) {
  struct Case {
    const char* what;
    std::vector<int> order;
    Vector target;
  };
  const std::vector<Case> cases = {
      {"the tip itself in the order", {3, 2, 1}, Vector(0, 5, 0)},
      {"indices outside the chain", {7, -1, 1}, Vector(0, 5, 0)},
      {"shorter order than the chain", {1}, Vector(0, 5, 0)},
      {"target on a pivot", {0, 1, 2}, Vector(0, 0, 0)},
      {"target straight behind the tip", {2, 1, 0}, Vector(-20, 0, 0)},
      {"empty order", {}, Vector(0, 5, 0)},
  };
  for (const Case& c : cases) {
    std::vector<IKJoint> joints = straightChain();
    for (int frame = 0; frame < 10; ++frame) ccdStep(joints, c.order, c.target);
    for (const IKJoint& j : joints) EXPECT_TRUE(finite(j.rot)) << c.what << ", " << j.name;
  }
  // Tip and target almost in line from the pivot: the normalised directions' dot product
  // rounds to 1.00000012 while their cross product is still 1.2e-7 long.
  std::vector<IKJoint> joints = {joint("j0", Vector()),
                                 joint("tip", Vector(-0.266490459f, 1.34079123f, 2.86933756f))};
  ccdStep(joints, {0}, Vector(-1.49436235f, 7.51856184f, 16.0899715f));
  EXPECT_TRUE(finite(joints[0].rot));
  EXPECT_NEAR(Dot(joints[0].rot, kIdentity), 1, 1e-6f);
}

// Joints built from bones without a rotation start at the all-zero quaternion: they must
// reach like joints at the identity, not stand folded up and frozen.
TEST(IKStep, ZeroRotationsReachLikeTheIdentity) {
  std::vector<IKJoint> zero = straightChain();
  for (IKJoint& j : zero) j.rot = j.restRot = Quaternion(0, Vector());
  std::vector<IKJoint> identity = straightChain();
  EXPECT_NEAR(tipInBase(zero).x, 6, 1e-6f);
  const Vector target(2, 4, 0);
  for (int frame = 0; frame < 20; ++frame) {
    ccdStep(zero, {2, 1, 0}, target);
    ccdStep(identity, {2, 1, 0}, target);
  }
  const Vector reached = tipInBase(zero);
  EXPECT_NEAR(Length(reached - tipInBase(identity)), 0, 1e-5f);
  EXPECT_LT(Length(reached - target), Length(Vector(6, 0, 0) - target) - 1);
}

// A bone id past the 40-entry pose array (a damaged skeleton) reads the identity.
TEST(IKStep, BaseBoneIdPastThePoseArrayIsTheIdentity) {
  GameObject o;
  o.name = "ik_far_id";
  ModelComp model;
  model.skeleton = chainSkeleton(kIdentity);
  model.skeleton.bones[0].id = 45;
  o.AttachComponent(model);
  IKComp ik;
  ik.targetName = "ik_far_id_target";
  ik.joints = straightChain();
  ik.jointOrder = {2, 1, 0};
  ik.baseBone = "base";
  o.AttachComponent(ik);
  ObjectManager& objects = ObjectManager::GetInstance();
  objects.AddObject(o);
  GameObject target;
  target.name = "ik_far_id_target";
  target.position = Vector(1, 3, 2);
  objects.AddObject(target);

  std::vector<IKJoint> expected = straightChain();
  std::lock_guard<std::mutex> hold(objects.lock);
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_TRUE(runInverseKinematics(objects.GetObject("ik_far_id"), objects));
    ccdStep(expected, {2, 1, 0}, Vector(1, 3, 2));
  }
  const IKComp& done = *objects.GetObject("ik_far_id").GetComponentAs<IKComp>("IKComp");
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(Dot(done.joints[i].rot, expected[i].rot), 1.0f, 1e-5f) << i;
}

TEST(IKStep, ExpressesTheTargetInEachJointsFrame) {
  std::vector<IKJoint> joints = straightChain();
  joints[0].rot = aboutZ(kPi / 2);  // the chain now points along +y
  const Vector tip = tipInBase(joints);
  EXPECT_NEAR(tip.x, 0, 1e-5f);
  EXPECT_NEAR(tip.y, 6, 1e-5f);
  // Joint 2's pivot sits at (0, 4) of the base frame once joint 0 has turned the chain.
  const Vector local = ikPointInFrame(joints, 2, Vector(0, 4, 0));
  EXPECT_NEAR(local.x, joints[2].trans.x, 1e-5f);
  EXPECT_NEAR(local.y, joints[2].trans.y, 1e-5f);
  EXPECT_NEAR(Length(ikPointInFrame(joints, 0, Vector(0, 4, 0)) - Vector(0, 4, 0)), 0, 1e-6f);
}

TEST(IKCopy, RotationsGoToTheBonesOfTheSameNameOrTheFirstBone) {
  Skeleton s = chainSkeleton(aboutZ(1.0f));
  std::vector<IKJoint> joints = straightChain();
  joints[1].rot = aboutZ(0.25f);
  joints[3].name = "no such bone";
  joints[3].rot = aboutZ(-0.5f);
  copyJointRotations(joints, s);
  EXPECT_EQ(s.bones[1].rot, kIdentity);      // j0
  EXPECT_EQ(s.bones[2].rot, aboutZ(0.25f));  // j1
  EXPECT_EQ(s.bones[3].rot, kIdentity);      // j2
  EXPECT_EQ(s.bones[4].rot, aboutZ(1.0f));   // "tip" received nothing
  EXPECT_EQ(s.bones[0].rot, aboutZ(-0.5f));  // the unknown name fell back to the first bone
}

class IKObjectTest : public ::testing::Test {
 protected:
  // A chained model at `position`, turned by `orientation`, with the target object
  // `targetName` (added only when addTarget) at targetPosition.
  void build(const std::string& name, const Vector& position, const Quaternion& orientation,
             float scale, const std::string& targetName, const Vector& targetPosition,
             bool addTarget) {
    GameObject o;
    o.name = name;
    o.position = position;
    o.orientation = orientation;
    ModelComp model;
    model.skeleton = chainSkeleton(kIdentity);
    model.scale = scale;
    o.AttachComponent(model);
    IKComp ik;
    ik.targetName = targetName;
    ik.joints = straightChain();
    ik.jointOrder = {2, 1, 0};
    ik.baseBone = "base";
    o.AttachComponent(ik);
    objects.AddObject(o);
    if (addTarget) {
      GameObject t;
      t.name = targetName;
      t.position = targetPosition;
      objects.AddObject(t);
    }
  }
  IKComp& ikOf(const std::string& name) {
    return *objects.GetObject(name).GetComponentAs<IKComp>("IKComp");
  }
  Skeleton& skeletonOf(const std::string& name) {
    return objects.GetObject(name).GetComponentAs<ModelComp>("ModelComp")->skeleton;
  }

  ObjectManager& objects = ObjectManager::GetInstance();
};

// The object's pose and scale carry the target into model space: the step must match a bare
// step towards the same point in the base frame.
TEST_F(IKObjectTest, TargetIsTakenIntoTheModelsFrame) {
  const Quaternion quarterTurnY(std::cos(kPi / 4), Vector(0, std::sin(kPi / 4), 0));
  // Model-space target (1, 3, 2) at scale 2, object at (10, 0, 0) turned a quarter about y.
  const Vector modelTarget(1, 3, 2);
  const Vector world = Vector(10, 0, 0) + Rotate(quarterTurnY, modelTarget * 2.0f);
  build("ik_transformed", Vector(10, 0, 0), quarterTurnY, 2.0f, "ik_transformed_target", world,
        true);
  std::vector<IKJoint> expected = straightChain();
  std::lock_guard<std::mutex> hold(objects.lock);
  for (int frame = 0; frame < 5; ++frame) {
    EXPECT_TRUE(runInverseKinematics(objects.GetObject("ik_transformed"), objects));
    ccdStep(expected, {2, 1, 0}, modelTarget);
  }
  const IKComp& ik = ikOf("ik_transformed");
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(Dot(ik.joints[i].rot, expected[i].rot), 1.0f, 1e-5f) << i;
  }
  // And the bones carry the joints' rotations for the next pose update.
  EXPECT_EQ(skeletonOf("ik_transformed").bones[2].rot, ik.joints[1].rot);
}

TEST_F(IKObjectTest, TipWithinReachStillCopiesRotations) {
  build("ik_reached", Vector(), kIdentity, 1.0f, "ik_reached_target", Vector(6.2f, 0.5f, 0), true);
  std::lock_guard<std::mutex> hold(objects.lock);
  Skeleton& s = skeletonOf("ik_reached");
  for (Bone& b : s.bones) b.rot = aboutZ(0.7f);
  EXPECT_TRUE(runInverseKinematics(objects.GetObject("ik_reached"), objects));
  for (const IKJoint& j : ikOf("ik_reached").joints) EXPECT_EQ(j.rot, kIdentity);
  for (size_t i = 1; i < s.bones.size(); ++i) EXPECT_EQ(s.bones[i].rot, kIdentity) << i;
}

TEST_F(IKObjectTest, MissingTargetSkipsTheStepAndWarnsOnce) {
  CapturedLog log;
  build("ik_lonely", Vector(), kIdentity, 1.0f, "ik_nobody", Vector(), false);
  std::lock_guard<std::mutex> hold(objects.lock);
  Skeleton& s = skeletonOf("ik_lonely");
  s.bones[2].rot = aboutZ(0.7f);
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_FALSE(runInverseKinematics(objects.GetObject("ik_lonely"), objects));
  }
  EXPECT_EQ(s.bones[2].rot, aboutZ(0.7f));  // nothing copied
  const std::string text = log.Text();
  EXPECT_NE(text.find("WARNING: ik.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find("ik_nobody"), std::string::npos) << text;
  EXPECT_EQ(text.find("WARNING", text.find("WARNING") + 1), std::string::npos) << text;
}

TEST_F(IKObjectTest, TargetThatAppearsLaterIsReachedFor) {
  CapturedLog log;
  build("ik_waiting", Vector(), kIdentity, 1.0f, "ik_late_target", Vector(), false);
  {
    std::lock_guard<std::mutex> hold(objects.lock);
    EXPECT_FALSE(runInverseKinematics(objects.GetObject("ik_waiting"), objects));
  }
  GameObject late;
  late.name = "ik_late_target";
  late.position = Vector(0, 5, 0);
  objects.AddObject(late);
  std::lock_guard<std::mutex> hold(objects.lock);
  EXPECT_TRUE(runInverseKinematics(objects.GetObject("ik_waiting"), objects));
  EXPECT_NE(ikOf("ik_waiting").joints[2].rot, kIdentity);
}

// The AnimationManager bends the chain right after the pose update, so the bones it writes
// show in the next frame's palette.
TEST_F(IKObjectTest, AnimationManagerRunsTheStepEveryFrame) {
  CapturedLog log;
  build("ik_animated", Vector(), kIdentity, 1.0f, "ik_animated_target", Vector(0, 5, 0), true);
  AnimationManager& animation = AnimationManager::GetInstance();
  animation.Init();
  animation.Update();
  Quaternion afterFirst;
  Quaternion chainFirst;  // j0 j1 j2 after the first frame: bone j2's rotation in model space
  {
    std::lock_guard<std::mutex> hold(objects.lock);
    const std::vector<IKJoint>& j = ikOf("ik_animated").joints;
    afterFirst = j[2].rot;
    chainFirst = j[0].rot * j[1].rot * j[2].rot;
    EXPECT_NE(afterFirst, kIdentity);
    EXPECT_EQ(skeletonOf("ik_animated").bones[3].rot, afterFirst);  // j2
  }
  animation.Update();
  std::lock_guard<std::mutex> hold(objects.lock);
  const Skeleton& s = skeletonOf("ik_animated");
  // The palette of the second frame was built from the bone rotation the first one wrote.
  const Matrix expected = Matrix::FromQuatVec(s.modelPoses[3]) * s.bones[3].offsetMatrix;
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(s.skinMatrices[3].m[i], expected.m[i]);
  EXPECT_NE(ikOf("ik_animated").joints[2].rot, afterFirst);
  EXPECT_NEAR(Dot(s.modelPoses[3].q, chainFirst), 1.0f, 1e-5f);
  animation.Shutdown();
}
