// The control panel's life and frame: the ImGui context and back ends, the input it takes,
// the history it samples, drawing its lists over the frame, and the shared statistics.
#include "panel.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "event.h"
#include "graphics.h"
#include "program_options.h"
#include "system.h"

namespace {
double secondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Thread colours of the numbers, the plots and their legend.
const ImVec4 kThreadColors[3] = {
    {0.95f, 0.85f, 0.30f, 1}, {0.40f, 0.85f, 0.40f, 1}, {0.40f, 0.70f, 1.00f, 1}};
const char* const kThreadNames[3] = {"main", "physics", "collision"};
}  // namespace

ControlPanel::ControlPanel(GLFWwindow* window, std::unique_ptr<PanelContent> content_)
    : content(std::move(content_)), verbose(RunOptions().verbose) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // Nothing is written beside the program: the panel starts the same in every run.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGui::StyleColorsDark();
  ImGui::GetStyle().Alpha = 0.92f;
  // Chains to the callbacks installed before (the InputManager's key notification).
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL2_Init();
}

ControlPanel::~ControlPanel() {
  ImGui_ImplOpenGL2_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
}

InputManager::Capture ControlPanel::BeginFrame() {
  if (!visible) return {};
  const double start = secondsNow();
  ImGui_ImplOpenGL2_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  frameOpen = true;
  buildSeconds += secondsNow() - start;
  // Decided from the same mouse state the InputManager reads this frame: a press over the
  // panel, or a drag that began on it, never reaches the camera or the body drag.
  const ImGuiIO& io = ImGui::GetIO();
  return {io.WantCaptureMouse, io.WantCaptureKeyboard};
}

void ControlPanel::Sample() {
  const System& system = System::GetInstance();
  std::array<float, FrameHistory::kSeriesCount> values{};
  const LoopThread threads[3] = {LoopThread::kMain, LoopThread::kPhysics, LoopThread::kCollision};
  for (int t = 0; t < 3; ++t) {
    const ThreadTiming& timing = system.Timing(threads[t]);
    values[2 * t] = static_cast<float>(timing.lastWork);
    values[2 * t + 1] = static_cast<float>(timing.lastWait);
  }
  history.Push(system.GetTime(), values);
}

void ControlPanel::Build() {
  if (!frameOpen) return;
  const double start = secondsNow();
  if (visible) {
    ImGui::SetNextWindowPos(ImVec2(8, 8), ImGuiCond_FirstUseEver);
    // A quarter of the window's width at most, and never taller than the window: the scene
    // stays in view beside it.
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float width = std::max(kMinPanelWidth, std::floor(display.x / 4));
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0),
                                        ImVec2(width, std::max(100.0f, display.y - 16)));
    ImGui::Begin(content->Title(), nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    content->Build(*this);
    const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    logRect("window", at.x, at.y, size.x, size.y);
    ImGui::End();
    ++shownFrames;
  }
  ImGui::Render();
  frameOpen = false;
  listsReady = true;
  buildSeconds += secondsNow() - start;
}

void ControlPanel::Draw() {
  if (!listsReady) return;
  listsReady = false;
  const double start = secondsNow();
  // The back end draws from client arrays and with the fixed pipeline: a bound buffer or
  // program left by the scene's drawing would take its vertices or its colours.
  GLint program = 0, arrayBuffer = 0, elementBuffer = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
  glUseProgram(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(elementBuffer));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
  glUseProgram(static_cast<GLuint>(program));
  drawSeconds += secondsNow() - start;
}

bool ControlPanel::RemoteSwitch::Show(const char* label, bool reported, bool& value) {
  if (requested && *requested == reported) requested.reset();
  value = requested.value_or(reported);
  if (!ImGui::Checkbox(label, &value)) return false;
  requested = value;
  return true;
}

float PlotScale::Fit(float current, float highest) {
  // Steps of 1, 2 and 5 times a power of ten milliseconds.
  const auto stepAbove = [](float ms) {
    float decade = 1;
    while (decade * 10 <= ms) decade *= 10;
    for (float m : {1.0f, 2.0f, 5.0f, 10.0f})
      if (ms <= m * decade) return m * decade;
    return 10 * decade;
  };
  highest = std::max(highest, 0.0f);
  if (current <= 0 || highest > current) return stepAbove(std::max(highest, 1.0f));
  // The values have left the scale from below: only then does it come down.
  if (highest < current / 5 && current > 1) return stepAbove(std::max(highest, 1.0f));
  return current;
}

