// InputManager: GLFW 3 key codes mapped to the 2.x numbering the engine uses, and the mouse.
#include "input_manager.h"

#include <GLFW/glfw3.h>

#include <cmath>

#include "system.h"

namespace {

// 2.x numbering of the special keys.
constexpr int kSpecial = 256;
constexpr int kEsc = kSpecial + 1;
constexpr int kF1 = kSpecial + 2;  // F1..F25 are consecutive
// F1 to F25 take 258 to 282, so this first code after them has to be 283.
constexpr int kUp = kSpecial + 27;
constexpr int kDown = kSpecial + 28;
constexpr int kLeft = kSpecial + 29;
constexpr int kRight = kSpecial + 30;
constexpr int kLShift = kSpecial + 31;
constexpr int kRShift = kSpecial + 32;
constexpr int kLCtrl = kSpecial + 33;
constexpr int kRCtrl = kSpecial + 34;
constexpr int kLAlt = kSpecial + 35;
constexpr int kRAlt = kSpecial + 36;
constexpr int kTab = kSpecial + 37;
constexpr int kEnter = kSpecial + 38;
constexpr int kBackspace = kSpecial + 39;
constexpr int kInsert = kSpecial + 40;
constexpr int kDel = kSpecial + 41;
constexpr int kPageUp = kSpecial + 42;
constexpr int kPageDown = kSpecial + 43;
constexpr int kHome = kSpecial + 44;
constexpr int kEnd = kSpecial + 45;
constexpr int kKp0 = kSpecial + 46;  // KP_0..KP_9 are consecutive
constexpr int kKpDivide = kSpecial + 56;
constexpr int kKpMultiply = kSpecial + 57;
constexpr int kKpSubtract = kSpecial + 58;
constexpr int kKpAdd = kSpecial + 59;
constexpr int kKpDecimal = kSpecial + 60;
constexpr int kKpEqual = kSpecial + 61;
// The highest key code, 318, stays below kMouseLeft (384), so no key shares a table entry with a
// mouse button.
constexpr int kKpEnter = kSpecial + 62;

struct KeyPair {
  int glfw3;
  int legacy;
};

// The F keys and keypad digits have no rows here because TranslateKey computes them from their
// consecutive ranges.
constexpr KeyPair kSpecialKeys[] = {
    {GLFW_KEY_ESCAPE, kEsc},
    {GLFW_KEY_UP, kUp},
    {GLFW_KEY_DOWN, kDown},
    {GLFW_KEY_LEFT, kLeft},
    {GLFW_KEY_RIGHT, kRight},
    {GLFW_KEY_LEFT_SHIFT, kLShift},
    {GLFW_KEY_RIGHT_SHIFT, kRShift},
    {GLFW_KEY_LEFT_CONTROL, kLCtrl},
    {GLFW_KEY_RIGHT_CONTROL, kRCtrl},
    {GLFW_KEY_LEFT_ALT, kLAlt},
    {GLFW_KEY_RIGHT_ALT, kRAlt},
    {GLFW_KEY_TAB, kTab},
    {GLFW_KEY_ENTER, kEnter},
    {GLFW_KEY_BACKSPACE, kBackspace},
    {GLFW_KEY_INSERT, kInsert},
    {GLFW_KEY_DELETE, kDel},
    {GLFW_KEY_PAGE_UP, kPageUp},
    {GLFW_KEY_PAGE_DOWN, kPageDown},
    {GLFW_KEY_HOME, kHome},
    {GLFW_KEY_END, kEnd},
    {GLFW_KEY_KP_DIVIDE, kKpDivide},
    {GLFW_KEY_KP_MULTIPLY, kKpMultiply},
    {GLFW_KEY_KP_SUBTRACT, kKpSubtract},
    {GLFW_KEY_KP_ADD, kKpAdd},
    {GLFW_KEY_KP_DECIMAL, kKpDecimal},
    {GLFW_KEY_KP_EQUAL, kKpEqual},
    {GLFW_KEY_KP_ENTER, kKpEnter},
};

// Guards the indexing of keyDown and keyPressed; it also turns away the -1 that TranslateKey gives
// for unknown keys.
bool inTable(int code) { return code >= 0 && code < InputManager::kKeyCount; }

// GLFW takes a plain function pointer, which can't carry an object, so the callbacks reach the
// module through GetInstance.
void onKey(GLFWwindow* /*window*/, int key, int /*scancode*/, int action, int /*mods*/) {
  InputManager::GetInstance().KeyNotification(key, action);
}

void onScroll(GLFWwindow* /*window*/, double /*dx*/, double dy) {
  InputManager::GetInstance().OnWheel(dy);
}

}  // namespace

InputManager::InputManager() : Module<InputManager>("InputManager") {}

