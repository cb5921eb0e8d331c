// The demonstration scene: set-up, joint-arm lines, render-mode key, camera control and dragging.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "camera.h"
#include "math3d.h"
#include "module.h"
#include "mouse_drag.h"
#include "orbit_steering.h"
#include "program_options.h"
#include "scene_file.h"

class GameLogic : public virtual Module<GameLogic> {
 public:
  enum Shape { kSphere = 0, kBox = 1, kCone = 2 };

  static constexpr int kKeySpace = 32;
  static constexpr int kKeyB = 66;
  static constexpr int kKeyC = 67;  // back to the scene's own camera
  static constexpr int kKeyF = 70;  // frame the whole scene
  static constexpr int kKeyT = 84;  // throw a body from the camera
  static constexpr float kMinThrowSpeed = 10;
  static constexpr float kMaxThrowSpeed = 100;
  static constexpr int kMouseLeft = 384;
  static constexpr int kMouseRight = 385;

  GameLogic();

  void Init() override;
  void Update() override;
  void Shutdown() override;
  // "Spawn" ("shape": "box" or "sphere"): a body dropped in front of the camera. "Throw"
  // (optional "shape"): a body thrown from the camera along the view. "Set" with optional
  // bools "jointArms" and "wireBoxes" (what the scene draws with debug lines), float
  // "throwSpeed" (units per second, 10-100) and string "throwShape" (what T throws).
  void HandleEvent(Event* event) override;
  // Back to the state after Init: the scene rebuilt, camera, mode and drag as at start. Only
  // in a frame the worker threads sit out, after their modules and the scene were reset.
  void Reset();

  void BuildScene();
  // A scene read from a file: its bodies (each with its own orientation), gravity, springs,
  // joints, ground, contact setting and camera.
  void BuildSceneFrom(const SceneDescription& scene);
  // Init and Reset build this scene in place of any other (the panel loads scenes so).
  void SetStartScene(const SceneDescription& scene) {
    startScene = scene;
    builtIn = BuiltInScene::kNone;
  }
  void ClearStartScene() { startScene.reset(); }
  // Init and Reset build one of the scenes made in code instead (the panel loads them so);
  // towers: the benchmark grid of that many cubes.
  enum class BuiltInScene { kNone, kShowcase, kTowers };
  void SetBuiltInScene(BuiltInScene scene, long towers = 100) {
    startScene.reset();
    builtIn = scene;
    towerCount = towers;
  }
  // The showcase runs: its keys and help apply.
  bool ShowcaseRuns() const {
    return builtIn == BuiltInScene::kShowcase ||
           (builtIn == BuiltInScene::kNone && !startScene && RunOptions().showcase);
  }
  // The benchmark scene: the ground and `count` unit cubes in towers on a 10 x 10 grid.
  void BuildBoxScene(long count);
  void CreateObject(const std::string& objName, const Vector& position, const Vector& size,
                    int shape, const Quaternion& orientation);
  void CreateGroundPlane();
  void cameraControl(Camera& c, float dt);
  // A unit box or a sphere of radius 0.5, under gravity, dropped at SpawnPoint.
  void SpawnBody(int shape);
  // A unit box or a sphere of radius 0.5 under gravity, leaving the eye along the view at
  // throwSpeed; named and removed by a reset as the spawned ones.
  void ThrowBody(int shape);
  // Turns and backs the camera off until every body but the ground is in view.
  void FrameScene();
  // The camera as the scene set it up.
  void RestoreSceneCamera();
  // A setting of Physics or the CollisionManager that the user chose: every scene build
  // (start, reset, load) sends it after the scene's own, so the choice outlives them.
  void KeepUserSetting(const std::string& target, const std::string& key, const ParamValue& value);
  void ForgetUserSettings() {
    userSettings.clear();
    rateChosen = false;
  }
  // The user chose the physics rate in the panel: scenes loaded later keep it.
  void KeepUserRate() { rateChosen = true; }
  // In front of the camera's eye, a little above it.
  static Vector SpawnPoint(const Camera& camera);

  // GL buffers are built only where a window (and so a context) exists; tests may force
  // them off.
  void SetBuildBuffers(bool build) { buildBuffers = build; }

  OrbitGrip grip;
  float moveSpeed = 5.0f;
  bool cameraMode = true;
  MouseDrag drag;
  bool showJointArms = true;
  bool showWireBoxes = false;
  float throwSpeed = 30;
  int throwShape = kSphere;

  // One debug line per frame from a jointed body's centre along its joint arm.
  struct JointArm {
    std::string objName;
    Vector arm;
    Vector color;
  };

 private:
  // Built-in scenes bake a body's orientation into its mesh; scene files give it the body.
  enum OrientationUse { kBakedOrientation, kOwnOrientation };

  bool buildBuffers = true;
  bool drawLean = false;  // the scene being built is large: its boxes drawn by 12 triangles
  std::vector<JointArm> jointArms;  // of the scene's ball joints
  std::optional<SceneDescription> startScene;
  BuiltInScene builtIn = BuiltInScene::kNone;
  bool rateChosen = false;
  long towerCount = 100;
  Camera sceneCamera;  // as the scene set it up
  struct UserSetting {
    std::string target, key;
    ParamValue value;
  };
  std::vector<UserSetting> userSettings;  // in the order first chosen
  int spawnCount = 0;

  void buildStartScene();
  std::string nextSpawnName();
  void drawJointArms();
  // A wire box around each collision hull, in the body's frame.
  void drawWireBoxes();
  void sendCollisionSettings(bool multipleContacts = true);
  void sendGravity(const std::string& objName, float g = kDemoGravity);
  void sendBallJoint(const std::string& objA, const std::string& objB, const Vector& anchorA,
                     const Vector& anchorB);
  void attachCollisionShape(GameObject& obj, bool pickable);
  GameObject makeBody(const std::string& objName, const Vector& position, const Vector& size,
                      int shape, const Quaternion& orientation, OrientationUse use);
  void createSceneObject(const SceneObject& o);
  GameObject makeModelBody(const SceneObject& o);
};
