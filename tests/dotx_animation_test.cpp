// Animation sets: key streams merged per animation, key conversion, and attaching keys to frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dotx_fixture.h"
#include "dotx_internal.h"
#include "dotx_parser.h"

namespace {

AnimKey keyAt(double time, float x) {
  AnimKey key;
  key.time = time;
  key.trans = Vector(x, 0, 0, 0);
  key.rot = Quaternion(x, Vector(0, 0, 0, 0));
  return key;
}

std::vector<double> times(const std::vector<AnimKey>& keys) {
  std::vector<double> t;
  for (const AnimKey& k : keys) t.push_back(k.time);
  return t;
}

}  // namespace

TEST(DotXAnimation, RotationAndPositionStreamsShareKeys) {
  CapturedStdout out;
  const ParsedFixture x("animation.x");
  const DotXAnimationSet& set = *x.file.animationSetList.find("Anim-1");
  EXPECT_EQ(set.name, "Anim-1");
  const DotXAnimation& dummy = *set.animations.find("Anim-Dummy01");
  EXPECT_EQ(dummy.targetFrame, "Dummy01");
  ASSERT_EQ(dummy.keys.size(), 3u);
  // Each key holds both values of its time; the list is in insertion order, not sorted.
  for (const AnimKey& key : dummy.keys) {
    const int n = static_cast<int>(key.time / 10);
    EXPECT_EQ(key.trans, Vector(1.0f + 3 * n, 2.0f + 3 * n, 3.0f + 3 * n, 0)) << key.time;
    EXPECT_NE(key.rot, Quaternion(0, Vector())) << key.time;
  }
  // The file's (w, x, y, z) = (1, 0, 0, 0) is stored as (-1; 0, 0, 0): the same rotation.
  // Each new time went in before its closest key.
  EXPECT_EQ(times(dummy.keys), (std::vector<double>{20, 10, 0}));
  const AnimKey& first = dummy.keys[2];
  EXPECT_EQ(first.rot, Quaternion(-1, Vector(0, 0, 0, 0)));
  // The position stream merged into each of the three rotation keys.
  const auto lines = out.Lines();
  const int start = lineIndex(lines, "name = Anim-Dummy01");
  const int end = lineIndex(lines, "name = Anim-Bone01");
  ASSERT_GE(start, 0);
  ASSERT_GT(end, start);
  int merges = 0;
  for (int k = start; k < end; ++k) merges += lines[k] == "***merging anim keys";
  EXPECT_EQ(merges, 3);
}

TEST(DotXAnimation, InsertsBeforeTheClosestKeyAndSkipsScaleStreams) {
  CapturedStdout out;
  const ParsedFixture x("animation.x");
  const DotXAnimation& bone01 =
      *x.file.animationSetList.find("Anim-1")->animations.find("Anim-Bone01");
  // 20, then 10 before it, then 15 equally far from both: before the first of them, 10.
  EXPECT_EQ(times(bone01.keys), (std::vector<double>{15, 10, 20}));
  EXPECT_EQ(bone01.keys[0].trans, Vector(1.5f, 0, 0, 0));
  EXPECT_EQ(bone01.keys[0].rot, Quaternion(0, Vector(0, 0, 0, 0)));  // position only
  // The scale stream gave no key at time 0.
  for (const AnimKey& k : bone01.keys) EXPECT_NE(k.time, 0.0);
}

TEST(DotXAnimation, MatrixKeysBecomeRotationAndTranslation) {
  CapturedStdout out;
  const ParsedFixture x("animation.x");
  const DotXAnimation& bone02 =
      *x.file.animationSetList.find("Anim-1")->animations.find("Anim-Bone02");
  ASSERT_EQ(bone02.keys.size(), 2u);
  const AnimKey* k0 = bone02.keys[0].time == 0 ? &bone02.keys[0] : &bone02.keys[1];
  const AnimKey* k1 = bone02.keys[0].time == 0 ? &bone02.keys[1] : &bone02.keys[0];
  EXPECT_EQ(k0->trans, Vector(1, 2, 3, 0));
  EXPECT_NEAR(std::fabs(k0->rot.s), 1.0f, 1e-6f);
  // The scaled quarter turn about z: the scale is removed and the rotation is unit length.
  EXPECT_NEAR(k1->rot.Length(), 1.0f, 1e-6f);
  const Matrix back = Matrix::FromQuaternion(k1->rot);
  EXPECT_NEAR(back(1, 0), 1.0f, 1e-5f);
  EXPECT_NEAR(back(0, 1), -1.0f, 1e-5f);
  EXPECT_NEAR(back(2, 2), 1.0f, 1e-5f);
  EXPECT_EQ(out.Count("tempKey.rot = "), 2u);
}

