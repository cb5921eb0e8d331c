// The control panel in the window: Dear ImGui through its GLFW and OpenGL 2 back ends, drawn
// over the frame. The frame, the input it takes, the history of frame timing and the pieces
// every program's panel shares are here; what the panel shows comes from its content.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame_history.h"
#include "input_manager.h"

struct GLFWwindow;
class ControlPanel;

// The sections of one program's panel.
class PanelContent {
 public:
  virtual ~PanelContent() = default;
  virtual const char* Title() const = 0;
  // Inside the panel's window, once per frame it is shown.
  virtual void Build(ControlPanel& panel) = 0;
};

// The top of a plot's scale in milliseconds (1, 2 or 5 times a power of ten): it rises as
// soon as a value passes it and comes down only when every value fits a fifth of it.
struct PlotScale {
  static float Fit(float current, float highest);
};

class ControlPanel {
 public:
  // The panel's width: a quarter of the window, but never narrower than this.
  static constexpr float kMinPanelWidth = 200;

  // A switch whose state lives in another module and changes only when that module handles
  // the event: it shows what was asked for until the module reports it.
  struct RemoteSwitch {
    std::optional<bool> requested;
    // The checkbox; true when clicked, with the new value in `value`.
    bool Show(const char* label, bool reported, bool& value);
  };

  // Creates the context and the back ends on the window; the window's input callbacks that
  // are installed already keep being called.
  ControlPanel(GLFWwindow* window, std::unique_ptr<PanelContent> content);
  ~ControlPanel();
  ControlPanel(const ControlPanel&) = delete;
  ControlPanel& operator=(const ControlPanel&) = delete;

  // Starts the panel's frame on the input the window has delivered and says what it takes
  // for itself; nothing is taken while the panel is hidden.
  InputManager::Capture BeginFrame();
  // One frame of statistics into the history, shown or not.
  void Sample();
  // Builds the content (when shown) and finishes the frame's drawing lists.
  void Build();
  // Draws the lists of the frame built last, if any.
  void Draw();

  // For contents: frames per second and load, the work and rendezvous wait of the first
  // `threads` loop threads (main, physics, collision) as numbers and plots.
  void ThreadStatistics(int threads);
  // The render mode of Graphics as a choice of three; the events go out under the sender's name.
  static void RenderModeCombo(const std::string& sender);
  // With --verbose, where the last widget is, once, so that a script can click it.
  void LogWidget(const std::string& id);
  // With --verbose, "InterfaceManager: " and the text.
  void Log(const std::string& text) const;

  bool visible = true;
  // Seconds spent in the panel's frames (begin and build) and in drawing them, and the
  // frames it was shown in, for the end-of-run report.
  double buildSeconds = 0;
  double drawSeconds = 0;
  long shownFrames = 0;

 private:
  void plot(const char* label, const int series[], int count, float height);
  void logRect(const std::string& id, float x, float y, float w, float h);

  std::unique_ptr<PanelContent> content;
  FrameHistory history{600};
  std::vector<float> scratch;
  std::map<std::string, float> plotScales;
  bool frameOpen = false;
  bool listsReady = false;
  bool verbose = false;
  std::set<std::string> loggedWidgets;
};
