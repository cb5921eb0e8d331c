// The demo's control panel in a real window, driven like a user with xdotool: pause freezes
// every body, step advances exactly one frame, reset gives the start state (each against a
// headless run of as many frames), a press on the panel over a body grabs nothing, dragging
// the panel turns no camera, and the statistics move while the demo runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "demo_dump_reader.h"
#include "demo_view.h"
#include "physdemo_process.h"
#include "process_util.h"
#include "x11_window.h"

namespace {

using namespace physdemo_test;

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using Rect = WidgetRect;

// The number after "after" in the last line that starts with the text: the simulated frames.
long framesOfLast(const std::string& log, const std::string& text) {
  const size_t at = log.rfind(text);
  if (at == std::string::npos) return -1;
  const size_t after = log.find(" after ", at);
  return after == std::string::npos ? -1 : std::atol(log.c_str() + after + 7);
}

// The dump of a headless run at the fixed step after that many frames.
std::string headlessDump(long frames) {
  const std::string path = FreshTempPath("panel_headless_" + std::to_string(frames) + ".jsonl");
  const ProcessResult run = RunProcess(PhysdemoCommand("--headless --fixed-step --frames " +
                                                       std::to_string(frames) + " --dump " + path));
  EXPECT_EQ(run.status, 0) << run.output;
  return readText(path);
}

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

Picture capture(unsigned long window) {
  Picture p;
  EXPECT_TRUE(x11::CaptureWindow(window, p.width, p.height, p.rgb));
  return p;
}

// Pixels of the rectangle (clipped to the pictures) that differ between two pictures.
size_t differing(const Picture& a, const Picture& b, Rect r) {
  size_t n = 0;
  for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, a.height); ++y)
    for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, a.width); ++x) {
      const unsigned char *p = a.at(x, y), *q = b.at(x, y);
      n += p[0] != q[0] || p[1] != q[1] || p[2] != q[2];
    }
  return n;
}

// The 11 x 11 pixels around a point.
Rect around(int cx, int cy) { return Rect{cx - 5, cy - 5, 11, 11}; }

// The window's picture once the rectangle stands still: the same in two pictures a few
// frames apart (the last one; what it is then when the time is up).
Picture steady(unsigned long window, Rect r) {
  Picture last = capture(window);
  WaitFor(
      [&] {
        WaitFrames(window, 2, 5);
        Picture now = capture(window);
        const bool same = differing(last, now, r) == 0;
        last = std::move(now);
        return same;
      },
      30);
  return last;
}

// physdemo with its panel on a private X server, with --verbose so the widgets can be found.
class PanelDemo {
 public:
  explicit PanelDemo(std::vector<std::string> args, const std::string& name)
      : demo((args.push_back("--verbose"), args), FreshTempPath(name + ".log")) {}

  // The window is there and the panel has placed the widgets the test uses.
  bool Open(const std::vector<std::string>& widgets) {
    if (!display.Ready() || demo.pid <= 0) return false;
    std::string title;
    if (!WaitFor([&] { return (window = x11::FindWindow("Load: ", title)) != 0; }, 60))
      return false;
    return WaitFor(
        [&] {
          Rect r;
          for (const std::string& id : widgets)
            if (!FindWidget(demo.Log(), id, r)) return false;
          return true;
        },
        20);
  }
  Rect Widget(const std::string& id) const {
    Rect r;
    EXPECT_TRUE(FindWidget(demo.Log(), id, r)) << id;
    return r;
  }
  void MoveTo(int x, int y) const {
    Xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
            std::to_string(y));
  }
  // Clicks the widget and waits until the log shows the text once more.
  bool Click(const std::string& id, const std::string& shows) {
    const int before = demo.Count(shows);
    const Rect r = Widget(id);
    MoveTo(r.cx(), r.cy());
    if (!WaitFrames(window, 3)) return false;
    Xdotool("click 1");
    return WaitFor([&] { return demo.Count(shows) > before; }, 20);
  }

  PrivateDisplay display;  // first: the program runs on it
  DemoProcess demo;
  unsigned long window = 0;
};

const char* const kStateSaved = "InterfaceManager: state saved to ";

}  // namespace

