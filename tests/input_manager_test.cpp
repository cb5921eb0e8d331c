// InputManager: held and pressed keys, mouse buttons folded into the key tables, the mouse in
// device coordinates, and the mapping from GLFW 3 key codes to the engine's numbering.
#include "input_manager.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <set>

#include "system.h"

namespace {

constexpr bool kNoButtons[3] = {false, false, false};
constexpr bool kLeftOnly[3] = {true, false, false};

// Restores the window size the other tests expect.
class InputManagerTest : public testing::Test {
 protected:
  // System is one object shared by the whole process, so a size set by one test would carry over
  // into the next. TearDown also runs after a failed ASSERT.
  void TearDown() override {
    System::GetInstance().width = 800;
    System::GetInstance().height = 600;
  }
  InputManager input;
};

}  // namespace

TEST_F(InputManagerTest, HeldKeyIsDownEveryFrameButPressedOnce) {
  input.OnKey('W', true);
  for (int frame = 0; frame < 4; ++frame) {
    EXPECT_TRUE(input.IsKeyDown('W')) << frame;
    // The query itself uses up the press: frame 0 gets true, frames 1 to 3 get false although no
    // release came in between.
    EXPECT_EQ(input.WasPressed('W'), frame == 0) << frame;
  }
  input.OnKey('W', false);
  EXPECT_FALSE(input.IsKeyDown('W'));
  EXPECT_FALSE(input.WasPressed('W'));
  input.OnKey('W', true);
  EXPECT_TRUE(input.WasPressed('W'));
}

TEST_F(InputManagerTest, PressAndReleaseBetweenQueriesStillCountsOnce) {
  input.OnKey('A', true);
  // The release clears the held state but leaves the press pending, so a tap that begins and ends
  // between two queries is still seen once.
  input.OnKey('A', false);
  EXPECT_FALSE(input.IsKeyDown('A'));
  EXPECT_TRUE(input.WasPressed('A'));
  EXPECT_FALSE(input.WasPressed('A'));
  // Other keys are untouched.
  EXPECT_FALSE(input.WasPressed('D'));
}

TEST_F(InputManagerTest, CharacterAndIntegerFormsShareTheKey) {
  // 66 is the code of 'B'. A press taken through the character form is gone for the integer form
  // too.
  input.OnKey(66, true);
  EXPECT_TRUE(input.IsKeyDown('B'));
  EXPECT_TRUE(input.IsKeyDown(66));
  EXPECT_TRUE(input.WasPressed('B'));
  EXPECT_FALSE(input.WasPressed(66));
  input.OnKey(' ', true);
  EXPECT_TRUE(input.WasPressed(32));
  EXPECT_FALSE(input.WasPressed(' '));
}

TEST_F(InputManagerTest, CodesOutsideTheTablesAreIgnored) {
  // One code just below the tables, one far below, the first one past the end and one far past it.
  // OnKey and both queries have to reject them.
  for (int code : {-1, -200, InputManager::kKeyCount, 100000}) {
    input.OnKey(code, true);
    EXPECT_FALSE(input.IsKeyDown(code)) << code;
    EXPECT_FALSE(input.WasPressed(code)) << code;
  }
  // A character above 127 is negative as a signed byte and names no key.
  EXPECT_FALSE(input.IsKeyDown(static_cast<char>(0xC4)));
  EXPECT_FALSE(input.WasPressed(static_cast<char>(0xC4)));
  // Scanning the tables shows that no rejected code was wrapped or clamped onto a real key.
  for (int code = 0; code < InputManager::kKeyCount; ++code) {
    EXPECT_EQ(input.keyDown[code], 0) << code;
    EXPECT_EQ(input.keyPressed[code], 0) << code;
  }
}

