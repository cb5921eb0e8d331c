// Debug primitives: line colours and end markers, wire boxes with their defaults, scale and
// rotation, unknown types, and the one-frame lifetime of a queued item.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>

#include "render_support.h"

using namespace rendertest;

namespace {
const gltest::Rgba kGreen = {0, 255, 0, 255};
const gltest::Rgba kRed = {255, 0, 0, 255};
const gltest::Rgba kBlue = {0, 0, 255, 255};

Event lineEvent(const Vector& a, const Vector& b) {
  Event e("test", "Graphics", "DebugDraw");
  e.SetParam("type", "line");
  e.SetParam("pointA", a);
  e.SetParam("pointB", b);
  return e;
}

Event boxEvent() {
  Event e("test", "Graphics", "DebugDraw");
  e.SetParam("type", "wireBox");
  return e;
}

bool isGreen(const gltest::Rgba& c) { return gltest::ColorDistance(c, kGreen) <= 2; }

// Columns (or rows) of the window row (column) through the pixel that are drawn green, as the
// first and last such pixel.
std::pair<int, int> greenSpan(bool alongX, int fixed) {
  const std::vector<std::uint8_t> frame = gltest::ReadFrame();
  int first = -1, last = -1;
  const int n = alongX ? gltest::kWidth : gltest::kHeight;
  for (int i = 0; i < n; ++i) {
    const int x = alongX ? i : fixed, y = alongX ? fixed : i;
    const std::uint8_t* p = &frame[4 * (static_cast<size_t>(y) * gltest::kWidth + x)];
    if (p[0] < 30 && p[1] > 220 && p[2] < 30) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return {first, last};
}
}  // namespace

class RenderDebug : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    LookFrom(4);
  }
  void Draw(const Event& e) {
    BeginFrame();
    Event copy = e;
    graphics().HandleEvent(&copy);
    graphics().flushDebugDraw();
  }
};

TEST_F(RenderDebug, LineIsGreenWithRedAndBlueEndCubes) {
  const Vector a(-1.2f, -0.3f, 0), b(1.0f, 0.6f, 0);
  Draw(lineEvent(a, b));
  EXPECT_TRUE(isGreen(At(0.5f * (a + b))));
  EXPECT_LE(gltest::ColorDistance(At(a), kRed), 2);
  EXPECT_LE(gltest::ColorDistance(At(b), kBlue), 2);
  EXPECT_TRUE(graphics().debugQueue.empty());
}

TEST_F(RenderDebug, ColourParameterReplacesTheGreen) {
  Event e = lineEvent(Vector(-1, 0.5f, 0), Vector(1, 0.5f, 0));
  e.SetParam("color", Vector(1, 1, 0, 1));
  Draw(e);
  EXPECT_LE(gltest::ColorDistance(At(Vector(0, 0.5f, 0)), {255, 255, 0, 255}), 2);
}

TEST_F(RenderDebug, WireBoxWithOnlyTypeIsAGreenUnitCubeAtTheOrigin) {
  Draw(boxEvent());
  // The front face's edges at z = 0.5, the back face's at z = -0.5; the inside stays empty.
  for (const Vector& onEdge : {Vector(0.5f, 0.1f, 0.5f), Vector(-0.5f, -0.2f, 0.5f),
                               Vector(0.2f, 0.5f, 0.5f), Vector(-0.1f, -0.5f, -0.5f)})
    EXPECT_TRUE(isGreen(At(onEdge))) << onEdge;
  EXPECT_TRUE(IsBackground(At(Vector(0, 0, 0))));
  EXPECT_TRUE(IsBackground(At(Vector(0.65f, 0, 0.5f))));
  // The drawn extent along the middle row is the front face's, 1 unit wide.
  const Pixel centre = Project(Vector(0, 0, 0.5f));
  const auto [left, right] = greenSpan(true, centre.y);
  EXPECT_NEAR(left, Project(Vector(-0.5f, 0, 0.5f)).x, 3);
  EXPECT_NEAR(right, Project(Vector(0.5f, 0, 0.5f)).x, 3);
}

TEST_F(RenderDebug, WireBoxIsScaledThenRotatedThenMoved) {
  Event e = boxEvent();
  e.SetParam("scale", Vector(2, 1, 1));
  const float half = 0.5f * 1.5707964f;
  e.SetParam("rot", Quaternion(std::cos(half), Vector(0, 0, std::sin(half))));
  e.SetParam("trans", Vector(0.25f, 0, 0));
  Draw(e);
  // After a quarter turn the long side lies along y: 1 wide in x, 2 long in y.
  const Pixel centre = Project(Vector(0.25f, 0, 0.5f));
  const auto [left, right] = greenSpan(true, centre.y);
  EXPECT_NEAR(left, Project(Vector(-0.25f, 0, 0.5f)).x, 3);
  EXPECT_NEAR(right, Project(Vector(0.75f, 0, 0.5f)).x, 3);
  const auto [bottom, top] = greenSpan(false, centre.x);
  EXPECT_NEAR(bottom, Project(Vector(0.25f, -1, 0.5f)).y, 3);
  EXPECT_NEAR(top, Project(Vector(0.25f, 1, 0.5f)).y, 3);
}