TEST(PanelWindow, PauseFreezesStepAdvancesOneFrameAndResetGivesTheStart) {
  const std::string state = FreshTempPath("panel_state.jsonl");
  PanelDemo panel({"--fixed-step", "--dump", state}, "panel_pause");
  ASSERT_TRUE(panel.Open({"pause", "step", "reset", "save"}))
      << panel.demo.Log() << panel.display.Log();
  DemoProcess& demo = panel.demo;
  // What the state file holds after a click on "save", and the frames simulated by then.
  long frames = -1;
  const auto save = [&] {
    EXPECT_TRUE(panel.Click("save", kStateSaved)) << demo.Log();
    frames = framesOfLast(demo.Log(), kStateSaved);
    return readText(state);
  };

  ASSERT_TRUE(panel.Click("pause", "InterfaceManager: pause after")) << demo.Log();
  const std::string paused = save();
  const long pausedAt = frames;
  ASSERT_GT(pausedAt, 0);
  ASSERT_TRUE(WaitFrames(panel.window, 30));
  EXPECT_EQ(save(), paused) << "a body moved while paused";
  EXPECT_EQ(frames, pausedAt);
  EXPECT_EQ(paused, headlessDump(pausedAt)) << "paused after " << pausedAt << " frames";

  ASSERT_TRUE(panel.Click("step", "InterfaceManager: step after")) << demo.Log();
  const std::string stepped = save();
  EXPECT_EQ(frames, pausedAt + 1);
  EXPECT_NE(stepped, paused);
  EXPECT_EQ(stepped, headlessDump(pausedAt + 1)) << "one step is one frame";

  // Reset keeps the pause: the scene stands as built, every body where the scene puts it.
  ASSERT_TRUE(panel.Click("reset", "InterfaceManager: reset after")) << demo.Log();
  const std::string start = save();
  EXPECT_EQ(frames, 0);
  const auto objects = demo_dump::readDump(state);
  ASSERT_EQ(objects.size(), 7u) << start;
  EXPECT_EQ(objects.at("obj7").position, Vector(3, 25, 8, 0));
  EXPECT_EQ(objects.at("obj4").position, Vector(-3, 5, -4, 0));
  for (const auto& [name, o] : objects) {
    EXPECT_EQ(o.linearVelocity, Vector()) << name;
    EXPECT_EQ(o.orientation, Quaternion()) << name;
  }
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(panel.Click("step", "InterfaceManager: step after")) << demo.Log();
  EXPECT_EQ(save(), headlessDump(3)) << "the reset scene runs as a fresh one";
  EXPECT_EQ(frames, 3);

  ASSERT_TRUE(panel.Click("pause", "InterfaceManager: resume after")) << demo.Log();
  EXPECT_TRUE(WaitFor(
      [&] {
        save();
        return frames > 3;
      },
      30))
      << "running again: " << frames << " frames";

  x11::SendDeleteWindow(panel.window);
  EXPECT_EQ(demo.Wait(std::chrono::seconds(30)), 0) << demo.Log();
}

