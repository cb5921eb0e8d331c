// The demonstration scene: set-up, joint-arm lines, render-mode key, camera control and dragging.
#pragma once

#include <string>

#include "math3d.h"
#include "module.h"
#include "mouse_drag.h"

class Camera;

// What the scene reads from the keyboard and mouse; the InputManager in the program, a
// scripted source in tests.
class DemoInput {
public:
  virtual ~DemoInput() = default;
  virtual bool IsKeyDown(int code) = 0;
  virtual bool WasPressed(int code) = 0;
  virtual Vector GetMousePos() = 0;
};

class GameLogic : public virtual Module<GameLogic> {
public:
  enum Shape { kSphere = 0, kBox = 1, kCone = 2 };

  static constexpr int kKeySpace = 32;
  static constexpr int kKeyB = 66;
  static constexpr int kMouseLeft = 384;
  static constexpr int kMouseRight = 385;

  GameLogic();

  void Init() override;
  void Update() override;
  void Shutdown() override;

  void BuildScene();
  // The benchmark scene: the ground and `count` unit cubes in towers on a 10 x 10 grid.
  void BuildBoxScene(long count);
  void CreateObject(const std::string& objName, const Vector& position, const Vector& size,
                    int shape, const Quaternion& orientation);
  void CreateGroundPlane();
  void cameraControl(Camera& c, float dt);

  // Null restores the InputManager.
  void SetInput(DemoInput* source);
  // GL buffers are built only where a window (and so a context) exists; tests may force
  // them off.
  void SetBuildBuffers(bool build) { buildBuffers = build; }

  Vector pressMouse;
  Vector anglesAtPress;
  float distanceAtPress = 0;
  float moveSpeed = 5.0f;
  bool cameraMode = true;
  MouseDrag drag;

private:
  DemoInput* input;
  bool buildBuffers;
  bool jointArms = false;  // the demo scene's jointed boxes exist

  void drawJointArms();
};