int InputManager::TranslateKey(int glfw3Key) {
  // Printable keys share their ASCII codes in both numberings.
  if (glfw3Key >= 0 && glfw3Key < kSpecial) return glfw3Key;
  // The offset within the run carries over: F5 is four past F1, so it becomes 258 + 4 = 262.
  if (glfw3Key >= GLFW_KEY_F1 && glfw3Key <= GLFW_KEY_F25) return kF1 + (glfw3Key - GLFW_KEY_F1);
  if (glfw3Key >= GLFW_KEY_KP_0 && glfw3Key <= GLFW_KEY_KP_9)
    return kKp0 + (glfw3Key - GLFW_KEY_KP_0);
  for (const KeyPair& pair : kSpecialKeys)
    if (pair.glfw3 == glfw3Key) return pair.legacy;
  return -1;
}

void InputManager::Init() {
  if (GLFWwindow* window = System::GetInstance().Window()) {
    glfwSetKeyCallback(window, onKey);
    glfwSetScrollCallback(window, onScroll);
  }
}

// Events add up between calls of TakeWheel, so several in one frame aren't lost. The capture
// tested is the one the last Update stored.
void InputManager::OnWheel(double notches) {
  if (!capture.mouse) wheel += notches;
}

float InputManager::TakeWheel() {
  const float notches = static_cast<float>(wheel);
  wheel = 0;
  return notches;
}

void InputManager::Update() {
  GLFWwindow* window = System::GetInstance().Window();
  if (!window) return;
  // Has to come before the buttons are read, since held tests it. KeyNotification and OnWheel go
  // on using this value until the next Update.
  capture = interfaceCapture ? interfaceCapture() : Capture{};
  double x = 0, y = 0;
  glfwGetCursorPos(window, &x, &y);
  const auto held = [&](int button) {
    return !capture.mouse && glfwGetMouseButton(window, button) == GLFW_PRESS;
  };
  // The order must match the codes counted up from kMouseLeft in OnMouse: left, right, middle.
  const bool buttons[3] = {held(GLFW_MOUSE_BUTTON_LEFT), held(GLFW_MOUSE_BUTTON_RIGHT),
                           held(GLFW_MOUSE_BUTTON_MIDDLE)};
  // The window reports sub-pixel positions; the tables work on whole pixels.
  OnMouse(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)), buttons);
}

void InputManager::KeyNotification(int glfw3Key, int action) {
  // Held keys must not repeat the press (the 2.x library had key repeat off).
  if (action != GLFW_PRESS && action != GLFW_RELEASE) return;
  // Typing into the interface steers nothing; a release always passes, so no key sticks.
  if (capture.keyboard && action == GLFW_PRESS) return;
  OnKey(TranslateKey(glfw3Key), action == GLFW_PRESS);
}

bool InputManager::IsKeyDown(int code) const { return inTable(code) && keyDown[code] != 0; }

// The flag outlives the release, so a tap shorter than a frame is still seen. Several presses
// before a query count as one, and when two callers ask for the same code only the first gets
// true.
bool InputManager::WasPressed(int code) {
  if (!inTable(code) || keyPressed[code] == 0) return false;
  keyPressed[code] = 0;
  return true;
}

// A release clears only keyDown; the press stays pending until WasPressed takes it.
void InputManager::OnKey(int code, bool down) {
  if (!inTable(code)) return;
  keyDown[code] = down ? 1 : 0;
  if (down) keyPressed[code] = 1;
}

void InputManager::OnMouse(int x, int y, const bool buttons[3]) {
  const System& system = System::GetInstance();
  // A window without area has no position to normalise against.
  if (system.width > 0 && system.height > 0) {
    // Twice the pixel's centre, so that dividing by the size gives 0 to 2. With a width of 800, x
    // = 0 gives 1/800 - 1 = -0.99875 and x = 799 gives +0.99875.
    const float px = static_cast<float>(2.0 * (x + 0.5));
    const float py = static_cast<float>(2.0 * (y + 0.5));
    // y is flipped because pixels count downwards while device coordinates grow upwards. A pointer
    // outside the window gives values beyond -1 and 1, as nothing clamps them.
    mousePos = Vector(px / static_cast<float>(system.width) - 1.0f,
                      1.0f - py / static_cast<float>(system.height), 0, 0);
  }
  for (int i = 0; i < 3; ++i) {
    const int code = kMouseLeft + i;
    if (buttons[i]) {
      // This runs every frame with the current state, not on events, so only the change from up to
      // down counts as a press. Without the test a held button would be pressed anew each frame.
      if (keyDown[code] == 0) keyPressed[code] = 1;
      keyDown[code] = 1;
    } else {
      // Also reached when the interface captures the mouse in the middle of a hold, which
      // therefore looks like a release.
      keyDown[code] = 0;
    }
  }
}
