// The named stages of the physics and collision updates, their history, and the trace file
// physdemo writes of them.
#include "stage_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "collision_manager.h"
#include "event_manager.h"
#include "game_logic.h"
#include "object_manager.h"
#include "physics.h"
#include "process_util.h"

namespace {
using enum Stage;

// Compares stages by name, so a failed expectation prints words instead of enum values.
std::vector<std::string> names(const std::vector<Stage>& stages) {
  std::vector<std::string> out;
  for (const Stage s : stages) out.push_back(StageName(s));
  return out;
}

// A frame's stages follow one another without gap or overlap.
void expectContiguous(const StageLog& log) {
  // The first span has no predecessor, so only its own begin and end are compared; an empty log
  // passes unchecked.
  for (const StageSpan* s = log.begin(); s != log.end(); ++s) {
    EXPECT_LE(s->begin, s->end) << StageName(s->stage);
    if (s != log.begin()) {
      EXPECT_EQ(s->begin, (s - 1)->end) << StageName(s->stage);
    }
  }
}

// Two cubes falling onto the slab, one of them already touching it: every stage has work.
class StageListTest : public ::testing::Test {
 protected:
  // The managers are process-wide singletons, so state left by an earlier test is cleared before
  // the scene is built, and again in TearDown.
  void SetUp() override {
    Physics::GetInstance().Reset();
    CollisionManager::GetInstance().Reset();
    clearScene();
    GameLogic& logic = GameLogic::GetInstance();
    logic.SetBuildBuffers(false);
    logic.CreateGroundPlane();
    for (int k = 0; k < 2; ++k) {
      const std::string name = "cube" + std::to_string(k);
      // The centres are at 0.49 and 1.99. With a half size of 0.5, cube0 reaches 0.01 below the
      // slab's top at y = 0, which gives a contact in the first frame, while cube1 starts 0.5
      // above cube0.
      logic.CreateObject(name, {0, 0.49f + 1.5f * static_cast<float>(k), 0}, {0.5f, 0.5f, 0.5f},
                         GameLogic::kBox, Quaternion());
      auto gravity = std::make_unique<GravityForce>();
      gravity->obj = name;
      Physics::GetInstance().AddForce(std::move(gravity));
    }
  }
  void TearDown() override {
    clearScene();
    Physics::GetInstance().Reset();
    CollisionManager::GetInstance().Reset();
    EventManager::GetInstance().GetEvents("Graphics");
  }
  static void clearScene() {
    ObjectManager& scene = ObjectManager::GetInstance();
    // Held until the function returns, so the objects are cleared under the scene's lock.
    std::lock_guard<std::mutex> guard(scene.lock);
    scene.objects.clear();
  }
  // Hands the event straight to the manager rather than posting it, so the very next Update() is
  // expected to obey the switch.
  static void set(const char* name, bool on) {
    Event event("GameLogic", "CollisionManager", "Set");
    event.SetParam(name, on);
    CollisionManager::GetInstance().HandleEvent(&event);
  }
};

// The label becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
struct CollisionCase {
  const char* label;
  bool collisionOn, pickOn;
  std::vector<Stage> stages;
};
// GoogleTest finds this by argument lookup; without it a failing case would be printed as raw
// bytes.
void PrintTo(const CollisionCase& c, std::ostream* os) { *os << c.label; }

class CollisionStages : public StageListTest, public testing::WithParamInterface<CollisionCase> {};

TEST_P(CollisionStages, RunInOrder) {
  const CollisionCase& c = GetParam();
  set("collisionOn", c.collisionOn);
  set("pickOn", c.pickOn);
  CollisionManager& collision = CollisionManager::GetInstance();
  // The second pass shows that each update starts a new list instead of appending to the previous
  // frame's.
  for (int frame = 0; frame < 2; ++frame) {
    collision.Update();
    EXPECT_EQ(names(collision.stages.Stages()), names(c.stages)) << "frame " << frame;
    expectContiguous(collision.stages);
  }
  // Frames are numbered from 0 after the Reset() in SetUp, so two updates end on 1.
  EXPECT_EQ(collision.stages.Frame(), 1u);
  if (c.collisionOn) {
    EXPECT_FALSE(collision.getContacts().empty());
  }
}

// Switching collision off drops the broad and narrow stages, but capture and push still run.
INSTANTIATE_TEST_SUITE_P(
    Switches, CollisionStages,
    testing::Values(
        CollisionCase{"contacts", true, false, {kCapture, kBroad, kNarrow, kPush}},
        CollisionCase{"contacts_and_picks", true, true, {kCapture, kBroad, kNarrow, kPush, kPick}},
        CollisionCase{"collision_off", false, false, {kCapture, kPush}}),
    [](const auto& info) { return std::string(info.param.label); });

// The parameter is passed to SetStableSolver; both values must give the same stage list.
class PhysicsStages : public StageListTest, public testing::WithParamInterface<bool> {};

// The waits are for the collision update's snapshot and contacts; outside the frame loop they
// return at once. The rows' stage begins before the second wait: the forces need no contacts.
TEST_P(PhysicsStages, RunInOrderForEitherSolver) {
  Physics& physics = Physics::GetInstance();
  physics.SetStableSolver(GetParam());
  CollisionManager& collision = CollisionManager::GetInstance();
  const std::vector<std::string> expected =
      names({kCapture, kWait, kCapture, kRows, kWait, kRows, kSolve, kIntegrate, kPush});
  for (int frame = 0; frame < 2; ++frame) {
    // Collision goes first on this same thread, so its snapshot and contacts are there when
    // physics reaches its two waits.
    collision.Update();
    physics.Update();
    EXPECT_EQ(names(physics.stages.Stages()), expected) << "frame " << frame;
    expectContiguous(physics.stages);
  }
  // Guards against the stages being logged while the solver had no rows to work on.
  EXPECT_GT(physics.lastRowCount.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Solvers, PhysicsStages, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "stable" : "plain"; });

// Builds a log from given times in seconds instead of a clock, so the tests can expect exact sums.
StageLog frameOf(uint64_t number, std::initializer_list<StageSpan> spans) {
  StageLog log;
  log.BeginFrame(number);
  for (const StageSpan& s : spans) log.Add(s.stage, s.begin, s.end);
  return log;
}

TEST(StageHistory, KeepsTheNewestFramesOldestFirst) {
  StageHistory history(3);
  EXPECT_FALSE(history.Latest().valid);
  EXPECT_TRUE(history.Frames().empty());
  // Five frames go into a history of three, so 0 and 1 are dropped.
  for (uint64_t f = 0; f < 5; ++f) history.Record(frameOf(f, {{kCapture, 1.0 * f, 1.0 * f + 0.5}}));
  std::vector<uint64_t> kept;
  for (const StageLog& log : history.Frames()) kept.push_back(log.Frame());
  EXPECT_EQ(kept, (std::vector<uint64_t>{2, 3, 4}));
  // Only the kept frames (3 to 5) count: capture 0.5 s in each, push 1.5 s in one.
  history.Record(frameOf(5, {{kCapture, 5, 5.5}, {kPush, 5.5, 7}}));
  // The sum is divided by the number of kept frames, not by those that ran the stage: push is 1.5
  // / 3 = 0.5. The frame number is the newest one's.
  const StageTimes mean = history.Average();
  ASSERT_TRUE(mean.valid);
  EXPECT_EQ(mean.frame, 5u);
  EXPECT_DOUBLE_EQ(mean.Of(kCapture), 0.5);
  EXPECT_DOUBLE_EQ(mean.Of(kPush), 0.5);
  history.Clear();
  EXPECT_FALSE(history.Latest().valid);
}

TEST(StageHistory, LatestAddsUpAStageThatRanTwice) {
  StageHistory history;
  // Capture adds up to 0.25 + 0.5 = 0.75 s, printed below as 750.00 ms. Solve never ran: it reads
  // as 0 and is left out of the text.
  history.Record(frameOf(7, {{kCapture, 0, 0.25}, {kWait, 0.25, 1}, {kCapture, 1, 1.5}}));
  const StageTimes times = history.Latest();
  ASSERT_TRUE(times.valid);
  EXPECT_EQ(times.frame, 7u);
  EXPECT_DOUBLE_EQ(times.Of(kCapture), 0.75);
  EXPECT_DOUBLE_EQ(times.Of(kWait), 0.75);
  EXPECT_DOUBLE_EQ(times.Of(kSolve), 0);
  EXPECT_EQ(StageTimesText(times), "capture 750.00 wait 750.00");
  EXPECT_EQ(StageTimesText(StageTimes()), "-");
}

TEST(StageLog, AFrameWithMoreStagesThanItHoldsKeepsTheFirst) {
  StageLog log;
  log.BeginFrame(0);
  for (size_t k = 0; k < StageLog::kMaxSpans + 5; ++k) log.Begin(k % 2 ? kRows : kSolve, 1.0 * k);
  log.End(100);
  ASSERT_EQ(log.Size(), StageLog::kMaxSpans);
  // The last kept span began at kMaxSpans - 1 and was closed by the first Begin() that found no
  // room, so neither the later ones nor End(100) stretch it.
  EXPECT_EQ((log.end() - 1)->end, static_cast<double>(StageLog::kMaxSpans));
}

TEST(StageTrace, NamesNeedingEscapesStayValidJson) {
  StageHistory history;
  history.Record(frameOf(0, {{kBroad, 2, 2.001}}));
  // Parsing throws on a badly escaped name. A null history still yields its thread's name event,
  // hence three events: name, broad, name.
  const auto trace = nlohmann::json::parse(
      StageTraceJson({{"odd \"name\"\\\n", 4, &history}, {"empty", 5, nullptr}}));
  const auto& events = trace.at("traceEvents");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].at("args").at("name"), "odd \"name\"\\\n");
  EXPECT_EQ(events[1].at("name"), "broad");
  // Times count from the earliest span, so a begin of 2 s becomes 0, and 0.001 s becomes 1000
  // microseconds.
  EXPECT_EQ(events[1].at("ts"), 0.0);
  EXPECT_NEAR(events[1].at("dur").get<double>(), 1000.0, 1e-3);
  EXPECT_EQ(events[2].at("args").at("name"), "empty");
}

