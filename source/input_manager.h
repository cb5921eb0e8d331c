// The InputManager module: key and mouse-button tables (GLFW 2.x key numbering, buttons at
// 384-386) with held and pressed-since-asked queries, and the mouse in device coordinates.
#pragma once

#include <cstdint>
#include <functional>

#include "math3d.h"
#include "module.h"

class InputManager : public virtual Module<InputManager> {
 public:
  static constexpr int kKeyCount = 512;
  static constexpr int kMouseLeft = 384;
  static constexpr int kMouseRight = 385;
  static constexpr int kMouseMiddle = 386;
  static constexpr int kKeyEsc = 257;
  static constexpr int kKeyF1 = 258;

  // What the on-screen interface takes for itself in a frame: the mouse buttons while the
  // pointer is over it or it holds a press, the key presses while one of its fields is focused.
  struct Capture {
    bool mouse = false;
    bool keyboard = false;
  };

  InputManager();

  // Installs the key notification on the window, when there is one.
  void Init() override;
  // Reads the mouse position and buttons from the window, when there is one.
  void Update() override;
  void Shutdown() override {}

  // Codes outside the tables are never down and never pressed.
  bool IsKeyDown(int code) const;
  bool IsKeyDown(char code) const {
    return IsKeyDown(static_cast<int>(static_cast<signed char>(code)));
  }
  // True once per press: the query clears what it reports.
  bool WasPressed(int code);
  bool WasPressed(char code) {
    return WasPressed(static_cast<int>(static_cast<signed char>(code)));
  }
  Vector GetMousePos() const { return mousePos; }
  // The wheel's travel (notches, forward positive) since the last call, which clears it.
  float TakeWheel();

  // The wheel turned; ignored while the interface holds the mouse.
  void OnWheel(double notches);

  // The window's key notification: GLFW 3 key code and action (press, release, repeat).
  void KeyNotification(int glfw3Key, int action);
  // A key going down or up, in the 2.x numbering; codes outside the tables are ignored.
  void OnKey(int code, bool down);
  // One frame's mouse state: pixel position from the top-left corner and the left, right and
  // middle buttons.
  void OnMouse(int x, int y, const bool buttons[3]);
  // The 2.x code of a GLFW 3 key code, or -1 for a key the tables do not know.
  static int TranslateKey(int glfw3Key);

  // Asked once per Update, before the mouse is read; installed by the interface. The buttons
  // count as up while the mouse is captured, so the camera and the drag never see them.
  std::function<Capture()> interfaceCapture;
  Capture capture;  // of this frame

  std::uint8_t keyDown[kKeyCount] = {};
  std::uint8_t keyPressed[kKeyCount] = {};
  Vector mousePos;
  double wheel = 0;
};
