// The named stages of a worker thread's frame, timed with the steady clock, the last frames of
// each thread kept for the statistics and written as a Chrome trace-event file (Perfetto,
// chrome://tracing).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

enum class Stage : uint8_t {
  kCapture,    // the scene's state copied out (events handled first)
  kBroad,      // candidate pairs found
  kNarrow,     // the pairs tested and their contacts put in one list
  kRows,       // forces applied, contact and joint rows built
  kSolve,      // the sweeps over the rows
  kIntegrate,  // velocities and poses moved on
  kPush,       // results handed over: contacts published, bodies written back
  kPick,       // the mouse ray tested against the objects
  kWait,       // waiting for another thread's data inside the frame
  kBarrier,    // waiting for the other threads at the end of the frame
  kCount
};
constexpr size_t kStageCount = static_cast<size_t>(Stage::kCount);
const char* StageName(Stage stage);

// One stage that ran, in seconds of the steady clock.
struct StageSpan {
  Stage stage = Stage::kCapture;
  double begin = 0;
  double end = 0;
};

// Seconds of the steady clock (the same scale as the spans).
double StageClockNow();

// The stages of one frame of one thread, in the order they ran. Begin ends the running stage
// and starts the next, so a frame's stages leave no gap between them. Not locked: one thread
// at a time writes it (a job-pool thread between two phases of a loop the owner runs too).
class StageLog {
 public:
  static constexpr size_t kMaxSpans = 24;
  void BeginFrame(uint64_t frameNumber);
  void Begin(Stage stage) { Begin(stage, StageClockNow()); }
  void Begin(Stage stage, double now);
  void End() { End(StageClockNow()); }
  void End(double now);
  // A stage timed elsewhere, after the running one (which it ends).
  void Add(Stage stage, double begin, double end);

  uint64_t Frame() const { return frame; }
  size_t Size() const { return count; }
  const StageSpan* begin() const { return spans.data(); }
  const StageSpan* end() const { return spans.data() + count; }
  std::vector<Stage> Stages() const;

 private:
  std::array<StageSpan, kMaxSpans> spans{};
  size_t count = 0;
  bool open = false;
  uint64_t frame = 0;
};

// Seconds spent in each stage in one frame.
struct StageTimes {
  uint64_t frame = 0;
  bool valid = false;  // false until a frame has been recorded
  std::array<double, kStageCount> seconds{};
  double Of(Stage stage) const { return seconds[static_cast<size_t>(stage)]; }
};

// "capture 0.25 wait 0.75 ...": the milliseconds of each stage that ran, in the stages'
// order; "-" before any frame.
std::string StageTimesText(const StageTimes& times);

// The last frames of one thread, kept in a ring. Recorded by the thread, read by others.
class StageHistory {
 public:
  static constexpr size_t kDefaultFrames = 120;
  explicit StageHistory(size_t frames = kDefaultFrames);
  void Record(const StageLog& log);
  void Clear();
  // The newest frame's time per stage.
  StageTimes Latest() const;
  // The mean time per frame of each stage over the kept frames (frame: the newest), steadier
  // to read than one frame's.
  StageTimes Average() const;
  // The kept frames, oldest first.
  std::vector<StageLog> Frames() const;

 private:
  mutable std::mutex lock;
  std::vector<StageLog> ring;
  size_t next = 0, kept = 0;
};

struct TracedThread {
  std::string name;
  int id = 0;
  const StageHistory* history = nullptr;
};

// The Chrome trace-event JSON of the threads' kept frames: one complete ("X") event per
// stage, times in microseconds from the earliest kept stage, and the threads' names as
// metadata events.
std::string StageTraceJson(const std::vector<TracedThread>& threads);
// Written as a whole with the replacing writer; on failure returns false with error set.
bool WriteStageTrace(const std::string& path, const std::vector<TracedThread>& threads,
                     std::string& error);
