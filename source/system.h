// The System module: window and context, clock, frame pacing and statistics, the running
// flag, the log, and whole-file reading.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>

#include "expected.h"
#include "module.h"
#include "simulation_control.h"
#include "step_pacer.h"

// Where time comes from and how the frame sleeps; tests replace it to pace without waiting.
class FrameClock {
 public:
  virtual ~FrameClock() = default;
  virtual double Now() = 0;  // seconds since Restart
  virtual void Sleep(double seconds) = 0;
  virtual void Restart() = 0;
};

class SteadyFrameClock : public FrameClock {
 public:
  SteadyFrameClock();
  double Now() override;
  void Sleep(double seconds) override;
  void Restart() override;

 private:
  std::atomic<long long> startNanos;
};

struct GLFWwindow;

// The three threads of the frame loop.
enum class LoopThread { kMain = 0, kPhysics = 1, kCollision = 2 };

// One thread's time in its updates and waiting at the rendezvous: the last frame's, read by
// the interface while the thread goes on, and the sums for the end-of-run report.
struct ThreadTiming {
  std::atomic<double> lastWork{0};
  std::atomic<double> lastWait{0};
  // Written by the thread itself; read only after it has left its loop.
  double totalWork = 0;
  double totalWait = 0;
};

class System : public virtual Module<System> {
 public:
  static constexpr double kFramePeriod = 1.0 / 60.0;

  System();

  void Init() override;
  void Update() override;
  void Shutdown() override {}

  // Opens the window (width x height, 800 x 600 unless the run asks otherwise) with its GL context;
  // returns false after any reported failure.
  bool OpenWindow();
  void BeginFrame();
  // `simulated`: whether physics and collision ran in the frame that ends (not while paused).
  void EndFrame(bool simulated = true);
  double GetTime() const { return clock->Now(); }
  // Shows the frame and handles window events (close notification, keys, mouse); counts the
  // frame, and after the frame limit acts as the close notification does.
  void SwapBuffers();
  void SetFrameLimit(long frames) { frameLimit = frames; }
  long SwapCount() const { return swapCount; }

  void Log(const std::string& text);
  void Warning(const std::string& text);
  void Error(const std::string& text);
  // Error lines reported so far: a program whose run reported one does not end in success.
  long ErrorCount() const { return errorCount.load(); }
  // The whole of a regular file of at most kMaxTextFile bytes, a carriage return before a line
  // feed dropped; empty when it cannot be read (a missing file, a device, a FIFO, a directory).
  std::string ReadFile(const std::string& fileName) const;
  // The same, or the reason it cannot be read (its text "PATH: ...").
  Expected<std::string> ReadCheckedFile(const std::string& fileName) const;
  static constexpr size_t kMaxTextFile = size_t{64} << 20;

  // The program's own report of work that failed (a file that cannot be written): one plain
  // line, "program: text", on the error stream; the run goes on, and ends with status 1.
  void ReportFailure(const std::string& text);
  bool Failed() const { return failed; }
  // "physdemo" or "meshview": the start of ReportFailure's lines.
  void SetProgramName(const std::string& name) { programName = name; }

  // "Load: " and the share of the 60 Hz budget spent in work, 6 decimals.
  std::string TitleText() const;

  void SetClock(FrameClock* frameClock) { clock = frameClock ? frameClock : &steadyClock; }
  void SetOutput(std::ostream* out) { output = out; }
  void SetErrorOutput(std::ostream* out) { errorOutput = out; }
  void SetInput(std::istream* in) { input = in; }
  std::ostream* Output() const { return output; }
  std::istream* Input() const { return input; }
  // Fixed step: frameTime stays exactly 1/60 s and EndFrame never sleeps.
  void SetFixedStep(bool fixed) { fixedStep = fixed; }
  // Fixed rate: every frame of the loop advances the simulation by one fixed step, and the
  // pacing decides which frames are drawn (see StepPacer). Off, frameTime follows the clock.
  void SetFixedRate(bool on);
  bool FixedRate() const { return fixedRate; }
  // Asks for a rate; it takes effect at the next rendezvous (ApplyRate), so that no thread
  // steps with a mix of the old and the new.
  void RequestRate(int hz, int substeps);
  // At the rendezvous, with every thread waiting.
  void ApplyRate();
  const StepPacer& Pacer() const { return pacer; }
  // Whether the frame that begins is drawn; the others only simulate, to catch up.
  bool DrawsThisFrame() const { return !fixedRate || pacer.NextDrawn(); }
  GLFWwindow* Window() const { return window; }

  // Seconds the thread spent in this frame's updates and at the rendezvous; called by each
  // thread once per frame.
  void RecordThreadFrame(LoopThread thread, double work, double wait);
  const ThreadTiming& Timing(LoopThread thread) const {
    return threadTiming[static_cast<int>(thread)];
  }

  std::atomic<bool> running{true};
  int width = 800;
  int height = 600;
  // The window is multisampled (4 samples) unless the renderer draws in software and the run
  // asks for none there: a software rasterizer fills four samples a pixel at four times the
  // cost, which a scene of many bodies cannot afford. OpenWindow sets softwareRenderer.
  bool multisampleInSoftware = true;
  bool softwareRenderer = false;
  std::atomic<double> frameStart{0};
  std::atomic<double> load{0};
  std::atomic<double> frameTime{kFramePeriod};
  // Pause, single step and reset, decided at each rendezvous.
  SimulationControl simulation;

 private:
  SteadyFrameClock steadyClock;
  FrameClock* clock = &steadyClock;
  std::ostream* output;
  std::ostream* errorOutput;
  std::istream* input;
  std::string programName;
  std::atomic<bool> failed{false};
  std::mutex logLock;
  bool fixedStep = false;
  bool fixedRate = false;
  StepPacer pacer;
  std::atomic<int> requestedHz{60};
  std::atomic<int> requestedSubsteps{1};
  double pacedUntil = -1;  // when the frame that ends was due to begin
  GLFWwindow* window = nullptr;
  std::function<void(const std::string&)> titleSink;
  long frameLimit = 0;
  long swapCount = 0;
  std::atomic<long> errorCount{0};
  ThreadTiming threadTiming[3];

  void countSwap();
  // After the window events: width and height become the framebuffer's.
  void followFramebufferSize();
};

// Ends the process with one line "PROGRAM: out of memory" on standard error and status 1 when
// an allocation fails where nothing catches it (in any thread), instead of an abort.
void EndOnOutOfMemory(const char* program);
