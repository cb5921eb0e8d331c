// physdemo's panel: the simulation's controls and switches, the drawing switches, the frame
// statistics with the scene's counts, and the keys of the current mode.
#include "panel_demo.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "collision_manager.h"
#include "event.h"
#include "game_logic.h"
#include "graphics.h"
#include "object_manager.h"
#include "physics.h"
#include "program_options.h"
#include "scene_dump.h"
#include "scene_file.h"
#include "scene_list.h"
#include "system.h"

namespace {

// The panel sends as the InterfaceManager: it is no event client, so nothing comes back.
// With --verbose every switch it sends is logged, as the buttons' actions are.
void send(const std::string& target, const std::string& name, const char* key = nullptr,
          const ParamValue& value = false) {
  // Other events than "Set" leave no line here; Spawn and Throw are logged by their buttons. A
  // bool prints as on or off and a float loses its fraction, so 42.7 is logged as 42. Another kind
  // of value leaves the text after the key empty.
  if (key && name == "Set" && RunOptions().verbose) {
    std::string shown;
    if (const bool* on = std::get_if<bool>(&value))
      shown = *on ? "on" : "off";
    else if (const float* number = std::get_if<float>(&value))
      shown = std::to_string(static_cast<int>(*number));
    System::GetInstance().Log("InterfaceManager: switch " + target + " " + key + " " + shown);
  }
  // The workers' switches are kept through a reset or a scene load.
  if (key && name == "Set" && (target == "Physics" || target == "CollisionManager"))
    GameLogic::GetInstance().KeepUserSetting(target, key, value);
  Event event("InterfaceManager", target, name);
  // Without a key the event carries no parameter and `value` is ignored.
  if (key) event.SetParam(key, value);
  ModuleEventSink().SendEvent(std::move(event));
}

// The width of each of n widgets side by side on the rest of the line.
float shareOfLine(int n) {
  // n widgets have n - 1 gaps between them. With 308 units left, a spacing of 8 and n = 3, each
  // gets floor((308 - 16) / 3) = 97; rounding down keeps the row of 3 * 97 + 16 = 307 inside the
  // line.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  return std::floor((ImGui::GetContentRegionAvail().x - spacing * static_cast<float>(n - 1)) /
                    static_cast<float>(n));
}

// Adds up what ImGui lays out for a checkbox: a square as high as a frame, the inner gap and the
// label. The `true` leaves out the part of a label after "##", which is not drawn.
float checkboxWidth(const char* label) {
  return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
         ImGui::CalcTextSize(label, nullptr, true).x;
}