TEST(PanelWindow, StatisticsMoveAndThePanelKeepsTheMouseFromCameraAndDrag) {
  // The demo's view with one box off to the side: nothing can come between the eye and the
  // sphere spawned in front of it (the demo's own chain swings through that line at times).
  const std::string scene = FreshTempPath("panel_mouse_scene.json");
  std::ofstream(scene)
      << R"({"ground": true, "camera": {"focus": [5.3574, 2.1208, 1.2421], "yaw": 1.4625},
      "objects": [{"name": "crate", "shape": "box", "size": [0.5, 0.5, 0.5],
                   "position": [30, 0.5, 30]}]})";
  const std::string state = FreshTempPath("panel_mouse_state.jsonl");
  PanelDemo panel({"--scene", scene, "--dump", state}, "panel_mouse");
  ASSERT_TRUE(panel.Open({"window", "section Statistics", "pause", "save", "spawn sphere"}))
      << panel.demo.Log() << panel.display.Log();
  DemoProcess& demo = panel.demo;
  // A quarter of the window's width, the scene beside it.
  EXPECT_LE(panel.Widget("window").w, 800 / 4);
  // The statistics are closed at start, as every section but Simulation.
  Rect plotAtStart;
  EXPECT_FALSE(FindWidget(demo.Log(), "plot", plotAtStart));
  ASSERT_TRUE(panel.Click("section Statistics", "InterfaceManager: section Statistics open"))
      << demo.Log();
  ASSERT_TRUE(WaitFor(
      [&] {
        Rect r;
        return FindWidget(demo.Log(), "plot", r) && FindWidget(demo.Log(), "threads", r);
      },
      20))
      << demo.Log();
  panel.MoveTo(400, 300);
  const Picture first = capture(panel.window);
  const Rect plot = panel.Widget("plot"), threads = panel.Widget("threads");
  EXPECT_TRUE(WaitFor(
      [&] {
        const Picture now = capture(panel.window);
        return differing(first, now, plot) > 5 && differing(first, now, threads) > 5;
      },
      30))
      << "the plot at " << plot.x << " " << plot.y << " or the threads at " << threads.x << " "
      << threads.y << " stood still";

  // Paused, a sphere spawned in front of the eye hangs where it appeared (the mouse still
  // picks while paused); where it is comes from the saved state. The panel dragged by its
  // title over it turns no camera: the part of the view that neither place of the panel
  // covers stays the same.
  ASSERT_TRUE(panel.Click("pause", "InterfaceManager: pause after")) << demo.Log();
  ASSERT_TRUE(panel.Click("spawn sphere", "InterfaceManager: spawn sphere")) << demo.Log();
  std::map<std::string, demo_dump::DumpedObject> objects;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (!panel.Click("save", kStateSaved)) return false;
        objects = demo_dump::readDump(state);
        return objects.count("spawn1") == 1;
      },
      30))
      << readText(state) << demo.Log();
  const Rect before = panel.Widget("window");
  int sx = 0, sy = 0;
  demo_view::worldToPixel(objects.at("spawn1").position, sx, sy);
  ASSERT_GT(sx, before.x + before.w + 40) << "the sphere should hang right of the panel";
  ASSERT_LT(sx, 760);
  const int dx = sx - before.cx();
  const Rect open{before.x + before.w + dx + 10, 0, 800 - (before.x + before.w + dx + 10), 600};
  ASSERT_GT(open.w, 60);
  // On the title, away from the button whose tooltip would cover part of the view.
  const int titleX = before.x + 40, titleY = before.y + 8;
  panel.MoveTo(titleX, titleY);
  ASSERT_TRUE(WaitFrames(panel.window, 3));
  const Picture still = steady(panel.window, open);
  Xdotool("mousedown 1");
  ASSERT_TRUE(WaitFrames(panel.window, 2));
  for (int step = 1; step <= 10; ++step) {
    panel.MoveTo(titleX + dx * step / 10, titleY);
    ASSERT_TRUE(WaitFrames(panel.window, 1));
  }
  ASSERT_TRUE(WaitFrames(panel.window, 2));
  Xdotool("mouseup 1");
  // The paused view under the sphere stood still: what changes there now is the panel.
  EXPECT_TRUE(
      WaitFor([&] { return differing(still, capture(panel.window), around(sx, sy)) > 60; }, 20))
      << "the panel should cover the sphere at " << sx << " " << sy << ", moved by " << dx;
  ASSERT_TRUE(WaitFrames(panel.window, 3));
  EXPECT_LT(differing(still, capture(panel.window), open), 50u)
      << "the camera turned with the panel's drag";

  // Drag mode: a press on the panel over the sphere grabs nothing (the press and release
  // are seen to be handled: frames go by after each) ...
  Xdotool("key space");
  ASSERT_TRUE(WaitFor([&] { return demo.Count("GameLogic: drag mode") == 1; }, 20)) << demo.Log();
  panel.MoveTo(sx, sy);
  ASSERT_TRUE(WaitFrames(panel.window, 3));
  Xdotool("mousedown 1");
  ASSERT_TRUE(WaitFrames(panel.window, 5));
  Xdotool("mouseup 1");
  ASSERT_TRUE(WaitFrames(panel.window, 3));
  EXPECT_EQ(demo.Count("GameLogic: grabbed"), 0) << demo.Log();
  // ... and with the panel hidden (F1) the same press grabs the sphere.
  Xdotool("key F1");
  EXPECT_TRUE(
      WaitFor([&] { return differing(still, capture(panel.window), around(sx, sy)) < 10; }, 20))
      << "F1 hides the panel";
  ASSERT_TRUE(WaitFrames(panel.window, 3));
  Xdotool("mousedown 1");
  EXPECT_TRUE(WaitFor([&] { return demo.Count("GameLogic: grabbed") > 0; }, 20)) << demo.Log();
  EXPECT_EQ(demo.Count("GameLogic: grabbed spawn1"), 1) << demo.Log();
  Xdotool("mouseup 1");

  x11::SendDeleteWindow(panel.window);
  EXPECT_EQ(demo.Wait(std::chrono::seconds(30)), 0) << demo.Log();
  std::filesystem::remove(scene);
}