TEST_F(InputManagerTest, MousePixelsMapToPixelCentresInDeviceCoordinates) {
  struct Case {
    int width, height, x, y;
    float wantX, wantY;
  };
  // A pixel counts at its centre, x = 2 * (px + 0.5) / width - 1, and y runs upwards, y = 1 - 2 *
  // (py + 0.5) / height. Pixel 0 of 800 gives 1/800 - 1 = -0.99875, and row 0 of 600 gives 1 -
  // 1/600 = 0.9983333.
  const Case cases[] = {
      {800, 600, 0, 0, -0.99875f, 0.9983333f},
      {800, 600, 799, 599, 0.99875f, -0.9983333f},
      {800, 600, 399, 299, -0.00125f, 0.0016667f},
      {640, 480, 320, 240, 0.0015625f, -0.0020833f},
  };
  for (const Case& c : cases) {
    System::GetInstance().width = c.width;
    System::GetInstance().height = c.height;
    input.OnMouse(c.x, c.y, kNoButtons);
    const Vector p = input.GetMousePos();
    EXPECT_NEAR(p.x, c.wantX, 1e-6) << c.x << "," << c.y;
    EXPECT_NEAR(p.y, c.wantY, 1e-6) << c.x << "," << c.y;
    EXPECT_EQ(p.z, 0);
    EXPECT_EQ(p.w, 0);
  }
}

TEST_F(InputManagerTest, WindowWithoutAreaKeepsTheLastMousePosition) {
  input.OnMouse(0, 0, kNoButtons);
  const Vector before = input.GetMousePos();
  // One side of zero length is enough to leave no scale to divide by. The position from pixel (0,
  // 0) stays, while the button passed in the same call is still taken.
  System::GetInstance().width = 0;
  input.OnMouse(10, 10, kLeftOnly);
  EXPECT_EQ(input.GetMousePos(), before);
  EXPECT_TRUE(input.IsKeyDown(InputManager::kMouseLeft));
}

TEST_F(InputManagerTest, HeldButtonSetsPressedOnlyInItsFirstFrame) {
  input.OnMouse(5, 5, kLeftOnly);
  // Read from the table directly, since WasPressed on the next line clears the entry. After that a
  // held button must not set it again.
  EXPECT_EQ(input.keyPressed[InputManager::kMouseLeft], 1);
  EXPECT_TRUE(input.WasPressed(InputManager::kMouseLeft));
  for (int frame = 1; frame < 4; ++frame) {
    input.OnMouse(5, 5, kLeftOnly);
    EXPECT_TRUE(input.IsKeyDown(InputManager::kMouseLeft)) << frame;
    EXPECT_EQ(input.keyPressed[InputManager::kMouseLeft], 0) << frame;
  }
  EXPECT_FALSE(input.IsKeyDown(InputManager::kMouseRight));
  EXPECT_FALSE(input.WasPressed(InputManager::kMouseRight));

  // The left button has to come up first; otherwise it would still count as held and get no new
  // press from the call with all three.
  input.OnMouse(5, 5, kNoButtons);
  EXPECT_FALSE(input.IsKeyDown(InputManager::kMouseLeft));
  const bool all[3] = {true, true, true};
  input.OnMouse(5, 5, all);
  for (int code : {InputManager::kMouseLeft, InputManager::kMouseRight, InputManager::kMouseMiddle})
    EXPECT_TRUE(input.WasPressed(code)) << code;
}