TEST(DotXAnimation, MergeAnimKeyThresholdAndTypes) {
  struct Case {
    const char* what;
    double time;
    int type;
    size_t size;       // keys afterwards
    float trans, rot;  // x of trans and s of rot of the key at time 10
  };
  // Start: keys at 10 (trans 1, rot 1) and 20.
  const Case cases[] = {
      {"1e-9 apart merges a position", 10 + 1e-9, kPositionKey, 2, 7, 1},
      {"1e-9 apart merges a rotation", 10 - 1e-9, kRotationKey, 2, 1, 7},
      {"a matrix key updates both", 10, kMatrixKey, 2, 7, 7},
      {"1e-7 apart is a new key", 10 + 1e-7, kPositionKey, 3, 1, 1},
      {"a scale key merges nothing", 10, kScaleKey, 2, 1, 1},
  };
  for (const Case& c : cases) {
    CapturedStdout out;
    std::vector<AnimKey> keys = {keyAt(10, 1), keyAt(20, 2)};
    mergeAnimKey(keys, keyAt(c.time, 7), c.type);
    ASSERT_EQ(keys.size(), c.size) << c.what;
    const AnimKey& at10 = keys.size() == 3 ? keys[1] : keys[0];
    EXPECT_EQ(at10.time, 10.0) << c.what;
    EXPECT_EQ(at10.trans.x, c.trans) << c.what;
    EXPECT_EQ(at10.rot.s, c.rot) << c.what;
    EXPECT_EQ(out.Count("***merging anim keys"), c.size == 2 ? 1u : 0u) << c.what;
    if (c.size == 3) {
      EXPECT_EQ(keys[0].time, c.time) << c.what;  // inserted before the closest key
      EXPECT_EQ(out.Count("inserting anim key after search"), 1u) << c.what;
    }
  }
  CapturedStdout out;
  std::vector<AnimKey> empty;
  mergeAnimKey(empty, keyAt(5, 1), kPositionKey);
  EXPECT_EQ(empty.size(), 1u);
  EXPECT_EQ(out.Lines().at(0), "inserting anim key before search");
  EXPECT_EQ(out.Lines().at(1).rfind("key.rot = ", 0), 0u);
}

TEST(DotXAnimation, AttachGivesEachFrameItsFirstAnimation) {
  CapturedStdout out;
  ParsedFixture x("animation.x");
  DotXFrame& dummy = x.file.frameList["Dummy01"];
  attachAnimation(dummy, x.file.animationSetList["Anim-1"]);
  EXPECT_EQ(dummy.animKeys.size(), 3u);
  EXPECT_EQ(dummy.children["Bone01"].animKeys.size(), 3u);
  // Bone02 is named by two animations and gets the keys of the first one.
  EXPECT_EQ(dummy.children["Bone02"].animKeys.size(), 2u);
  EXPECT_TRUE(dummy.children["Bone02"].children["Unanimated"].animKeys.empty());
  EXPECT_EQ(out.Count("Could not match frame to an animation set!"), 1u);
  EXPECT_EQ(out.Count("ERROR: dotx_parser.cpp:"), 1u);
  const auto lines = out.Lines();
  const int attached = lineIndex(lines, "attached keys to");
  ASSERT_GE(attached, 0);
  EXPECT_EQ(lines[attached + 1], "Dummy01");
  EXPECT_EQ(lines[attached + 2], "attempting to attach to frame");
  EXPECT_EQ(lines[attached + 3], "iter->second.name = Bone01");

  // A frame without a name is passed over with all below it.
  CapturedStdout quiet;
  DotXFrame unnamed;
  unnamed.children["Bone01"].name = "Bone01";
  attachAnimation(unnamed, x.file.animationSetList["Anim-1"]);
  EXPECT_TRUE(unnamed.children["Bone01"].animKeys.empty());
  EXPECT_EQ(quiet.Text(), "");
}