// The next widget goes beside the last one when it fits the panel's width, else below.
void besideIfFits(float nextWidth) {
  // The rectangle is that of the widget submitted last, so the call belongs directly between the
  // two widgets. Item rectangles are in screen coordinates while the content region is relative to
  // the window, hence the window's position is added on the other side.
  const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + nextWidth;
  if (right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
}

// ImGui keeps no values for the widgets, so what must outlast a frame is held here: the switches
// asked for, the scene chosen, the last error and the last save. Settings themselves stay with
// their modules; the panel reads them each frame and sends events or requests to change them.
class DemoPanel : public PanelContent {
 public:
  const char* Title() const override { return "physdemo (F1 hides)"; }
  void Build(ControlPanel& panel) override {
    simulation(panel);
    drawing(panel);
    statistics(panel);
    help(panel);
  }

 private:
  void simulation(ControlPanel& panel);
  void scenePicker(ControlPanel& panel);
  // What the chosen scene shows, and the towers' number of cubes.
  void sceneDetails();
  void throwing(ControlPanel& panel);
  void physicsRate(ControlPanel& panel);
  void drawing(ControlPanel& panel);
  void statistics(ControlPanel& panel);
  void help(ControlPanel& panel);
  // A section's header; true while it is open. Opening or closing it is logged.
  static bool section(ControlPanel& panel, const char* name, bool openAtStart = false);

  // These settings belong to the worker threads' modules, which report a change only after they
  // have run, so each switch remembers its request until then.
  ControlPanel::RemoteSwitch collisionOn, multipleContacts, pickOn, contactLines, stableSolver,
      sleeping;
  // The slider's own copy: it follows the value Physics reports except while the slider is held.
  int sweeps = StableSolver::kDefaultSweeps;
  std::vector<std::string> sceneFiles;
  // Bounds both the slider and the count taken over from --boxes.
  static constexpr int kMostTowerCubes = 4000;
  // An index into the picker's list: the files first, then the showcase, then the towers. With 5
  // files, 0 to 4 are files, 5 is the showcase and 6 the towers.
  size_t chosenScene = 0;
  int towerCubes = 100;
  std::map<std::string, std::string> descriptions;  // of the files, as read
  bool sceneListOpen = false;
  int sceneListFrames = 0;  // frames the list has been open
  // Stays under the picker until a later load succeeds.
  std::string loadError;
  SavedState lastSave;  // what the last Save state wrote, or why it could not
};

bool DemoPanel::section(ControlPanel& panel, const char* name, bool openAtStart) {
  // The default-open flag counts only the first time ImGui meets the header; afterwards ImGui
  // remembers what the user did.
  const bool open = ImGui::CollapsingHeader(name, openAtStart ? ImGuiTreeNodeFlags_DefaultOpen : 0);
  // True only in the frame of the click, so a section that stays open is not logged again. It asks
  // about the last item, so it must directly follow the header.
  if (ImGui::IsItemToggledOpen())
    panel.Log(std::string("section ") + name + (open ? " open" : " closed"));
  panel.LogWidget(std::string("section ") + name);
  return open;
}

void DemoPanel::simulation(ControlPanel& panel) {
  if (!section(panel, "Simulation", true)) return;
  SimulationControl& control = System::GetInstance().simulation;
  // Reads the count at each call, so a log line gives the count at the moment of the click.
  const auto frames = [&] { return std::to_string(control.SimulatedFrames()) + " frames"; };
  // Read once, so the button's label, the disabled Step and the note about waiting switches agree
  // within this frame even when the click below changes the state.
  const bool paused = control.Paused();
  const float third = shareOfLine(3);
  // ImGui takes the widget's identity from "###" onward, so the button stays the same widget when
  // its text changes between Pause and Resume.
  if (ImGui::Button(paused ? "Resume###pause" : "Pause###pause", ImVec2(third, 0))) {
    control.SetPaused(!paused);
    panel.Log(std::string(paused ? "resume" : "pause") + " after " + frames());
  }
  panel.LogWidget("pause");
  ImGui::SameLine();
  // A single step has a meaning only while paused. The matching EndDisabled runs in both cases, as
  // ImGui needs the pair balanced.
  ImGui::BeginDisabled(!paused);
  if (ImGui::Button("Step", ImVec2(third, 0))) {
    control.RequestStep();
    panel.Log("step after " + frames());
  }
  ImGui::EndDisabled();
  panel.LogWidget("step");
  ImGui::SameLine();
  if (ImGui::Button("Reset", ImVec2(third, 0))) {
    // Only a request: the main loop takes it after a rendezvous and rebuilds the scene in a frame
    // that the workers sit out.
    control.RequestReset();
    panel.Log("reset after " + frames());
  }
  panel.LogWidget("reset");
  scenePicker(panel);

  const float half = shareOfLine(2);
  for (const char* shape : {"box", "sphere"}) {
    const std::string label = std::string("Spawn ") + shape;
    if (ImGui::Button(label.c_str(), ImVec2(half, 0))) {
      send("GameLogic", "Spawn", "shape", std::string(shape));
      panel.Log("spawn " + std::string(shape));
    }
    panel.LogWidget("spawn " + std::string(shape));
    ImGui::SameLine();
  }
  // Ends the line that the loop's last SameLine left open; otherwise the next widget would land
  // beside the buttons.
  ImGui::NewLine();
  throwing(panel);
  // A width of -FLT_MIN stretches the button to the right edge, where 0 would fit it to its text.
  if (ImGui::Button("Save state", ImVec2(-FLT_MIN, 0))) {
    // The result is kept so that the path or the error stays visible below the button in later
    // frames, until the next save replaces it.
    lastSave = SaveState(ObjectManager::GetInstance(), RunOptions().dumpFile);
    panel.Log(lastSave.ok ? "state saved to " + lastSave.path + " after " + frames()
                          : "save state failed: " + lastSave.error);
  }
  panel.LogWidget("save");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Every object's state as JSON lines, into %s",
                      RunOptions().dumpFile.empty() ? "a new file of physdemo_states"
                                                    : RunOptions().dumpFile.c_str());
  // Before the first save both texts are empty and nothing is drawn.
  if (!lastSave.path.empty() || !lastSave.error.empty()) {
    ImGui::PushTextWrapPos(0);
    if (lastSave.ok)
      ImGui::TextDisabled("saved %s", lastSave.path.c_str());
    else
      ImGui::TextColored(ImVec4(1, 0.45f, 0.35f, 1), "%s", lastSave.error.c_str());
    ImGui::PopTextWrapPos();
  }

  // One copy for the whole section, so its switches are all compared with the same report.
  const CollisionStats stats = CollisionManager::GetInstance().getStats();
  // Shared by the switches below: Show fills it on a click, and it is read only when Show returned
  // true.
  bool value = false;
  if (collisionOn.Show("Collision", stats.collisionOn, value))
    send("CollisionManager", "Set", "collisionOn", value);
  besideIfFits(checkboxWidth("Picking"));
  if (pickOn.Show("Picking", stats.pickOn, value)) send("CollisionManager", "Set", "pickOn", value);
  if (multipleContacts.Show("Multiple contacts", stats.doMultipleContacts, value))
    send("CollisionManager", "Set", "doMultipleContacts", value);
  besideIfFits(checkboxWidth("Stable solver"));
  const Physics& physics = Physics::GetInstance();
  // One checkbox stands for four settings in two modules, sent together with the same value. What
  // it shows comes from Physics alone, so a setting added to the group needs its own send here.
  if (stableSolver.Show("Stable solver", physics.lastStableOn, value)) {
    send("Physics", "Set", "warmStart", value);
    send("CollisionManager", "Set", "trueSpheres", value);
    send("CollisionManager", "Set", "cellGrid", value);
    send("CollisionManager", "Set", "reducedHulls", value);
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Warm-started contacts and joints: stacks stand (--solver stable)");
  // Follows the reported state and not the requested one: the sweeps and sleeping open up only
  // once Physics says the stable solver is on.
  ImGui::BeginDisabled(!physics.lastStableOn);
  ImGui::SetNextItemWidth(-FLT_MIN);
  // Each change is sent while dragging. Physics reports the new number later, so copying it back
  // during the drag would pull the handle to the old value; the copy is therefore refreshed only
  // when the slider is not held.
  if (ImGui::SliderInt("##sweeps", &sweeps, 1, 40, "%d sweeps"))
    send("Physics", "Set", "sweeps", static_cast<float>(sweeps));
  else if (!ImGui::IsItemActive())
    sweeps = physics.lastSweeps;
  if (sleeping.Show("Sleeping", physics.lastSleepingOn, value))
    send("Physics", "Set", "sleeping", value);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Bodies that stay still for half a second sleep until disturbed");
  ImGui::EndDisabled();
  physicsRate(panel);
  // Settings of the worker threads take effect when they run again.
  if (paused && (collisionOn.requested || multipleContacts.requested || pickOn.requested ||
                 stableSolver.requested || sleeping.requested))
    ImGui::TextWrapped("(switches apply on the next step)");
  sceneDetails();
}

void DemoPanel::throwing(ControlPanel& panel) {
  GameLogic& logic = GameLogic::GetInstance();
  const float half = shareOfLine(2);
  for (const char* shape : {"sphere", "box"}) {
    const std::string label = std::string("Throw ") + shape;
    if (ImGui::Button(label.c_str(), ImVec2(half, 0))) {
      send("GameLogic", "Throw", "shape", std::string(shape));
      panel.Log("throw " + std::string(shape));
    }
    panel.LogWidget("throw " + std::string(shape));
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("From the camera along the view (T throws a %s too)",
                        logic.throwShape == GameLogic::kBox ? "box" : "sphere");
    ImGui::SameLine();
  }
  ImGui::NewLine();
  // GameLogic runs on this thread: its value can be shown directly.
  float speed = logic.throwSpeed;
  ImGui::SetNextItemWidth(-FLT_MIN);
  // The slider moves a local copy, and only a change sends an event; throwSpeed itself is written
  // by GameLogic, not here.
  if (ImGui::SliderFloat("##throw speed", &speed, GameLogic::kMinThrowSpeed,
                         GameLogic::kMaxThrowSpeed, "throw at %.0f units/s"))
    send("GameLogic", "Set", "throwSpeed", speed);
}

void DemoPanel::physicsRate(ControlPanel& panel) {
  System& system = System::GetInstance();
  // The rate can be set only when the simulation advances in fixed steps by the clock; otherwise
  // the sliders are not drawn at all.
  if (!system.FixedRate() || RunOptions().fixedStep) return;
  const StepPacer& pacer = system.Pacer();
  // Fresh copies each frame, so the sliders show the rate in force, also when something else has
  // changed it.
  int hz = pacer.Hz(), substeps = pacer.Substeps();
  const float half = shareOfLine(2);
  ImGui::SetNextItemWidth(half);
  bool changed = ImGui::SliderInt("##hz", &hz, StepPacer::kMinHz, StepPacer::kMaxHz, "%d Hz");
  panel.LogWidget("hz");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(half);
  // `|=` and not `||`: the second slider must be drawn even in a frame in which the first one
  // changed.
  changed |= ImGui::SliderInt("##substeps", &substeps, 1, StepPacer::kMaxSubsteps,
                              substeps == 1 ? "1 substep" : "%d substeps");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Physics and collision updates per step");
  if (changed) {
    // Both values go together, whichever slider moved. The request is applied at a rendezvous,
    // while all three threads are at the barrier, so no step runs with half of a change.
    system.RequestRate(hz, substeps);
    GameLogic::GetInstance().KeepUserRate();
    panel.Log("rate " + std::to_string(hz) + " Hz " + std::to_string(substeps) + " substeps");
  }
  if (pacer.DroppedSeconds() > 0)
    ImGui::TextWrapped("slower than the clock: %.1f s behind", pacer.DroppedSeconds());
}

void DemoPanel::sceneDetails() {
  // Last in the section, so that a longer or shorter text moves no button.
  std::string description;
  if (chosenScene < sceneFiles.size()) {
    // What the chosen file shows, read once per file.
    const std::string& file = sceneFiles[chosenScene];
    auto known = descriptions.find(file);
    if (known == descriptions.end()) {
      // A file that cannot be read is remembered with an empty text, so it is not opened again in
      // every frame; the error itself appears when Load is clicked.
      const auto scene = ReadSceneFile(file);
      known = descriptions.emplace(file, scene ? scene->description : std::string()).first;
    }
    description = known->second;
  } else if (chosenScene == sceneFiles.size()) {
    description =
        "Skinned tubes bending and following a curve, an IK arm reaching for a ball, and walls "
        "that hide boxes from the occlusion view (H).";
  } else {
    ImGui::SetNextItemWidth(-FLT_MIN);
    // Moving this changes only the number that Load will hand over; the running scene stays as it
    // is.
    ImGui::SliderInt("##towers", &towerCubes, 1, kMostTowerCubes, "%d cubes");
    description = "Unit cubes in towers on a 10 x 10 grid, the benchmark scene (--boxes N).";
  }
  if (!description.empty()) {
    // TextDisabled does not wrap, so the grey is set by hand around TextWrapped. The text goes
    // through "%s" because a percent sign in a file's description would otherwise be read as a
    // format.
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    ImGui::TextWrapped("%s", description.c_str());
    ImGui::PopStyleColor();
  }
}

void DemoPanel::scenePicker(ControlPanel& panel) {
  const auto nameOf = [](const std::string& path) {
    return std::filesystem::path(path).filename().string();
  };
  if (sceneFiles.empty()) {
    sceneFiles = ListSceneFiles(SceneFolders(RunOptions().sceneFile));
    // The list starts at the scene that runs.
    std::error_code error;
    // Compares the files themselves and not their spelling, so a relative and an absolute path to
    // one file match. With the error argument a path that cannot be examined counts as no match
    // instead of throwing.
    for (size_t i = 0; i < sceneFiles.size() && !RunOptions().sceneFile.empty(); ++i)
      if (std::filesystem::equivalent(sceneFiles[i], RunOptions().sceneFile, error))
        chosenScene = i;
    if (RunOptions().showcase) chosenScene = sceneFiles.size();
    if (RunOptions().boxes >= 0) {
      chosenScene = sceneFiles.size() + 1;
      // Clamped as a long before the narrowing to int: --boxes 0 selects 1 cube here and --boxes
      // 100000 selects 4000.
      towerCubes = static_cast<int>(std::clamp(RunOptions().boxes, 1L, long(kMostTowerCubes)));
    }
  }
  // After the files: the scenes made in code, the showcase and the towers of N cubes.
  const size_t showcaseEntry = sceneFiles.size(), towersEntry = sceneFiles.size() + 1;
  // Keeps the index within the list. With no files the showcase is entry 0 and the towers entry 1.
  chosenScene = std::min(chosenScene, towersEntry);
  const auto entryName = [&](size_t i) {
    return i < sceneFiles.size() ? nameOf(sceneFiles[i])
           : i == showcaseEntry  ? std::string("showcase")
                                 : "towers " + std::to_string(towerCubes);
  };
  // The button's width is worked out before it is drawn, because the combo to its left takes the
  // rest. With a text of 28, a padding of 4, a spacing of 8 and 200 available, the button gets 36
  // and the combo 156.
  const float loadWidth = ImGui::CalcTextSize("Load").x + 2 * ImGui::GetStyle().FramePadding.x;
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - loadWidth -
                          ImGui::GetStyle().ItemSpacing.x);
  const bool open =
      ImGui::BeginCombo("##scene", entryName(chosenScene).c_str(), ImGuiComboFlags_HeightLargest);
  panel.LogWidget("scenes");
  if (open) {
    // Files may have come or gone since the list was last opened.
    if (!sceneListOpen) {
      // The choice is remembered by path, because its index may shift when the list is read again.
      const std::string chosen = chosenScene < sceneFiles.size() ? sceneFiles[chosenScene] : "";
      // Meaningful only for a built-in scene, 0 for the showcase and 1 for the towers; for a file
      // the unsigned difference wraps around and is not used.
      const size_t builtInChoice = chosenScene - sceneFiles.size();
      sceneFiles = ListSceneFiles(SceneFolders(RunOptions().sceneFile));
      const auto kept = std::find(sceneFiles.begin(), sceneFiles.end(), chosen);
      // A file that is gone gives the index just past the files, which is the showcase. For the
      // towers, 5 files growing to 7 move the choice from 5 + 1 = 6 to 7 + 1 = 8.
      chosenScene = !chosen.empty() ? static_cast<size_t>(kept - sceneFiles.begin())
                                    : sceneFiles.size() + builtInChoice;
    }
    for (size_t i = 0; i <= sceneFiles.size() + 1; ++i) {
      const std::string name = entryName(i);
      // Picking an entry only marks it; the scene changes when Load is clicked.
      if (ImGui::Selectable(name.c_str(), i == chosenScene)) chosenScene = i;
      // A list finds its place in the frames after it opens.
      if (sceneListFrames >= 2)
        panel.LogWidget("scene " + (i < sceneFiles.size()    ? name
                                    : i == sceneFiles.size() ? std::string("showcase")
                                                             : std::string("towers")));
    }
    // ImGui wants EndCombo only when BeginCombo returned true, hence inside the branch.
    ImGui::EndCombo();
  }
  sceneListOpen = open;
  // Counted after the list is drawn: the opening frame sees 0 and the next 1, so entries are
  // logged from the third frame on. Closing the list starts the count again.
  sceneListFrames = open ? sceneListFrames + 1 : 0;
  ImGui::SameLine();
  if (ImGui::Button("Load", ImVec2(loadWidth, 0))) {
    GameLogic& logic = GameLogic::GetInstance();
    if (chosenScene < sceneFiles.size()) {
      const std::string& file = sceneFiles[chosenScene];
      // Read and checked here, so that a bad file leaves the running scene alone.
      const auto scene = ReadSceneFile(file);
      if (scene) {
        loadError.clear();
        // The scene is handed over before the reset is requested, since the reset is what makes
        // GameLogic start over with it.
        logic.SetStartScene(*scene);
        System::GetInstance().simulation.RequestReset();
        panel.Log("load " + file);
      } else {
        // Neither the start scene nor the reset is touched on this path, so the simulation simply
        // goes on.
        loadError = scene.error().text;
        System::GetInstance().Warning(loadError);
      }
    } else {
      loadError.clear();
      const bool showcase = chosenScene == sceneFiles.size();
      logic.SetBuiltInScene(
          showcase ? GameLogic::BuiltInScene::kShowcase : GameLogic::BuiltInScene::kTowers,
          towerCubes);
      System::GetInstance().simulation.RequestReset();
      panel.Log("load " + entryName(chosenScene));
    }
  }
  panel.LogWidget("load");
  if (!loadError.empty()) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(ImVec4(1, 0.45f, 0.35f, 1), "%s", loadError.c_str());
    ImGui::PopTextWrapPos();
  }
}

