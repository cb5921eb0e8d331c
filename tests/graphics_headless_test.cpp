// Graphics without a window: no GL at all, yet every delivered item is still checked and
// nothing piles up from frame to frame.
#include <gtest/gtest.h>

#include "graphics.h"
#include "object_manager.h"
#include "program_options.h"
#include "test_support.h"

// A Graphics module made for a run without a window; the run options are restored after.
class GraphicsHeadless : public testing::Test {
 protected:
  void SetUp() override {
    ProgramOptions headless = saved;
    headless.headless = true;
    SetRunOptions(headless);
    graphics.Init();
  }
  void TearDown() override {
    graphics.Shutdown();
    SetRunOptions(saved);
  }

  const ProgramOptions saved = RunOptions();
  Graphics graphics;
};

TEST_F(GraphicsHeadless, ChecksDebugItemsDropsThemAndKeepsTheProjection) {
  CapturedLog log;
  Event line = graphics.CreateEvent("Graphics", "DebugDraw");
  line.SetParam("type", "line");
  line.SetParam("pointA", Vector(0, 0, 0, 0));
  line.SetParam("pointB", Vector(1, 0, 0, 0));
  Event broken = graphics.CreateEvent("Graphics", "DebugDraw");
  broken.SetParam("type", "line");
  broken.SetParam("pointA", Vector(0, 0, 0, 0));
  for (int frame = 0; frame < 3; ++frame) {
    graphics.SendEvent(line);
    graphics.SendEvent(broken);
    graphics.ProcessEvents();  // what Update does first
    EXPECT_TRUE(graphics.debugQueue.empty()) << "frame " << frame;
    graphics.Update();
  }

  // The malformed line is reported every frame it arrives, naming what it lacks.
  const std::string text = log.Text();
  size_t reports = 0;
  for (size_t at = text.find("skipped event \"DebugDraw\""); at != std::string::npos;
       at = text.find("skipped event \"DebugDraw\"", at + 1))
    ++reports;
  EXPECT_EQ(reports, 3u) << text;
  EXPECT_NE(text.find("\"pointB\""), std::string::npos) << text;
  // Picking needs the projection even without a window.
  const Matrix product =
      ObjectManager::GetInstance().projection * ObjectManager::GetInstance().inverseProjection;
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], Matrix::Identity().m[i], 1e-4f);
}

TEST_F(GraphicsHeadless, AMalformedItemIsRefusedNamingItsFirstFault) {
  using Params = std::vector<std::pair<std::string, ParamValue>>;
  const Vector v(1, 2, 3, 1);
  struct Case {
    Params params;
    std::string fault;  // the parameter the refusal names; empty: accepted
    bool missing;       // absent rather than of another kind
  };
  const std::vector<Case> cases = {
      {{}, "type", true},
      {{{"type", 1.0f}, {"pointA", v}, {"pointB", v}}, "type", false},
      {{{"type", "line"}, {"color", 3.0f}}, "color", false},
      {{{"type", "line"}, {"pointB", v}}, "pointA", true},
      {{{"pointA", v}, {"type", "line"}, {"pointB", Quaternion()}}, "pointB", false},
      {{{"type", "line"}, {"a", 1.0f}, {"b", 2.0f}, {"c", 3.0f}, {"pointA", v}}, "pointB", true},
      {{{"type", "line"}, {"a", 1.0f}, {"b", 2.0f}, {"pointA", v}, {"pointB", v}}, "", false},
      {{{"type", "wireBox"}, {"scale", true}, {"trans", true}}, "trans", false},
      {{{"type", "wireBox"}, {"rot", v}}, "rot", false},
      {{{"type", "wireBox"}, {"pointA", true}}, "", false},
      {{{"type", "circle"}, {"pointA", true}}, "", false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    Event item("test", "Graphics", "DebugDraw");
    for (const auto& [key, value] : cases[i].params) item.SetParam(key, value);
    try {
      graphics.HandleEvent(&item);
      EXPECT_EQ(cases[i].fault, "");
    } catch (const KeyNotFound& error) {
      EXPECT_TRUE(cases[i].missing);
      EXPECT_EQ(error.key, cases[i].fault);
    } catch (const ParamKindMismatch& error) {
      EXPECT_FALSE(cases[i].missing);
      EXPECT_EQ(error.key, cases[i].fault);
    }
  }
}