TEST(DotXAnimation, LongStreamsMergeExactlyAsTheKeyWalkDoes) {
  // Key blocks are merged through an index by time; the keys, their list order and the log
  // must be those of one mergeAnimKey call per record, ties between equally close keys and
  // near-equal times included. Times come from a small set so that merges and ties are frequent.
  std::mt19937 random(11);
  const double offsets[] = {0, 0.5, 0.000000004, 0.00000002, 0.25};
  for (int round = 0; round < 20; ++round) {
    struct Record {
      int type;
      std::string text;
    };
    std::vector<Record> records;
    std::string source = "{\n";
    for (int b = 0; b < 3; ++b) {
      const int type = b == 1 ? kPositionKey : (round % 2 ? kRotationKey : kMatrixKey);
      const int n = 1 + static_cast<int>(random() % 300);
      source += "AnimationKey {\n" + std::to_string(type) + ";\n" + std::to_string(n) + ";\n";
      for (int k = 0; k < n; ++k) {
        char time[64];
        std::snprintf(time, sizeof time, "%.9f",
                      static_cast<double>(random() % 40) + offsets[random() % 5]);
        const std::string v = std::to_string(random() % 9);
        std::string record = time;
        if (type == kRotationKey)
          record += ";4;" + v + ",0.5,0,0;;,";
        else if (type == kPositionKey)
          record += ";3;" + v + ",1,2;;,";
        else
          record += ";16;1,0,0,0,0,1,0,0,0,0,1,0," + v + ",0,0,1;;,";
        records.push_back({type, record});
        source += record + "\n";
      }
      source += "}\n";
    }
    source += "}\n";
    DotXAnimation indexed, walked;
    std::string indexedLog, walkedLog;
    {
      CapturedStdout out;
      const TokenList tokens = tokenizeFile(source);
      parseAnimation(tokens, 0, indexed);
      indexedLog = out.Text();
    }
    for (const Record& r : records) {
      // The record read alone (its log kept), then merged by the plain walk.
      const std::string single = "{ " + std::to_string(r.type) + "; 1; " + r.text + " }";
      const TokenList tokens = tokenizeFile(single);
      DotXAnimation alone;
      CapturedStdout out;
      parseAnimationKey(tokens, 0, alone);
      const std::string readLog = out.Text();
      const size_t merged = readLog.find("inserting anim key before search");
      walkedLog += readLog.substr(0, merged);
      CapturedStdout mergeOut;
      mergeAnimKey(walked.keys, alone.keys[0], r.type);
      walkedLog += mergeOut.Text();
    }
    ASSERT_EQ(indexed.keys.size(), walked.keys.size()) << round;
    for (size_t k = 0; k < walked.keys.size(); ++k) {
      EXPECT_EQ(indexed.keys[k].time, walked.keys[k].time) << round << " key " << k;
      EXPECT_EQ(indexed.keys[k].trans, walked.keys[k].trans) << round << " key " << k;
      EXPECT_EQ(indexed.keys[k].rot.s, walked.keys[k].rot.s) << round << " key " << k;
      EXPECT_EQ(indexed.keys[k].rot.v, walked.keys[k].rot.v) << round << " key " << k;
    }
    EXPECT_EQ(indexedLog, walkedLog) << round;
  }
}

TEST(DotXAnimation, KeysInsertedAtOnePlaceAndTiesStayInTheWalksOrder) {
  // Times in falling order put every key before the first one, far more often than the index
  // has room between two neighbours; positions half-way between two rotations tie, and the
  // key earlier in the list wins. Shuffled streams of this kind took the tie search quadratic.
  for (const bool shuffled : {false, true}) {
    std::vector<int> order(3000);
    for (int k = 0; k < 3000; ++k) order[static_cast<size_t>(k)] = 2999 - k;
    if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(5));
    std::string rotations, positions;
    for (int t : order) {
      rotations += std::to_string(10 * t) + ";4;1,0,0," + std::to_string(t % 7) + ";;,\n";
      positions += std::to_string(10 * t + 5) + ";3;" + std::to_string(t % 5) + ",0,0;;,\n";
    }
    const std::string source = "{\nAnimationKey {\n0;\n3000;\n" + rotations +
                               "}\nAnimationKey {\n2;\n3000;\n" + positions + "}\n}\n";
    DotXAnimation indexed, walked;
    CapturedStdout out;
    parseAnimation(tokenizeFile(source), 0, indexed);
    for (int type : {kRotationKey, kPositionKey}) {
      for (int t : order) {
        AnimKey key;
        if (type == kRotationKey) {
          key.time = 10 * t;
          key.rot = normalizedOrKept(Quaternion(-1, Vector(0, 0, static_cast<float>(t % 7), 0)));
        } else {
          key.time = 10 * t + 5;
          key.trans = Vector(static_cast<float>(t % 5), 0, 0, 0);
        }
        mergeAnimKey(walked.keys, key, type);
      }
    }
    ASSERT_EQ(indexed.keys.size(), walked.keys.size());
    for (size_t k = 0; k < walked.keys.size(); ++k) {
      EXPECT_EQ(indexed.keys[k].time, walked.keys[k].time) << shuffled << " key " << k;
      EXPECT_EQ(indexed.keys[k].trans, walked.keys[k].trans) << shuffled << " key " << k;
      EXPECT_EQ(indexed.keys[k].rot.v, walked.keys[k].rot.v) << shuffled << " key " << k;
    }
  }
}
