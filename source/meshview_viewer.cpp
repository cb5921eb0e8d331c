// The viewer's scene, keys and CPU skinning upload.
#include "meshview_viewer.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "event.h"
#include "event_manager.h"
#include "input_manager.h"
#include "meshview_skin.h"
#include "model_comp.h"
#include "object_manager.h"
#include "resource_manager.h"
#include "system.h"

namespace {
constexpr int kKeySpace = 32;
constexpr int kKeyB = 66;
constexpr int kKeyPlus = '=';  // the key that gives '+' with shift
constexpr int kKeyMinus = '-';
}  // namespace

void ModelViewer::Start(ViewerModel model, double startTime, bool paused, bool verboseLog,
                        bool cpuSkin) {
  verbose = verboseLog;
  playback.paused = paused;
  MirrorIntoViewAxes(model.mesh, model.skeleton);
  framing = FrameBounds(FindMeshBounds(model.mesh));
  ApplyFraming(framing, ObjectManager::GetInstance().camera);

  ModelComp comp;
  comp.mesh = std::move(model.mesh);
  comp.skeleton = std::move(model.skeleton);
  ScaleModel(comp.mesh, comp.skeleton, framing.scale);
  // The viewer runs the clock itself (pause, speed, steps); the AnimationManager poses.
  comp.animate = false;
  PrepareForDisplay(comp.mesh, !comp.skeleton.bones.empty());
  ResourceManager::GetInstance().buildBuffers(comp.mesh);
  cpuSkinned = SkinsOnCpu(comp.skeleton, cpuSkin);
  // The buffers will hold skinned vertices: without weights the skinning program passes them
  // through instead of blending them again.
  if (cpuSkinned)
    std::fill(comp.mesh.skinWeightArray.begin(), comp.mesh.skinWeightArray.end(), 0.0f);
  // The palette overflow is expected here and handled by CPU skinning.
  if (cpuSkinned) comp.skeleton.paletteOverflowReported = true;
  comp.skeleton.setTime(startTime);

  GameObject object;
  object.name = kObjectName;
  object.AttachComponent(comp);
  ObjectManager::GetInstance().AddObject(std::move(object));
}

void ModelViewer::log(const std::string& text) const {
  if (verbose) System::GetInstance().Log("meshview: " + text);
}

void ModelViewer::handleKeys(double& step) {
  InputManager& input = InputManager::GetInstance();
  if (input.WasPressed(kKeySpace)) {
    playback.TogglePause();
    log(playback.paused ? "paused" : "playing");
  }
  if (input.WasPressed(InputManager::TranslateKey(GLFW_KEY_RIGHT))) {
    step += playback.Step(+1);
    log("step forward");
  }
  if (input.WasPressed(InputManager::TranslateKey(GLFW_KEY_LEFT))) {
    step += playback.Step(-1);
    log("step back");
  }
  // Both the main keys and the keypad's change the speed.
  const bool faster =
      input.WasPressed(kKeyPlus) | input.WasPressed(InputManager::TranslateKey(GLFW_KEY_KP_ADD));
  const bool slower = input.WasPressed(kKeyMinus) |
                      input.WasPressed(InputManager::TranslateKey(GLFW_KEY_KP_SUBTRACT));
  if (faster) playback.Faster();
  if (slower) playback.Slower();
  if (faster || slower) {
    char text[40];
    std::snprintf(text, sizeof text, "speed %g", playback.speed);
    log(text);
  }
  if (input.WasPressed(kKeyB)) {
    EventManager::GetInstance().SendEvent(Event("meshview", "Graphics", "renderMode"));
    log("render mode");
  }
}

void ModelViewer::Update(float frameTime) {
  double step = pendingStep;
  pendingStep = 0;
  handleKeys(step);
  ObjectManager& scene = ObjectManager::GetInstance();
  // Moving and zooming keep to the model's size.
  const float speed = 2 * framing.radius;
  SteerOrbitCamera(scene.camera, grip, speed, speed, frameTime);

  std::lock_guard<std::mutex> guard(scene.lock);
  ModelComp* comp = scene.GetObject(kObjectName).GetComponentAs<ModelComp>("ModelComp");
  const double dt = playback.Advance(frameTime) + step;
  if (comp && dt != 0) comp->skeleton.advanceTime(dt);
}

void ModelViewer::AfterPose() {
  if (!cpuSkinned) return;
  ObjectManager& scene = ObjectManager::GetInstance();
  std::lock_guard<std::mutex> guard(scene.lock);
  ModelComp* comp = scene.GetObject(kObjectName).GetComponentAs<ModelComp>("ModelComp");
  if (!comp) return;
  BuildFullPalette(comp->skeleton, palette);
  SkinCorners(comp->mesh, palette, positions, normals, blended);
  comp->skeleton.skinMatrices.fill(Matrix::Identity());
  if (!comp->mesh.buffersBuilt) return;
  const auto bytes = static_cast<GLsizeiptr>(positions.size() * sizeof(float));
  // New storage each frame: overwriting the storage the last frame still draws from would
  // wait for that draw to finish.
  glBindBuffer(GL_ARRAY_BUFFER, comp->mesh.buffers[Mesh::kPositionBuffer]);
  glBufferData(GL_ARRAY_BUFFER, bytes, positions.data(), GL_STREAM_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, comp->mesh.buffers[Mesh::kNormalBuffer]);
  glBufferData(GL_ARRAY_BUFFER, bytes, normals.data(), GL_STREAM_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}