TEST(InputManagerKeys, TranslatesGlfw3CodesToTheEngineNumbering) {
  // Printable keys keep their code, while the special keys are packed into a row of their own: F1
  // to F25 take 258 to 282. Keys without a number, and codes past GLFW_KEY_LAST, give -1.
  const struct {
    int glfw3, legacy;
  } cases[] = {
      {GLFW_KEY_A, 65},          {GLFW_KEY_SPACE, 32},      {GLFW_KEY_0, 48},
      {GLFW_KEY_ESCAPE, 257},    {GLFW_KEY_F1, 258},        {GLFW_KEY_F25, 282},
      {GLFW_KEY_UP, 283},        {GLFW_KEY_RIGHT, 286},     {GLFW_KEY_LEFT_SHIFT, 287},
      {GLFW_KEY_RIGHT_ALT, 292}, {GLFW_KEY_TAB, 293},       {GLFW_KEY_ENTER, 294},
      {GLFW_KEY_DELETE, 297},    {GLFW_KEY_END, 301},       {GLFW_KEY_KP_0, 302},
      {GLFW_KEY_KP_9, 311},      {GLFW_KEY_KP_DIVIDE, 312}, {GLFW_KEY_KP_ENTER, 318},
      {GLFW_KEY_UNKNOWN, -1},    {GLFW_KEY_MENU, -1},       {GLFW_KEY_LAST + 1, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(InputManager::TranslateKey(c.glfw3), c.legacy) << c.glfw3;
}

TEST(InputManagerKeys, SpecialKeysMapOneToOneBelowTheMouseButtons) {
  std::set<int> seen;
  for (int key = 256; key <= GLFW_KEY_LAST; ++key) {
    const int code = InputManager::TranslateKey(key);
    // Keys without a number are skipped here, but one dropped by mistake still shows: 62 different
    // codes within the 62 places from 257 to 318 leave no gap.
    if (code < 0) continue;
    EXPECT_GE(code, 257) << key;
    EXPECT_LE(code, 318) << key;
    EXPECT_TRUE(seen.insert(code).second) << "two keys map to " << code;
  }
  EXPECT_EQ(seen.size(), 62u);  // every special key of the numbering 257..318
}

TEST_F(InputManagerTest, NotificationIgnoresRepeatsAndMapsSpecialKeys) {
  input.KeyNotification(GLFW_KEY_S, GLFW_PRESS);
  input.KeyNotification(GLFW_KEY_S, GLFW_REPEAT);
  EXPECT_TRUE(input.IsKeyDown('S'));
  EXPECT_TRUE(input.WasPressed('S'));
  input.KeyNotification(GLFW_KEY_S, GLFW_REPEAT);
  EXPECT_FALSE(input.WasPressed('S'));
  input.KeyNotification(GLFW_KEY_S, GLFW_RELEASE);
  EXPECT_FALSE(input.IsKeyDown('S'));

  input.KeyNotification(GLFW_KEY_ESCAPE, GLFW_PRESS);
  EXPECT_TRUE(input.IsKeyDown(257));
  EXPECT_FALSE(input.IsKeyDown(GLFW_KEY_ESCAPE));  // 256 is no key in the engine numbering
  // Both translate to -1 and must be dropped. S is up again by now, so the scan finds Escape's 257
  // as the one key down.
  input.KeyNotification(GLFW_KEY_UNKNOWN, GLFW_PRESS);
  input.KeyNotification(GLFW_KEY_MENU, GLFW_PRESS);
  for (int code = 0; code < InputManager::kKeyCount; ++code)
    EXPECT_EQ(input.keyDown[code], code == 257 ? 1 : 0) << code;
}

TEST_F(InputManagerTest, WithoutAWindowInitAndUpdateLeaveTheStateAlone) {
  ASSERT_EQ(System::GetInstance().Window(), nullptr);
  input.OnKey('W', true);
  input.OnMouse(10, 20, kLeftOnly);
  const Vector before = input.GetMousePos();
  input.Init();
  // Nothing can be read from a window here, and that must not pass for a release of the left
  // button or a move of the mouse.
  input.Update();
  EXPECT_EQ(input.GetMousePos(), before);
  EXPECT_TRUE(input.IsKeyDown('W'));
  EXPECT_TRUE(input.IsKeyDown(InputManager::kMouseLeft));
}

TEST_F(InputManagerTest, KeysTypedIntoTheInterfaceReachNoTable) {
  input.capture.keyboard = true;
  input.KeyNotification(GLFW_KEY_W, GLFW_PRESS);
  EXPECT_FALSE(input.IsKeyDown('W'));
  EXPECT_FALSE(input.WasPressed('W'));
  // A key held from before the field took the keyboard is let go: it must not stick.
  input.capture.keyboard = false;
  input.KeyNotification(GLFW_KEY_A, GLFW_PRESS);
  input.capture.keyboard = true;
  // Capture holds back presses but lets releases through, which is what clears a key pressed
  // earlier.
  input.KeyNotification(GLFW_KEY_A, GLFW_RELEASE);
  EXPECT_FALSE(input.IsKeyDown('A'));
  input.capture.keyboard = false;
  input.KeyNotification(GLFW_KEY_W, GLFW_PRESS);
  EXPECT_TRUE(input.IsKeyDown('W'));
}

TEST_F(InputManagerTest, WheelTravelAddsUpUntilTakenAndNotOverTheInterface) {
  input.OnWheel(1);
  input.OnWheel(0.5);
  EXPECT_FLOAT_EQ(input.TakeWheel(), 1.5f);
  // TakeWheel hands out the sum 1 + 0.5 and resets it, so a second call in a row gets 0.
  EXPECT_FLOAT_EQ(input.TakeWheel(), 0.0f);
  input.capture.mouse = true;  // the panel is under the pointer: the wheel scrolls it
  input.OnWheel(-2);
  EXPECT_FLOAT_EQ(input.TakeWheel(), 0.0f);
}
