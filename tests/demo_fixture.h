// Shared set-up of the demo scene tests: an empty scene, empty inboxes, released keys, and the
// log captured so that rule reports neither print nor wait.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "event_manager.h"
#include "game_logic.h"
#include "input_manager.h"
#include "object_manager.h"
#include "test_support.h"

inline void drainInbox(const std::string& client) { EventManager::GetInstance().GetEvents(client); }

class DemoSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ObjectManager& scene = ObjectManager::GetInstance();
    scene.objects.clear();
    scene.camera = Camera();
    scene.projection = Matrix();
    scene.inverseProjection = Matrix();
    for (const char* client : {"Physics", "CollisionManager", "Graphics", "GameLogic"})
      drainInbox(client);
    InputManager& input = InputManager::GetInstance();
    std::memset(input.keyDown, 0, sizeof input.keyDown);
    std::memset(input.keyPressed, 0, sizeof input.keyPressed);
    input.mousePos = Vector();
    GameLogic& logic = GameLogic::GetInstance();
    logic.cameraMode = true;
    logic.drag = MouseDrag();
    logic.grip = OrbitGrip();
    logic.showJointArms = true;
    logic.showWireBoxes = false;
    logic.SetBuildBuffers(false);
  }
  void TearDown() override { ObjectManager::GetInstance().objects.clear(); }

  static void holdKey(int code, bool down) { InputManager::GetInstance().OnKey(code, down); }
  // The mouse at a pixel of the 800 x 600 window with the given buttons held.
  static void mouseAt(int x, int y, bool left, bool right = false) {
    const bool buttons[3] = {left, right, false};
    InputManager::GetInstance().OnMouse(x, y, buttons);
  }

  CapturedLog log;
};
