// The demonstration scene: set-up, joint-arm lines, render-mode key, camera control and dragging.
#pragma once

#include <string>

#include "math3d.h"
#include "module.h"
#include "mouse_drag.h"
#include "orbit_steering.h"

class Camera;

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

  // GL buffers are built only where a window (and so a context) exists; tests may force
  // them off.
  void SetBuildBuffers(bool build) { buildBuffers = build; }

  OrbitGrip grip;
  float moveSpeed = 5.0f;
  bool cameraMode = true;
  MouseDrag drag;

private:
  bool buildBuffers = true;
  bool jointArms = false;  // the demo scene's jointed boxes exist

  void drawJointArms();
  void sendCollisionSettings();
  void sendGravity(const std::string& objName);
  void attachCollisionShape(GameObject& obj, bool pickable);
};