void DemoPanel::drawing(ControlPanel& panel) {
  // Closed at start, as every section but Simulation: the scene stays in view.
  if (!section(panel, "Drawing")) return;
  const CollisionStats stats = CollisionManager::GetInstance().getStats();
  bool value = false;
  if (contactLines.Show("Contact lines", stats.drawContacts, value))
    send("CollisionManager", "Set", "drawContacts", value);
  besideIfFits(checkboxWidth("Joint arms"));
  // GameLogic and Graphics run on this thread: their switches can be read directly.
  GameLogic& logic = GameLogic::GetInstance();
  // `value` is loaded anew before each checkbox. The checkbox flips only this copy and the event
  // carries it, so the box shows the module's own state again in the next frame, including a
  // change made by a key.
  value = logic.showJointArms;
  if (ImGui::Checkbox("Joint arms", &value)) send("GameLogic", "Set", "jointArms", value);
  value = logic.showWireBoxes;
  if (ImGui::Checkbox("Wire boxes", &value)) send("GameLogic", "Set", "wireBoxes", value);
  besideIfFits(checkboxWidth("Occlusion view"));
  Graphics& graphics = Graphics::GetInstance();
  value = graphics.doHOMDraw;
  if (ImGui::Checkbox("Occlusion view", &value)) send("Graphics", "Set", "doHOMDraw", value);
  value = graphics.sleepTint;
  if (ImGui::Checkbox("Sleeping darker", &value)) send("Graphics", "Set", "sleepTint", value);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Bodies asleep drawn in a darker tint");

  ControlPanel::RenderModeCombo("InterfaceManager");
}

