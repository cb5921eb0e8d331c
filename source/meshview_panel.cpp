// meshview's panel: play and pause, frame steps and speed of the animation, the render mode,
// the frame statistics, and the keys.
#include "meshview_panel.h"

#include <imgui.h>

#include <string>

#include "meshview_viewer.h"

namespace {

// Draws the panel's four sections afresh on each Build call, in a fixed order: playback, drawing,
// statistics, help. The panel keeps no playback state of its own, so what it shows cannot drift
// from what the keys change. Pause and speed buttons act on the viewer's clock at once, while
// frame steps are queued in the viewer until its next Update. The viewer is held by reference and
// must outlive the panel.
class ViewerPanel : public PanelContent {
 public:
  explicit ViewerPanel(ModelViewer& viewer_) : viewer(viewer_) {}
  const char* Title() const override { return "meshview (F1 hides)"; }
  void Build(ControlPanel& panel) override {
    playback(panel);
    drawing();
    if (ImGui::CollapsingHeader("Statistics", ImGuiTreeNodeFlags_DefaultOpen))
      panel.ThreadStatistics(1);
    help();
  }

 private:
  void playback(ControlPanel& panel);
  void drawing();
  void help();

  ModelViewer& viewer;
};

void ViewerPanel::playback(ControlPanel& panel) {
  if (!ImGui::CollapsingHeader("Playback", ImGuiTreeNodeFlags_DefaultOpen)) return;
  Playback& clock = viewer.playback;
  // ImGui takes the widget's identity from the part after "###" only, so the button stays one
  // widget while its label changes.
  if (ImGui::Button(clock.paused ? "Play###play" : "Pause###play", ImVec2(70, 0))) {
    clock.TogglePause();
    // Read after the toggle, so the log names the new state.
    panel.Log(clock.paused ? "pause" : "play");
  }
  panel.LogWidget("play");
  ImGui::SameLine();
  if (ImGui::Button("< frame")) {
    // The clock pauses immediately, but the skeleton moves in the next Update; two requests before
    // it add up to 2/60 s.
    viewer.RequestStep(-1);
    panel.Log("step back");
  }
  ImGui::SameLine();
  if (ImGui::Button("frame >")) {
    viewer.RequestStep(+1);
    panel.Log("step forward");
  }
  panel.LogWidget("step forward");
  if (ImGui::Button("Slower")) clock.Slower();
  ImGui::SameLine();
  if (ImGui::Button("Faster")) clock.Faster();
  ImGui::SameLine();
  ImGui::Text("speed %g", clock.speed);
}

void ViewerPanel::drawing() {
  if (!ImGui::CollapsingHeader("Drawing", ImGuiTreeNodeFlags_DefaultOpen)) return;
  ControlPanel::RenderModeCombo("meshview");
  ImGui::Text("skinned on the %s", viewer.CpuSkinned() ? "CPU" : "GPU");
}

void ViewerPanel::help() {
  if (!ImGui::CollapsingHeader("Help")) return;
  ImGui::BulletText("left drag: turn the camera");
  ImGui::BulletText("right drag: nearer / farther");
  ImGui::BulletText("W A S D: move the camera");
  ImGui::BulletText("Space: play / pause");
  ImGui::BulletText("Left / Right: a frame back / forward");
  ImGui::BulletText("+ / -: faster / slower");
  ImGui::BulletText("B: next render mode");
  ImGui::BulletText("F1: hide or show this panel");
}

}  // namespace

std::unique_ptr<PanelContent> MakeViewerPanel(ModelViewer& viewer) {
  return std::make_unique<ViewerPanel>(viewer);
}
