// Running physdemo from window tests: an X server of the test's own, the program with its
// output in a file, shell command lines for runs under xvfb-run, and reading its screenshots.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace physdemo_test {

// An RGB image read from a PNG, top row first; empty when the file could not be read.
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};
Image LoadImage(const std::string& path);

// Where a control panel placed a widget, as its --verbose log says once:
// "InterfaceManager: widget ID at X Y size W H"; false when the log has no such line.
struct WidgetRect {
  int x = 0, y = 0, w = 0, h = 0;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
};
bool FindWidget(const std::string& log, const std::string& id, WidgetRect& rect);

// A path in the temporary folder, removed first, that no concurrent test run shares.
std::string FreshTempPath(const std::string& name);

// The command line run on an X server of its own (xvfb-run), so that no other test's window
// is found or closed by it, nor its window by another test.
std::string InOwnServer(const std::string& command);
// physdemo with the arguments, as a shell command line.
std::string PhysdemoCommand(const std::string& arguments);

// Polls the condition every 20 ms until it holds or the time is up; its last value.
bool WaitFor(const std::function<bool()>& condition, double seconds);
void Pause(double seconds);
// Waits until the window has shown that many more frames (its title, the load figure, is set
// anew with each drawn frame, which reads the input first, and changes with nearly every
// one): input sent before the call has then been handled. False when the frames did not come
// within the time.
bool WaitFrames(unsigned long window, int frames, double seconds = 30);
// xdotool with the arguments; its exit status.
int Xdotool(const std::string& arguments);

// A private X server for the test, so that window tests running beside it (which find and
// close windows by title) never see this one. DISPLAY points at it while it lives.
class PrivateDisplay {
 public:
  PrivateDisplay();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  // The server runs and a client has connected to it.
  bool Ready() const { return ready; }
  // What the server wrote to its error output, for failure messages.
  std::string Log() const;

 private:
  pid_t pid = -1;
  bool ready = false;
  std::string name, previous, logPath;
};

// physdemo started with its output (both streams) in a file that the test reads while it runs.
class DemoProcess {
 public:
  // The program is physdemo unless another is named.
  DemoProcess(const std::vector<std::string>& arguments, const std::string& logPath,
              const std::string& program = PHYSDEMO_PATH);
  ~DemoProcess();
  DemoProcess(const DemoProcess&) = delete;
  DemoProcess& operator=(const DemoProcess&) = delete;

  std::string Log() const;
  // How often the text stands in the output so far.
  int Count(const std::string& text) const;
  // Waits for the exit; -1 when it has not ended in time or did not exit normally.
  int Wait(std::chrono::seconds limit);

  pid_t pid = -1;

 private:
  std::string logPath;
  bool exited = false;
};

}  // namespace physdemo_test