void DemoPanel::statistics(ControlPanel& panel) {
  if (!section(panel, "Statistics")) return;
  const SimulationControl& control = System::GetInstance().simulation;
  ImGui::Text("simulated frames %ld%s", control.SimulatedFrames(),
              control.Paused() ? " (paused)" : "");
  panel.LogWidget("frames");
  panel.ThreadStatistics(3);
  const Physics& physics = Physics::GetInstance();
  const CollisionStats stats = CollisionManager::GetInstance().getStats();
  // The counters are atomics written by other threads, so each is loaded explicitly for the
  // variadic call. They are read one by one and may stem from different moments.
  ImGui::Text("bodies %u (%u asleep)   candidate pairs %zu", physics.lastBodyCount.load(),
              physics.lastAsleepCount.load(), stats.pairTests);
  ImGui::Text("contacts %zu   constraint rows %u", stats.contacts, physics.lastRowCount.load());
  if (stats.touchingPairs > 0)
    ImGui::Text("touching pairs %zu, %zu of them from the pair cache", stats.touchingPairs,
                stats.reusedPairs);
  panel.LogWidget("counts");
  // The workers add to their stage histories only in frames in which they update, so these
  // averages stand still during a pause.
  const StageTimes collisionStages = CollisionManager::GetInstance().stageHistory.Average();
  ImGui::TextWrapped("collision ms: %s", StageTimesText(collisionStages).c_str());
  ImGui::TextWrapped("physics ms: %s", StageTimesText(physics.stageHistory.Average()).c_str());
}

void DemoPanel::help(ControlPanel& panel) {
  if (!section(panel, "Help")) return;
  // The list follows the mode of the moment, since the same left drag turns the camera in one mode
  // and pulls a body in the other.
  const bool cameraMode = GameLogic::GetInstance().cameraMode;
  ImGui::Text("Mode: %s (Space switches)", cameraMode ? "camera" : "drag");
  if (cameraMode) {
    ImGui::BulletText("left drag: turn the camera");
    ImGui::BulletText("right drag: nearer / farther");
    ImGui::BulletText("W A S D: move the camera");
  } else {
    ImGui::BulletText("left drag on a body: pull it");
  }
  ImGui::BulletText("B: next render mode");
  if (GameLogic::GetInstance().ShowcaseRuns()) ImGui::BulletText("H: occlusion view");
  ImGui::BulletText("F1: hide or show this panel");
  ImGui::BulletText("over the panel the mouse steers only the panel");
}

}  // namespace

// The class stays private to this file; the caller owns the object and reaches it only through
// PanelContent.
std::unique_ptr<PanelContent> MakeDemoPanel() { return std::make_unique<DemoPanel>(); }