TEST(PanelWindow, LoadSceneRebuildsWithTheChosenFile) {
  const std::string dir = FreshTempPath("panel_scenes");
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/a.json") << R"({"objects": [{"name": "crate", "shape": "box",
      "size": [0.5, 0.5, 0.5], "position": [0, 3, 0]}]})";
  std::ofstream(dir + "/b.json") << R"({"objects": [{"name": "ball", "shape": "sphere",
      "size": [0.5, 0, 0], "position": [1, 4, 0]}]})";
  std::ofstream(dir + "/broken.json") << R"({"objects": [{"name": "x"}]})";
  const std::string state = FreshTempPath("panel_scene_state.jsonl");
  PanelDemo panel({"--scene", dir + "/a.json", "--dump", state}, "panel_scene");
  ASSERT_TRUE(panel.Open({"scenes", "load", "save"})) << panel.demo.Log() << panel.display.Log();
  DemoProcess& demo = panel.demo;
  // Picks a file from the list (its entries show where they are once the list has opened
  // the first time) and loads it. The panel reads where the pointer is once a frame: each
  // click is given frames to be seen where it was made before the pointer moves on.
  const auto load = [&](const std::string& file, const std::string& shows) {
    const Rect list = panel.Widget("scenes");
    panel.MoveTo(list.cx(), list.cy());
    if (!WaitFrames(panel.window, 3)) return false;
    Xdotool("click 1");
    Rect entry;
    if (!WaitFor([&] { return FindWidget(demo.Log(), "scene " + file, entry); }, 20) ||
        !WaitFrames(panel.window, 4))
      return false;
    panel.MoveTo(entry.cx(), entry.cy());
    if (!WaitFrames(panel.window, 3)) return false;
    Xdotool("click 1");
    if (!WaitFrames(panel.window, 3)) return false;
    return panel.Click("load", shows);
  };
  ASSERT_TRUE(load("b.json", "InterfaceManager: load " + dir + "/b.json")) << demo.Log();
  std::map<std::string, demo_dump::DumpedObject> objects;
  EXPECT_TRUE(WaitFor(
      [&] {
        if (!panel.Click("save", kStateSaved)) return false;
        objects = demo_dump::readDump(state);
        return objects.count("ball") == 1;
      },
      30))
      << readText(state);
  EXPECT_EQ(objects.count("crate"), 0u) << readText(state);

  // A file that fails its check is reported (in the log and on the panel) and not loaded.
  ASSERT_TRUE(load("broken.json", "WARNING: " + dir + "/broken.json: ")) << demo.Log();
  ASSERT_TRUE(WaitFrames(panel.window, 10));
  EXPECT_EQ(demo.Count("InterfaceManager: load "), 1) << demo.Log();

  // The scenes made in code are in the list after the files: the towers of 100 cubes, and
  // from there a file again.
  const auto savedBoxes = [&] {
    size_t boxes = 0;
    for (const auto& [name, object] : objects) boxes += name.rfind("box", 0) == 0;
    return boxes;
  };
  ASSERT_TRUE(load("towers", "InterfaceManager: load towers 100")) << demo.Log();
  EXPECT_TRUE(WaitFor(
      [&] {
        if (!panel.Click("save", kStateSaved)) return false;
        objects = demo_dump::readDump(state);
        return savedBoxes() == 100;
      },
      30))
      << demo.Log();
  EXPECT_EQ(objects.count("ball"), 0u);
  ASSERT_TRUE(load("b.json", "InterfaceManager: load " + dir + "/b.json")) << demo.Log();
  EXPECT_TRUE(WaitFor(
      [&] {
        if (!panel.Click("save", kStateSaved)) return false;
        objects = demo_dump::readDump(state);
        return objects.count("ball") == 1 && savedBoxes() == 0;
      },
      30))
      << demo.Log();

  x11::SendDeleteWindow(panel.window);
  EXPECT_EQ(demo.Wait(std::chrono::seconds(30)), 0) << demo.Log();
  std::filesystem::remove_all(dir);
}
