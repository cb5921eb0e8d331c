// Track clocks and sampling, skeleton poses and palettes, and the AnimationManager step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "animation_manager.h"
#include "animation_stuff.h"
#include "curve_follow.h"
#include "model_comp.h"
#include "object_manager.h"
#include "skeleton.h"
#include "test_support.h"

namespace {

// Builds a track with one identity-rotation key per time, in the order given. The rotation is set
// by hand because a key left at its defaults carries an all-zero quaternion. The keys are not
// sorted, so callers pass the times in rising order, and the clock is left at its default.
AnimTrack trackWithKeys(std::initializer_list<double> times, double duration) {
  AnimTrack track;
  for (double t : times) {
    AnimKey key;
    key.time = t;
    key.rot = Quaternion(1, Vector());
    track.keyFrames.push_back(key);
  }
  track.duration = duration;
  return track;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t countOf(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A quaternion holds half the turning angle: cos and sin of a quarter of pi (45 degrees, both
// about 0.7071) give a 90 degree turn about z. It takes (0, 1, 0) to (-1, 0, 0), the result the
// skeleton tests below rely on.
const Quaternion kQuarterZ(std::cos(0.25f * 3.1415927f),
                           Vector(0, 0, std::sin(0.25f * 3.1415927f)));

// For a clock value, sample() names the key before it, the key after it and how far between the
// two it stands, from 0 to 1. After the last key the segment runs over the end of the loop to the
// first key.
TEST(TrackSampling, FramesAroundTheClock) {
  struct Case {
    // The arrays behind these lists live as long as the cases table because Case is a plain
    // aggregate filled with braces. With a constructor taking the list they would end with the
    // initializer, and the loop would read dead memory.
    std::initializer_list<double> keys;
    double duration, curTime;
    int prev, next;
    double norm;
  };
  // The wrap segment is as long as the time from the last key to the end plus the time from the
  // start to the first key. For keys 0.5 and 1.5 over 2 seconds, a clock of 0.25 is 0.5 + 0.25 =
  // 0.75 into a segment of 1. With no keys both indices are -1, and a single key is both ends at
  // 0.
  const Case cases[] = {
      {{0, 1, 2}, 3, 0.5, 0, 1, 0.5},
      {{0, 1, 2}, 3, 2.5, 2, 0, 0.5},
      // On the first key the time falls into the wrap segment, at its end.
      {{0, 1, 2}, 3, 0.0, 2, 0, 1.0},
      // On an inner key the segment ending there is chosen.
      {{0, 1, 2}, 3, 1.0, 0, 1, 1.0},
      // remTime 0.5 and initTime 0.5 make a wrap segment of 1.
      {{0.5, 1.5}, 2, 0.25, 1, 0, 0.75},
      {{0.5, 1.5}, 2, 1.75, 1, 0, 0.25},
      {{}, 0, 0, -1, -1, 0},
      {{0.3}, 0, 0.7, 0, 0, 0},
  };
  // One log spans the whole table, so a report from a single case, the empty and the one-key track
  // included, fails the check after the loop.
  CapturedLog log;
  for (const Case& c : cases) {
    AnimTrack track = trackWithKeys(c.keys, c.duration);
    track.curTime = c.curTime;
    const AnimFrame frame = track.sample();
    EXPECT_EQ(frame.prevKey, c.prev) << "at " << c.curTime;
    EXPECT_EQ(frame.nextKey, c.next) << "at " << c.curTime;
    EXPECT_DOUBLE_EQ(frame.normTime, c.norm) << "at " << c.curTime;
  }
  EXPECT_EQ(log.Text(), "");
}

// setTime takes a time outside the loop back into it by whole durations: over 3 seconds, 7 becomes
// 1 and -1 becomes 2. Input that cannot be wrapped leaves the clock as it was.
TEST(TrackClock, SetTimeWrapsIntoTheLoop) {
  struct Case {
    // The cases that expect an unchanged clock start at 0.4, not 0, so that a clock reset to zero
    // cannot pass for one that was left alone.
    double duration, start, set, expected;
    size_t keys;
  };
  const Case cases[] = {
      {3, 0, 7, 1, 2},
      {3, 0, -1, 2, 2},
      {3, 0, 3, 3, 2},  // the end of the loop stays
      {3, 0, 0, 0, 2},
      {0, 0.4, 5, 0.4, 1},             // no length: the clock stays
      {3, 0.4, 5, 0.4, 0},             // no keys: the clock stays
      {3, 0.4, NAN, 0.4, 2},           // not a time
      {3, 0.4, INFINITY, 0.4, 2},      // would never leave the wrap
      {0.5, 0, 1e12 + 0.25, 0.25, 2},  // far away: reduced, not looped a trillion times
      {-3, 0.4, 5, 0.4, 2},            // a negative length has no loop: the clock stays
      {-3, 0.4, -1, 0.4, 2},
  };
  for (const Case& c : cases) {
    AnimTrack track;
    // The keys stay at their defaults, since these cases vary just their number, the duration and
    // the times.
    track.keyFrames.resize(c.keys);
    track.duration = c.duration;
    track.curTime = c.start;
    track.setTime(c.set);
    EXPECT_NEAR(track.curTime, c.expected, 1e-6) << "setTime(" << c.set << ") over " << c.duration;
  }

  // A single key with no duration is a fixed pose: advancing by 0.5 leaves the clock at 0 instead
  // of letting it run on.
  AnimTrack oneKey = trackWithKeys({0.2}, 0);
  oneKey.advanceTime(0.5);
  EXPECT_EQ(oneKey.curTime, 0);
}

// Scaling by 2 must move the clock along with the keys. At 1.5 of 2 seconds the track stands three
// quarters through its loop, and at 3 of 4 it still does, so the pose does not jump.
TEST(TrackClock, ScaleTimeStretchesKeysDurationAndClock) {
  AnimTrack track = trackWithKeys({0, 1}, 2);
  track.curTime = 1.5;
  track.scaleTime(2);
  EXPECT_EQ(track.keyFrames[0].time, 0);
  EXPECT_EQ(track.keyFrames[1].time, 2);
  EXPECT_EQ(track.duration, 4);
  EXPECT_EQ(track.curTime, 3);

  // A negative factor turns the duration negative: the keys and the length are scaled, and
  // the clock, with no loop to wrap into, stays where it was.
  track.scaleTime(-1);
  EXPECT_EQ(track.duration, -4);
  EXPECT_EQ(track.keyFrames[1].time, -2);
  EXPECT_EQ(track.curTime, 3);
  // Advancing follows the same rule as setting the time: with a duration of -4 there is no loop,
  // so the clock stays at 3 instead of going to 3.5.
  track.advanceTime(0.5);
  EXPECT_EQ(track.curTime, 3);
}

// The last key sits on the end of the loop and the first on its start, so the wrap segment is 1 -
// 1 + 0 = 0 long. A clock of 0 falls into that segment, and dividing by its length would give no
// usable number.
TEST(TrackSampling, ZeroLengthWrapIsReportedAndStandsOnTheFirstKey) {
  AnimTrack track = trackWithKeys({0, 1}, 1);
  // The two keys get different translations so that the pose at the end shows which of them was
  // used.
  track.keyFrames[0].trans = Vector(1, 2, 3);
  track.keyFrames[1].trans = Vector(7, 7, 7);
  CapturedLog log;
  const AnimFrame frame = track.sample();
  // The report has to carry both parts of the zero length and the source file it came from, so the
  // wording of the log is fixed here too.
  EXPECT_NE(log.Text().find("remTime = 0"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("initTime = 0"), std::string::npos);
  EXPECT_NE(log.Text().find("animation_stuff.cpp:"), std::string::npos);
  EXPECT_NE(log.Text().find(" Divide by zero"), std::string::npos);
  EXPECT_EQ(frame.prevKey, 1);
  EXPECT_EQ(frame.nextKey, 0);
  // A norm time of 1 puts the whole weight on nextKey, which is key 0, so the pose below is
  // exactly its (1, 2, 3).
  EXPECT_EQ(frame.normTime, 1);
  const QuatVec pose = track.framePose(frame);
  EXPECT_EQ(pose.t, Vector(1, 2, 3));
  EXPECT_EQ(pose.q, Quaternion(1, Vector()));
}

// Key 5 lies beyond the duration of 3, so the wrap segment comes out negative: 3 - 5 + 1 = -1. The
// clock of 0.5 is 3 - 5 + 0.5 = -1.5 into it, and -1.5 / -1 gives the 1.5 expected below.
TEST(TrackSampling, KeysBeyondTheLoopReportAnInvalidNormTime) {
  AnimTrack track = trackWithKeys({1, 5}, 3);
  track.curTime = 0.5;
  CapturedLog log;
  const AnimFrame frame = track.sample();
  EXPECT_DOUBLE_EQ(frame.normTime, 1.5);  // reported, not altered
  EXPECT_NE(log.Text().find("animFrame.normTime = 1.5"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find(" Invalid frame norm time"), std::string::npos);
}

TEST(TrackPose, InterpolatesTranslationLinearlyAndRotationAlongTheArc) {
  AnimTrack track = trackWithKeys({0, 1}, 2);
  track.keyFrames[1].trans = Vector(2, 4, 0);
  track.keyFrames[1].rot = kQuarterZ;
  // The frame is written out by hand, so framePose is tested apart from sample() and the track's
  // clock plays no part.
  const QuatVec pose = track.framePose({0, 1, 0.5});
  EXPECT_FLOAT_EQ(pose.t.x, 1);
  EXPECT_FLOAT_EQ(pose.t.y, 2);
  // Halfway through a 90 degree turn is 45 degrees, and the quaternion holds half of that, 22.5
  // degrees or an eighth of pi.
  const float eighth = 0.125f * 3.1415927f;
  EXPECT_NEAR(pose.q.s, std::cos(eighth), 1e-6);
  EXPECT_NEAR(pose.q.v.z, std::sin(eighth), 1e-6);
}

TEST(TrackPose, TranslationOnlyKeysGiveAFinitePose) {
  // Keys that received only a translation carry the all-zero rotation.
  AnimTrack track;
  track.keyFrames.resize(2);
  track.keyFrames[1].time = 1;
  track.keyFrames[1].trans = Vector(0, 2, 0);
  track.duration = 2;
  const QuatVec pose = track.framePose({0, 1, 0.5});
  EXPECT_FLOAT_EQ(pose.t.y, 1);
  // Scaling an all-zero quaternion to unit length divides zero by zero. The NaN from that would
  // spread to the bones below, so the blend has to come out finite.
  EXPECT_TRUE(std::isfinite(pose.q.s) && std::isfinite(pose.q.v.x));
}

// A root and one child one unit above it; the root's track turns a quarter about z.
class TwoBoneChain : public ::testing::Test {
 protected:
  // Only the root gets a key, and a single key gives the same pose at whatever the clock shows.
  // The tip has an empty track, so its place comes from the bone itself, and that place is
  // relative to the root.
  void SetUp() override {
    skeleton.bones.resize(2);
    skeleton.boneAnimTracks.resize(2);
    // Ids equal indices here, as the bones' child lists and modelPose() address bones by number.
    for (uint32_t i = 0; i < 2; ++i) skeleton.bones[i].id = i;
    skeleton.bones[0].name = "root";
    skeleton.bones[1].name = "tip";
    skeleton.bones[0].children = {1};
    skeleton.bones[1].trans = Vector(0, 1, 0);
    skeleton.bones[1].rot = Quaternion(1, Vector());
    // The child's rest pose is one unit up: its offset undoes that.
    skeleton.bones[1].setOffsetMatrix(Matrix::Translation(0, -1, 0));
    AnimKey key;
    key.rot = kQuarterZ;
    skeleton.boneAnimTracks[0].keyFrames = {key};
  }
  Skeleton skeleton;
};

// The root's turn carries the child from (0, 1, 0) to (-1, 0, 0). Skinning a mesh point first
// applies the offset, which takes (0, 1, 0) to the child's origin, and then the child's model
// pose, so the point lands on the child.
TEST_F(TwoBoneChain, QuarterTurnOfTheRootSwingsTheChildToMinusX) {
  skeleton.updatePose();
  const QuatVec child = skeleton.modelPose(1);
  EXPECT_NEAR(child.t.x, -1, 1e-6);
  EXPECT_NEAR(child.t.y, 0, 1e-6);
  EXPECT_NEAR(child.t.z, 0, 1e-6);
  // A mesh point at the child's rest place follows the child.
  const Vector skinned = skeleton.skinMatrices[1] * Vector(0, 1, 0, 1);
  EXPECT_NEAR(skinned.x, -1, 1e-6);
  EXPECT_NEAR(skinned.y, 0, 1e-6);
  ASSERT_EQ(skeleton.boneFrames.size(), 2u);
  ASSERT_EQ(skeleton.bonePoses.size(), 2u);
  // A bone without keys still has an entry in boneFrames, marked by -1 as sample() does for an
  // empty track, so the list can be indexed by bone.
  EXPECT_EQ(skeleton.boneFrames[1].prevKey, -1);
}

TEST_F(TwoBoneChain, BonesWithoutKeysOrAnimationKeepTheirPose) {
  // The child has no keys; the root has keys but is switched off and turned by hand.
  skeleton.bones[0].animated = false;
  // These values stand only because the root is switched off; otherwise updatePose() would write
  // the quarter turn from its key over them.
  skeleton.bones[0].rot = Quaternion(1, Vector());
  skeleton.bones[0].trans = Vector(5, 0, 0);
  skeleton.updatePose();
  EXPECT_EQ(skeleton.bones[0].rot, Quaternion(1, Vector()));
  EXPECT_EQ(skeleton.bones[1].trans, Vector(0, 1, 0));
  // The hand-set root still moves what hangs below it: (5, 0, 0) plus the child's own (0, 1, 0)
  // gives (5, 1, 0).
  const QuatVec child = skeleton.modelPose(1);
  EXPECT_NEAR(child.t.x, 5, 1e-6);
  EXPECT_NEAR(child.t.y, 1, 1e-6);
}

TEST_F(TwoBoneChain, LookupsAndSubtreeFlags) {
  EXPECT_EQ(skeleton.findBone("tip").id, 1u);
  // An unknown name still yields a bone, with id 0. The id alone therefore cannot tell a miss from
  // a hit on the root.
  EXPECT_EQ(skeleton.findBone("no such bone").id, 0u);
  // The flag goes down from the given bone and not up: starting at the tip leaves the root
  // animated, and starting at the root reaches the root itself.
  skeleton.setAnimatedTree(1, false);
  EXPECT_TRUE(skeleton.bones[0].animated);
  EXPECT_FALSE(skeleton.bones[1].animated);
  skeleton.setAnimatedTree(0, false);
  EXPECT_FALSE(skeleton.bones[0].animated);
}

// Bones and keys without a rotation hold the all-zero quaternion; it must turn nothing, not
// fold the bones below onto their parent.
TEST(SkeletonPose, ZeroRotationsComposeAsTheIdentity) {
  struct Case {
    const char* what;
    uint32_t zeroBone;
    bool fromKeys;
  } cases[] = {{"root", 0, false}, {"middle bone", 1, false}, {"middle bone's keys", 1, true}};
  for (const Case& c : cases) {
    // root -> middle (one up) -> end (one up), the root turned a quarter about z.
    Skeleton s;
    s.bones.resize(3);
    s.boneAnimTracks.resize(3);
    for (uint32_t i = 0; i < 3; ++i) {
      s.bones[i].id = i;
      s.bones[i].rot = Quaternion(1, Vector());
      s.bones[i].trans = i == 0 ? Vector() : Vector(0, 1, 0);
      if (i < 2) s.bones[i].children = {i + 1};
    }
    s.bones[0].rot = kQuarterZ;
    // With the root's rotation zeroed its quarter turn is gone and the chain stands straight, two
    // units up. In the other cases the root still turns, and the end bone lands at (-2, 0, 0).
    const Vector end = c.zeroBone == 0 ? Vector(0, 2, 0) : Vector(-2, 0, 0);
    if (c.fromKeys) {
      AnimTrack& track = s.boneAnimTracks[c.zeroBone];
      track.keyFrames.resize(2);  // translation-only keys: the rotation stays all zero
      // Both keys hold the bone's own rest translation, so the blend between them leaves it in
      // place and the rotation alone decides the result.
      track.keyFrames[0].trans = track.keyFrames[1].trans = Vector(0, 1, 0);
      track.keyFrames[1].time = 1;
      track.duration = 2;
      // Halfway between the keys, two all-zero rotations are blended, which is harder than reading
      // one of them from a bone.
      track.curTime = 0.5;
    } else {
      s.bones[c.zeroBone].rot = Quaternion(0, Vector());
    }
    s.updatePose();
    const QuatVec pose = s.modelPose(2);
    EXPECT_NEAR(pose.t.x, end.x, 1e-6) << c.what;
    EXPECT_NEAR(pose.t.y, end.y, 1e-6) << c.what;
    // The skin of the end bone follows it: a mesh point at its model pose is not collapsed.
    EXPECT_NEAR(Length(Rotate(pose.q, Vector(1, 0, 0))), 1, 1e-6) << c.what;
  }
}

// The palette has 40 entries, 0 to 39. Ids past it must not index the array; they give a zero
// translation and a default-built rotation.
TEST(SkeletonPose, BonesPastThePaletteStandAtTheIdentity) {
  Skeleton s;
  // The marker (7, 7, 7) in each entry makes a read from the palette visible, whichever slot it
  // hits.
  s.modelPoses.fill(QuatVec(Quaternion(1, Vector()), Vector(7, 7, 7)));
  for (uint32_t id : {40u, 41u, 1000u, 0xffffffffu}) {
    const QuatVec pose = s.modelPose(id);
    EXPECT_EQ(pose.t, Vector()) << id;
    EXPECT_EQ(pose.q, Quaternion()) << id;
  }
  EXPECT_EQ(s.modelPose(39).t, Vector(7, 7, 7));
}

// The preset matrix has its x translation, 1, in row 0, column 3. If updatePose() reset the
// palette for an empty skeleton, that element would change.
TEST(SkeletonPose, EmptySkeletonLeavesThePaletteAlone) {
  Skeleton skeleton;
  skeleton.skinMatrices[0] = Matrix::Translation(1, 2, 3);
  skeleton.updatePose();
  EXPECT_EQ(skeleton.skinMatrices[0](0, 3), 1);
  EXPECT_TRUE(skeleton.boneFrames.empty());
}

// Bone data may come from a file, so posing has to cope with a tree that loops back, a child index
// past the end and more bones than the palette holds.
TEST(SkeletonPose, DamagedTreesAndOversizedSkeletonsStayInBounds) {
  struct Case {
    const char* label;
    size_t bones;
    bool cycle;
    bool badChild;
  };
  const Case cases[] = {
      {"chain of 45", 45, false, false},
      {"cycle", 3, true, false},
      {"child index out of range", 3, false, true},
  };
  for (const Case& c : cases) {
    Skeleton skeleton;
    skeleton.bones.resize(c.bones);
    skeleton.boneAnimTracks.resize(c.bones);
    for (uint32_t i = 0; i < c.bones; ++i) {
      skeleton.bones[i].id = i;
      skeleton.bones[i].rot = Quaternion(1, Vector());
      skeleton.bones[i].trans = Vector(0, 1, 0);
      if (i + 1 < c.bones) skeleton.bones[i].children = {i + 1};
    }
    // The last bone names the root as its child. A walk that followed this link would not end, or
    // would pose the root again on top of the chain.
    if (c.cycle) skeleton.bones.back().children = {0};
    if (c.badChild) skeleton.bones.back().children = {uint32_t(c.bones + 7)};
    CapturedLog log;
    skeleton.updatePose();
    // The second update shows that poses are built afresh instead of adding up, and that the
    // warning about too many bones is not repeated each frame.
    skeleton.updatePose();
    // Each bone, the root included, stands one unit above its parent, so bone i is at height i +
    // 1. Of 45 bones 40 are posed, and bone 39 stands at 40; with 3 bones the last stands at 3.
    const size_t posed = std::min(c.bones, Skeleton::kMaxBones);
    EXPECT_NEAR(skeleton.modelPose(uint32_t(posed - 1)).t.y, float(posed), 1e-4) << c.label;
    const size_t warnings = countOf(log.Text(), "only the first 40 are posed");
    EXPECT_EQ(warnings, c.bones > Skeleton::kMaxBones ? 1u : 0u) << c.label;
  }
}

// Each track wraps by its own duration: 3 seconds become 1 in the loop of 2 but stay 3 in the loop
// of 4.
TEST(SkeletonClock, AdvancesEveryTrack) {
  Skeleton skeleton;
  skeleton.boneAnimTracks = {trackWithKeys({0, 1}, 2), trackWithKeys({0, 1}, 4)};
  skeleton.advanceTime(3);
  EXPECT_EQ(skeleton.boneAnimTracks[0].curTime, 1);
  EXPECT_EQ(skeleton.boneAnimTracks[1].curTime, 3);
  skeleton.setTime(0.5);
  EXPECT_EQ(skeleton.boneAnimTracks[1].curTime, 0.5);
}

// One object with a model whose single bone has a two-key track.
class AnimatedObject : public ::testing::Test {
 protected:
  void SetUp() override {
    model.skeleton.bones.resize(1);
    model.skeleton.boneAnimTracks = {trackWithKeys({0, 1}, 2)};
    model.skeleton.boneAnimTracks[0].keyFrames[1].trans = Vector(0, 4, 0);
    object.name = "walker";
  }
  // Looks up the component held by the object, which is the one animateObject works on; changes to
  // the model member after attaching are not what the tests want. A ModelComp must be attached
  // first, because the result is dereferenced.
  ModelComp& attached() { return *object.GetComponentAs<ModelComp>("ModelComp"); }
  ModelComp model;
  GameObject object;
};

TEST_F(AnimatedObject, ClocksFollowTheFrameTime) {
  object.AttachComponent(model);
  // Half a second puts the clock midway between the keys, so the bone rises to half of 4. The same
  // height must show in the skin matrix, which means the pose was rebuilt after the clock moved.
  AnimationManager::animateObject(object, 0.5);
  EXPECT_DOUBLE_EQ(attached().skeleton.boneAnimTracks[0].curTime, 0.5);
  EXPECT_FLOAT_EQ(attached().skeleton.bones[0].trans.y, 2);
  EXPECT_FLOAT_EQ(attached().skeleton.skinMatrices[0](1, 3), 2);
}

// With animate off the clock stands at 0, yet the palette must follow a bone moved by hand. The
// bone's own flag is off as well, or its first key would overwrite the translation of 3.
TEST_F(AnimatedObject, StillModelsStillRebuildTheirPalette) {
  model.animate = false;
  model.skeleton.bones[0].animated = false;
  object.AttachComponent(model);
  attached().skeleton.bones[0].rot = Quaternion(1, Vector());
  attached().skeleton.bones[0].trans = Vector(3, 0, 0);
  AnimationManager::animateObject(object, 0.5);
  EXPECT_EQ(attached().skeleton.boneAnimTracks[0].curTime, 0);
  EXPECT_FLOAT_EQ(attached().skeleton.skinMatrices[0](0, 3), 3);
}

TEST_F(AnimatedObject, CurveFollowerOnThePlateauSetsThePace) {
  object.AttachComponent(model);
  CurveFollowComp follower({Vector(0, 0, 0), Vector(0, 0, 1), Vector(0, 0, 2), Vector(0, 0, 3)},
                           SpeedProfile{0.2f, 0.8f, 1});
  // Halfway round the loop the follower is on the flat part of its speed profile, where the speed
  // is 1 and the expected step is easy to state.
  follower.advance(follower.loopLength / 2);
  object.AttachComponent(follower);
  const float before = object.GetComponentAs<CurveFollowComp>("CurveFollowComp")->travelled;
  const double frameTime = 1.0 / 60;
  AnimationManager::animateObject(object, frameTime);
  // At full speed the step is (0.7 + 0.1) / 60, about 0.0133. The track's clock runs at 18 times
  // the distance covered, here 0.24, well inside its 2 seconds, so no wrap disturbs the
  // comparison.
  const double d = frameTime * (double(0.7f) + 0.1);
  EXPECT_NEAR(object.GetComponentAs<CurveFollowComp>("CurveFollowComp")->travelled - before, d,
              1e-6);
  EXPECT_NEAR(attached().skeleton.boneAnimTracks[0].curTime, 18 * d, 1e-6);
}

TEST_F(AnimatedObject, CurveFollowerCoversTheProfileDistanceEachFrame) {
  // Uneven control points: the curve parameter alone would run at very different speeds.
  object.AttachComponent(model);
  object.AttachComponent(
      CurveFollowComp({Vector(0, 0, 0), Vector(0.1f, 0, 0), Vector(0.2f, 0, 0.1f), Vector(6, 0, 4)},
                      SpeedProfile{0.3f, 0.6f, 2}));
  auto& follower = *object.GetComponentAs<CurveFollowComp>("CurveFollowComp");
  const double frameTime = 1.0 / 60;
  float worst = 0;
  int frames = 0;
  // The frame limit ends the loop if the follower stalls before the end of its curve.
  while (follower.curvePosition / follower.curveLength < 0.99f && frames < 100000) {
    // Taken before the step, because the speed depends on where the follower stands and
    // animateObject moves it.
    const double expected = frameTime * (double(follower.currentSpeed()) * double(0.7f) + 0.1);
    const Vector before = follower.transform.t;
    AnimationManager::animateObject(object, frameTime);
    const float moved = Length(follower.transform.t - before);
    // The first frame is left out: its move starts from wherever the transform stood before
    // animateObject first placed it on the curve.
    if (frames > 0) worst = std::max(worst, float(std::fabs(moved - expected) / expected));
    ++frames;
  }
  // Guards against a loop that ends almost at once, which would leave worst near 0 and prove
  // nothing.
  EXPECT_GT(frames, 100);
  EXPECT_LT(worst, 0.01f);
}

TEST(AnimationManagerModule, UpdateAnimatesTheSceneUnderItsLock) {
  AnimationManager& manager = AnimationManager::GetInstance();
  manager.Init();
  GameObject object;
  // The scene is shared by the whole process, so the name is one that other objects are unlikely
  // to carry.
  object.name = "animation manager dancer";
  ModelComp model;
  model.skeleton.bones.resize(1);
  model.skeleton.boneAnimTracks = {trackWithKeys({0, 1}, 2)};
  object.AttachComponent(model);
  ObjectManager& scene = ObjectManager::GetInstance();
  scene.AddObject(object);
  System::GetInstance().frameTime = 0.25;
  manager.Update();
  // System is shared as well; the usual frame time is put back so that later tests do not run with
  // 0.25.
  System::GetInstance().frameTime = System::kFramePeriod;
  {
    // The guard lives in its own block because it must be gone before the try_lock below: trying a
    // std::mutex that the same thread already holds is undefined.
    std::lock_guard<std::mutex> guard(scene.lock);
    const ModelComp* stored =
        scene.GetObject("animation manager dancer").GetComponentAs<ModelComp>("ModelComp");
    EXPECT_DOUBLE_EQ(stored->skeleton.boneAnimTracks[0].curTime, 0.25);
    EXPECT_EQ(stored->skeleton.boneFrames.size(), 1u);
  }
  // The lock is free again: Update released it.
  EXPECT_TRUE(scene.lock.try_lock());
  // A successful try_lock takes the mutex, so it is given back before the manager shuts down.
  scene.lock.unlock();
  manager.Shutdown();
}

TEST(ModelComponent, ClonesAreDeepAndNamed) {
  ModelComp model;
  EXPECT_EQ(model.componentName, "ModelComp");
  EXPECT_EQ(model.scale, 1.0f);
  EXPECT_TRUE(model.animate);
  model.mesh.addVertex(Vertex(1, 0, 0));
  model.skeleton.bones.resize(1);
  const std::unique_ptr<Component> copy = model.Clone();
  // A borrowed pointer; copy keeps ownership. The cast also shows that Clone() made a full
  // ModelComp and not just its Component part.
  auto* clone = dynamic_cast<ModelComp*>(copy.get());
  ASSERT_NE(clone, nullptr);
  // Mesh and skeleton are both changed in the clone, and the original must keep its values in
  // each: sharing either one's storage would show here.
  clone->mesh.verts[0].pos[0] = 5;
  clone->skeleton.bones[0].name = "changed";
  EXPECT_EQ(model.mesh.verts[0].pos[0], 1);
  EXPECT_EQ(model.skeleton.bones[0].name, "");
}

}  // namespace