void ControlPanel::plot(const char* label, const int series[], int count, float height) {
  const float width = std::max(60.0f, ImGui::GetContentRegionAvail().x);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, height));
  // A fixed scale that changes only when the values leave it, so that a glance compares
  // frames with frames: up as soon as one goes past the top, down once all of the history
  // fits a fifth of it.
  float highest = 0;
  for (int t = 0; t < count; ++t) {
    history.Copy(series[t], scratch);
    for (float v : scratch) highest = std::max(highest, v * 1000);
  }
  float& top = plotScales[label];
  top = PlotScale::Fit(top, highest);
  draw->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + height),
                      IM_COL32(20, 20, 25, 220));
  const size_t capacity = history.Capacity();
  std::vector<ImVec2> points;
  for (int t = 0; t < count; ++t) {
    history.Copy(series[t], scratch);
    points.clear();
    // Newest at the right edge; an unfilled history starts part way along.
    const float dx = width / static_cast<float>(capacity - 1);
    const float x0 = origin.x + width - dx * static_cast<float>(scratch.size() - 1);
    for (size_t i = 0; i < scratch.size(); ++i) {
      const float y = std::min(scratch[i] * 1000 / top, 1.0f);
      points.emplace_back(x0 + dx * static_cast<float>(i),
                          origin.y + height - 1 - y * (height - 2));
    }
    if (points.size() > 1)
      draw->AddPolyline(points.data(), static_cast<int>(points.size()),
                        ImGui::ColorConvertFloat4ToU32(kThreadColors[t]), 0, 1.0f);
  }
  // The half-way line and the scale's labels.
  const ImU32 grid = IM_COL32(90, 90, 100, 255), label_ = IM_COL32(220, 220, 220, 255);
  const float mid = origin.y + 1 + 0.5f * (height - 2);
  draw->AddLine(ImVec2(origin.x, mid), ImVec2(origin.x + width, mid), grid);
  char text[64];
  std::snprintf(text, sizeof text, "%s, ms", label);
  draw->AddText(ImVec2(origin.x + 4, origin.y + 2), label_, text);
  std::snprintf(text, sizeof text, "%g", top);
  const float right = origin.x + width - 4;
  draw->AddText(ImVec2(right - ImGui::CalcTextSize(text).x, origin.y + 2), label_, text);
  std::snprintf(text, sizeof text, "%g", top / 2);
  draw->AddText(ImVec2(right - ImGui::CalcTextSize(text).x, mid - ImGui::GetFontSize() / 2), label_,
                text);
  draw->AddText(
      ImVec2(right - ImGui::CalcTextSize("0").x, origin.y + height - 2 - ImGui::GetFontSize()),
      label_, "0");
}

void ControlPanel::ThreadStatistics(int threads) {
  threads = std::clamp(threads, 1, 3);
  const System& system = System::GetInstance();
  ImGui::Text("%.1f frames/s   load %.3f", history.FramesPerSecond(1.0),
              system.load / System::kFramePeriod);
  if (ImGui::BeginTable("threads", 3, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("thread");
    ImGui::TableSetupColumn("work ms");
    ImGui::TableSetupColumn("wait ms");
    ImGui::TableHeadersRow();
    for (int t = 0; t < threads; ++t) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextColored(kThreadColors[t], "%s", kThreadNames[t]);
      ImGui::TableNextColumn();
      ImGui::Text("%7.3f", 1000 * history.Latest(2 * t));
      ImGui::TableNextColumn();
      ImGui::Text("%7.3f", 1000 * history.Latest(2 * t + 1));
    }
    ImGui::EndTable();
  }
  LogWidget("threads");
  const int work[3] = {FrameHistory::kMainWork, FrameHistory::kPhysicsWork,
                       FrameHistory::kCollisionWork};
  const int wait[3] = {FrameHistory::kMainWait, FrameHistory::kPhysicsWait,
                       FrameHistory::kCollisionWait};
  plot("work", work, threads, 60);
  LogWidget("plot");
  // One thread waits for nobody: its wait plot would be a flat line.
  if (threads > 1) plot("barrier wait", wait, threads, 60);
}

void ControlPanel::RenderModeCombo(const std::string& sender) {
  // Graphics only cycles its mode, 2 -> 0 -> 1 -> 2; a choice is that many steps away.
  static const char* const kModes[3] = {"skeleton", "skeleton and see-through skin", "skin"};
  Graphics& graphics = Graphics::GetInstance();
  int mode = graphics.renderMode;
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (!ImGui::Combo("##render mode", &mode, kModes, 3)) return;
  if (RunOptions().verbose)
    System::GetInstance().Log(std::string("InterfaceManager: render mode ") + kModes[mode]);
  for (int k = (mode - graphics.renderMode + 3) % 3; k > 0; --k)
    ModuleEventSink().SendEvent(Event(sender, "Graphics", "renderMode"));
}

void ControlPanel::LogWidget(const std::string& id) {
  const ImVec2 low = ImGui::GetItemRectMin(), high = ImGui::GetItemRectMax();
  logRect(id, low.x, low.y, high.x - low.x, high.y - low.y);
}

void ControlPanel::logRect(const std::string& id, float x, float y, float w, float h) {
  // The window finds its size in its first frames; positions hold from then on.
  if (!verbose || ImGui::GetFrameCount() < 3 || !loggedWidgets.insert(id).second) return;
  char text[200];
  std::snprintf(text, sizeof text, "InterfaceManager: widget %s at %d %d size %d %d", id.c_str(),
                static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
  System::GetInstance().Log(text);
}

void ControlPanel::Log(const std::string& text) const {
  if (verbose) System::GetInstance().Log("InterfaceManager: " + text);
}
