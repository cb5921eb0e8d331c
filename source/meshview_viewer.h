// The viewer's scene and controls: one game object holding the model, the camera framing it,
// the keys of playback and render mode, and CPU skinning for models beyond the palette.
#pragma once

#include <string>
#include <vector>

#include "math3d.h"
#include "meshview_model.h"
#include "meshview_playback.h"
#include "meshview_skin.h"
#include "orbit_steering.h"

class ModelViewer {
 public:
  static constexpr const char* kObjectName = "model";

  // Puts the model in the scene, prepared for display, with its buffers built (a GL context
  // is current), its clock at startTime, and the camera framing it.
  // cpuSkin: skin on the CPU also a model within the palette.
  void Start(ViewerModel model, double startTime, bool paused, bool verbose, bool cpuSkin = false);
  // This frame's keys and camera steering, and the clock advanced; before the AnimationManager
  // poses the model.
  void Update(float frameTime);
  // After the pose update, for a model with more bones than the palette: skins on the CPU into
  // the mesh's buffers, and leaves the shader an identity palette.
  void AfterPose();
  // A step of one 60 Hz frame forward (+1) or back (-1) in the next Update, as the arrow keys
  // give (the control panel's buttons).
  void RequestStep(int direction) { pendingStep += playback.Step(direction); }

  bool CpuSkinned() const { return cpuSkinned; }
  const Framing& GetFraming() const { return framing; }

  Playback playback;

 private:
  void handleKeys(double& step);
  void log(const std::string& text) const;

  Framing framing;
  OrbitGrip grip;
  double pendingStep = 0;
  bool cpuSkinned = false;
  bool verbose = false;
  std::vector<Matrix> palette;
  std::vector<float> positions, normals;
  std::vector<VertexBlend> blended;
};
