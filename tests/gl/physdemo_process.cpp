// Running physdemo from window tests; see physdemo_process.h.
#include "physdemo_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "x11_window.h"

extern char** environ;

namespace physdemo_test {

namespace {
using Clock = std::chrono::steady_clock;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Starts the program with standard input from /dev/null and its output streams as given
// (the file actions run in the child); -1 when it could not be started.
pid_t spawn(std::vector<std::string> args, posix_spawn_file_actions_t& actions) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}
}  // namespace

Image LoadImage(const std::string& path) {
  Image image;
  int channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &image.width, &image.height, &channels, 3);
  if (data) {
    image.rgb.assign(data, data + size_t(image.width) * image.height * 3);
    stbi_image_free(data);
  }
  return image;
}

bool FindWidget(const std::string& log, const std::string& id, WidgetRect& r) {
  const std::string key = "InterfaceManager: widget " + id + " at ";
  const size_t at = log.find(key);
  if (at == std::string::npos) return false;
  std::istringstream in(log.substr(at + key.size()));
  std::string word;
  in >> r.x >> r.y >> word >> r.w >> r.h;
  return static_cast<bool>(in);
}

std::string FreshTempPath(const std::string& name) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / (std::to_string(getpid()) + "_" + name);
  std::filesystem::remove(path);
  return path.string();
}

std::string InOwnServer(const std::string& command) {
  return "xvfb-run -a -s '-screen 0 1024x768x24' " + command;
}

std::string PhysdemoCommand(const std::string& arguments) {
  return std::string(PHYSDEMO_PATH) + " " + arguments;
}

bool WaitFor(const std::function<bool()>& condition, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

void Pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

bool WaitFrames(unsigned long window, int frames, double seconds) {
  std::string last = x11::WindowTitle(window);
  int seen = 0;
  return WaitFor(
      [&] {
        const std::string now = x11::WindowTitle(window);
        if (now != last) ++seen;
        last = now;
        return seen >= frames;
      },
      seconds);
}

int Xdotool(const std::string& arguments) {
  return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str());
}

PrivateDisplay::PrivateDisplay() : logPath(FreshTempPath("private_xvfb.log")) {
  int fds[2];
  if (pipe(fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Without -noreset the server starts over each time its last client leaves, and a client
  // that connects meanwhile is turned away: the test's own short connections (looking for
  // the window) would make physdemo's glfwInit fail at random while it starts.
  pid = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
               "-nolisten", "tcp", "-noreset"},
              actions);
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
  // A client of its own first: a program started on a server that turns it away fails in
  // its window set-up, which would read as a fault of the program.
  ready = WaitFor([] { return x11::CanConnect(); }, 20);
}

PrivateDisplay::~PrivateDisplay() {
  if (!previous.empty())
    setenv("DISPLAY", previous.c_str(), 1);
  else if (!name.empty())
    unsetenv("DISPLAY");
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  std::filesystem::remove(logPath);
}

std::string PrivateDisplay::Log() const { return readFile(logPath); }

DemoProcess::DemoProcess(const std::vector<std::string>& arguments, const std::string& logPath,
                         const std::string& program)
    : logPath(logPath) {
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid = spawn(args, actions);
}

DemoProcess::~DemoProcess() {
  if (pid > 0 && !exited) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

std::string DemoProcess::Log() const { return readFile(logPath); }

int DemoProcess::Count(const std::string& text) const {
  const std::string log = Log();
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

int DemoProcess::Wait(std::chrono::seconds limit) {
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

}  // namespace physdemo_test
