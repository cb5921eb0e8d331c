// Graphics without a window: no GL at all, yet every delivered item is still checked and
// nothing piles up from frame to frame.
#include <gtest/gtest.h>

#include "graphics.h"
#include "object_manager.h"
#include "program_options.h"
#include "test_support.h"

TEST(GraphicsHeadless, ChecksDebugItemsDropsThemAndKeepsTheProjection) {
  CapturedLog log;
  const ProgramOptions saved = RunOptions();
  ProgramOptions headless = saved;
  headless.headless = true;
  SetRunOptions(headless);

  Graphics graphics;
  graphics.Init();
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
  graphics.Shutdown();
  SetRunOptions(saved);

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