// A real run: the last 120 of 150 frames of each worker, as complete events in microseconds,
// each frame's stages in the order the thread ran them, and every thread named.
TEST(StageTrace, PhysdemoWritesTheLastFramesOfBothThreads) {
  const std::string path = testing::TempDir() + "stage_trace.json";
  // Removes a trace left by an earlier run, which could otherwise pass for this run's output.
  std::remove(path.c_str());
  const ProcessResult run = RunProcess(std::string(PHYSDEMO_PATH) +
                                       " --headless --fixed-step --boxes 30 --frames 150"
                                       " --solver stable --trace " +
                                       path);
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(path);
  const nlohmann::json trace = nlohmann::json::parse(in);
  std::map<int, std::string> threadNames;
  // Both maps are sorted, so begin() and rbegin() give the lowest and highest frame; the stages
  // keep the file's order.
  std::map<int, std::map<int, std::vector<std::string>>> framesOf;  // tid: frame: stages
  std::map<int, double> lastEnd;
  for (const auto& e : trace.at("traceEvents")) {
    const int tid = e.at("tid");
    EXPECT_EQ(e.at("pid"), 1);
    if (e.at("ph") == "M") {
      EXPECT_EQ(e.at("name"), "thread_name");
      threadNames[tid] = e.at("args").at("name");
      continue;
    }
    ASSERT_EQ(e.at("ph"), "X");
    const double ts = e.at("ts"), dur = e.at("dur");
    EXPECT_GE(dur, 0);
    // One thread's events never overlap (a thousandth of a microsecond for the rounding).
    if (lastEnd.count(tid)) {
      EXPECT_GE(ts, lastEnd[tid] - 1e-3);
    }
    lastEnd[tid] = ts + dur;
    framesOf[tid][e.at("args").at("frame").get<int>()].push_back(e.at("name"));
  }
  ASSERT_EQ(threadNames.size(), 2u);
  // In the real frame loop both workers end with a barrier stage, which the direct Update() calls
  // above do not log.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"physics", names({kCapture, kWait, kCapture, kRows, kWait, kRows, kSolve, kIntegrate, kPush,
                         kBarrier})},
      {"collision", names({kCapture, kBroad, kNarrow, kPush, kPick, kBarrier})}};
  for (const auto& [tid, name] : threadNames) {
    SCOPED_TRACE(name);
    // Stops here on an unknown thread name, since expected.at(name) would throw below.
    ASSERT_EQ(expected.count(name), 1u);
    const auto& frames = framesOf[tid];
    ASSERT_EQ(frames.size(), StageHistory::kDefaultFrames);
    // With 120 frames kept out of 150, numbered from 0, the first is 30 and the last 149.
    EXPECT_EQ(frames.begin()->first, 150 - static_cast<int>(StageHistory::kDefaultFrames));
    EXPECT_EQ(frames.rbegin()->first, 149);
    for (const auto& [frame, stages] : frames) EXPECT_EQ(stages, expected.at(name)) << frame;
  }
}

}  // namespace
