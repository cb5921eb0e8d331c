// The demo in a real window, driven like a user with xdotool: the render-mode key, the mode
// switch, and dragging a body with the mouse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera.h"
#include "demo_dump_reader.h"
#include "math3d.h"
#include "x11_window.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// physdemo started with its output in a file that the test reads while it runs.
class DemoProcess {
public:
  DemoProcess(const std::vector<std::string>& arguments, const std::string& logPath)
      : logPath(logPath) {
    std::vector<std::string> args = {PHYSDEMO_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~DemoProcess() {
    if (pid > 0 && !exited) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  std::string Log() const {
    std::ifstream in(logPath);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  int Count(const std::string& line) const {
    const std::string text = Log();
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
  // Waits for the exit; -1 when it has not ended in time or did not exit normally.
  int Wait(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  pid_t pid = -1;

private:
  std::string logPath;
  bool exited = false;
};

// A private X server for the test, so that window tests running beside it (which find and
// close windows by title) never see this one. DISPLAY points at it while it lives.
class PrivateDisplay {
public:
  PrivateDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd,   "-screen", "0",
                                     "1024x768x24",   "-nolisten",  "tcp"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    char c;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    if (const char* old = std::getenv("DISPLAY")) previous = old;
    name = ":" + number;
    setenv("DISPLAY", name.c_str(), 1);
  }
  ~PrivateDisplay() {
    if (!previous.empty())
      setenv("DISPLAY", previous.c_str(), 1);
    else if (!name.empty())
      unsetenv("DISPLAY");
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  bool Ready() const { return !name.empty(); }

private:
  pid_t pid = -1;
  std::string name, previous;
};

bool waitFor(const std::function<bool()>& condition, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

int xdotool(const std::string& arguments) {
  return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str());
}

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The mouse ray through a window pixel for the demo's start camera and projection.
struct Ray {
  Vector origin, direction;
};
Ray pixelRay(int x, int y) {
  Camera camera;
  camera.focus = Vector(5.3574f, 2.1208f, 1.2421f, 0);
  camera.yaw = 1.4625f;
  camera.UpdateView();
  const Matrix m =
      camera.InverseView() * Matrix::InversePerspective(1.0471965f, 800.0f / 600.0f, 0.1f, 300.0f);
  const float mx = 2 * (x + 0.5f) / 800 - 1, my = 1 - 2 * (y + 0.5f) / 600;
  Vector n = m * Vector(mx, my, 0, 1), f = m * Vector(mx, my, 1, 1);
  n *= 1 / n.w;
  f *= 1 / f.w;
  return {n, Normalized(f - n)};
}

}  // namespace

TEST(DemoWindow, KeysSwitchModesAndTheMouseDragsABody) {
  PrivateDisplay display;
  ASSERT_TRUE(display.Ready()) << "Xvfb did not start";
  const std::string dir = testing::TempDir();
  const std::string dumpPath = demo_dump::tempPath(dir, "demo_window.jsonl");
  std::remove(dumpPath.c_str());
  DemoProcess demo({"--verbose", "--dump", dumpPath}, demo_dump::tempPath(dir, "demo_window.log"));
  ASSERT_GT(demo.pid, 0);

  unsigned long window = 0;
  std::string title;
  ASSERT_TRUE(waitFor([&] { return (window = x11::FindWindow("Load: ", title)) != 0; }, 30))
      << "no physdemo window appeared\n"
      << demo.Log();
  const std::string win = std::to_string(window);
  // The pointer in the window: keys go where the pointer is.
  xdotool("mousemove --window " + win + " 400 300");
  pause(0.5);

  // B tapped once, then held for a second: one render-mode change per press.
  xdotool("key b");
  ASSERT_TRUE(waitFor([&] { return demo.Count("GameLogic: render mode") == 1; }, 10)) << demo.Log();
  xdotool("keydown b");
  pause(1.0);
  xdotool("keyup b");
  pause(0.5);
  EXPECT_EQ(demo.Count("GameLogic: render mode"), 2) << demo.Log();

  // Space toggles: drag, camera, drag.
  for (int i = 0; i < 3; ++i) {
    xdotool("key space");
    pause(0.3);
  }
  ASSERT_TRUE(waitFor([&] { return demo.Count("GameLogic: drag mode") == 2; }, 10)) << demo.Log();
  EXPECT_EQ(demo.Count("GameLogic: camera mode"), 1);

  // Give the bodies time to come down, then press over the lower half of the view, where
  // they lie, until one is grabbed.
  pause(2.0);
  int grabX = -1, grabY = -1;
  for (int y = 560; y >= 380 && grabX < 0; y -= 45)
    for (int x = 120; x <= 680 && grabX < 0; x += 80) {
      xdotool("mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y));
      xdotool("mousedown 1");
      if (waitFor([&] { return demo.Count("GameLogic: grabbed ") > 0; }, 0.4)) {
        grabX = x;
        grabY = y;
      } else {
        xdotool("mouseup 1");
      }
    }
  ASSERT_GE(grabX, 0) << "nothing was grabbed\n" << demo.Log();

  // Lift it 150 pixels in small steps and hold it there.
  const int liftY = grabY - 150;
  for (int y = grabY; y >= liftY; y -= 10) {
    xdotool("mousemove --window " + win + " " + std::to_string(grabX) + " " + std::to_string(y));
    pause(0.05);
  }
  xdotool("mousemove --window " + win + " " + std::to_string(grabX) + " " + std::to_string(liftY));
  pause(2.0);
  x11::SendDeleteWindow(window);
  EXPECT_EQ(demo.Wait(std::chrono::seconds(30)), 0) << demo.Log();
  xdotool("mouseup 1");

  // Where the drag took hold: "grabbed NAME point X Y Z position X Y Z".
  const std::string log = demo.Log();
  std::istringstream grab(log.substr(log.find("GameLogic: grabbed ") + 19));
  std::string name, word;
  Vector point, position;
  grab >> name >> word >> point.x >> point.y >> point.z >> word >> position.x >> position.y >>
      position.z;
  ASSERT_TRUE(grab) << log;

  // The grabbed point follows the mouse in the plane through it facing the camera, so the
  // body ends near that plane's crossing with the lifted mouse's ray, offset as when grabbed.
  Camera camera;
  camera.focus = Vector(5.3574f, 2.1208f, 1.2421f, 0);
  camera.yaw = 1.4625f;
  camera.UpdateView();
  Vector normal = camera.view.GetRow(2);
  normal.w = 0;
  const Ray ray = pixelRay(grabX, liftY);
  const float t = Dot(normal, point - ray.origin) / Dot(normal, ray.direction);
  Vector target = ray.origin + t * ray.direction + (position - point);
  target.w = 0;

  const auto objects = demo_dump::readDump(dumpPath);
  ASSERT_EQ(objects.count(name), 1u) << name;
  const Vector final = objects.at(name).position;
  EXPECT_LT(Length(final - target), 1.0f)
      << name << " ended at " << final << ", the mouse held it at " << target;
  // And it is well away from where it was grabbed: the drag moved it.
  EXPECT_GT(Length(final - position), 1.0f) << name << " grabbed at " << position;
}