TEST_F(RenderDebug, UnknownTypeDrawsNothingAndKeepsTexturing) {
  for (const bool texturing : {true, false}) {
    if (texturing)
      glEnable(GL_TEXTURE_2D);
    else
      glDisable(GL_TEXTURE_2D);
    Event e("test", "Graphics", "DebugDraw");
    e.SetParam("type", "circle");
    e.SetParam("pointA", Vector());
    Draw(e);
    EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D) == GL_TRUE, texturing);
    const std::vector<std::uint8_t> frame = gltest::ReadFrame();
    for (size_t i = 0; i < frame.size(); i += 4 * 101) ASSERT_LE(std::abs(frame[i + 1] - 128), 1);
  }
  glDisable(GL_TEXTURE_2D);
}

TEST_F(RenderDebug, LineSentOnceIsVisibleForExactlyOneFrame) {
  EventManager::GetInstance().SendEvent(lineEvent(Vector(-1, 1, 0), Vector(1, 1, 0)));
  graphics().Update();
  EXPECT_TRUE(isGreen(At(Vector(0, 1, 0))));
  graphics().Update();
  EXPECT_TRUE(IsBackground(At(Vector(0, 1, 0))));
}

TEST_F(RenderDebug, QueueDrawsOldestFirstAndRestoresTheProgram) {
  // Two lines over the same pixels: the later one is on top.
  Event first = lineEvent(Vector(-1, 0.3f, 0), Vector(1, 0.3f, 0));
  first.SetParam("color", Vector(1, 0, 1, 1));
  Event second = lineEvent(Vector(-1, 0.3f, 0), Vector(1, 0.3f, 0));
  BeginFrame();
  graphics().HandleEvent(&first);
  graphics().HandleEvent(&second);
  glUseProgram(graphics().basicProgram);
  graphics().flushDebugDraw();
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glUseProgram(0);
  EXPECT_EQ(static_cast<unsigned>(program), graphics().basicProgram);
  EXPECT_TRUE(isGreen(At(Vector(0, 0.3f, 0))));
}

TEST_F(RenderDebug, MalformedItemsAreRefusedWhenHandled) {
  // Refused while the event is handled, where the event loop reports and skips it, so that
  // the frame's flush never meets them.
  Event noType("test", "Graphics", "DebugDraw");
  EXPECT_THROW(graphics().HandleEvent(&noType), std::out_of_range);
  Event noEnd("test", "Graphics", "DebugDraw");
  noEnd.SetParam("type", "line");
  noEnd.SetParam("pointA", Vector());
  EXPECT_THROW(graphics().HandleEvent(&noEnd), std::out_of_range);
  Event badColour = lineEvent(Vector(), Vector(1, 0, 0));
  badColour.SetParam("color", 3.0f);
  EXPECT_THROW(graphics().HandleEvent(&badColour), ParamKindMismatch);
  Event badScale = boxEvent();
  badScale.SetParam("scale", true);
  EXPECT_THROW(graphics().HandleEvent(&badScale), ParamKindMismatch);
  EXPECT_TRUE(graphics().debugQueue.empty());

  // Through the inbox the bad one is skipped and the good one still drawn.
  EventManager::GetInstance().SendEvent(noType);
  EventManager::GetInstance().SendEvent(lineEvent(Vector(-1, -1, 0), Vector(1, -1, 0)));
  graphics().Update();
  EXPECT_TRUE(isGreen(At(Vector(0, -1, 0))));
}

TEST_F(RenderDebug, AContactShowsItsPointAndNormalAtTheSameSizeNearAndFar) {
  // Points 1 mm apart along +x: as a line they would be under a pixel. Near the eye and four
  // times as far, the point and its normal span the same pixels.
  for (const float z : {0.0f, -12.0f}) {
    SCOPED_TRACE(testing::Message() << "at z " << z);
    const Vector point(-0.5f, 0.2f, z);
    Event contact("test", "Graphics", "DebugDraw");
    contact.SetParam("type", "contact");
    contact.SetParam("pointA", point + Vector(0.001f, 0, 0, 0));
    contact.SetParam("pointB", point);
    Draw(contact);
    const Pixel at = Project(point);
    // The row through the point: the green run from the point's square to the normal's tip.
    const auto [first, last] = greenSpan(true, at.y);
    ASSERT_GE(first, 0) << "nothing drawn";
    EXPECT_NEAR(at.x - first, DebugLineBatch::kPointPixels / 2, 2);
    EXPECT_NEAR(last - at.x, DebugLineBatch::kNormalPixels, 2);
    // Across, the normal is thin: the square's height.
    const auto [low, high] = greenSpan(false, at.x + 12);
    EXPECT_LE(high - low + 1, 3);
  }
}
