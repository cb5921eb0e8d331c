// Stage timing of the worker threads and its trace file.
#include "stage_trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "file_io.h"

// Collects timed stage spans per frame and turns them into averages, a short text and a JSON
// trace. One thread fills a StageLog, starting each frame with BeginFrame so the previous frame's
// spans are dropped, then Record copies the finished log into the StageHistory ring. Readers take
// their results from the ring under the same mutex, so they can run while the owner goes on
// recording. The names here are indexed by the enum's value, so their order must follow Stage.
const char* StageName(Stage stage) {
  static constexpr std::array<const char*, kStageCount> kNames = {
      "capture",   "broad", "narrow", "rows", "solve",
      "integrate", "push",  "pick",   "wait", "barrier"};
  const size_t i = static_cast<size_t>(stage);
  return i < kStageCount ? kNames[i] : "?";
}

double StageClockNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void StageLog::BeginFrame(uint64_t frameNumber) {
  count = 0;
  open = false;
  frame = frameNumber;
}

void StageLog::Begin(Stage stage, double now) {
  // Runs before the full check, so the last span that fits still gets its end time, and later End
  // calls leave it alone.
  End(now);
  // A frame with more stages than the log holds keeps its first ones.
  if (count == kMaxSpans) return;
  spans[count++] = {stage, now, now};
  open = true;
}

void StageLog::End(double now) {
  // An open span implies count is at least 1, so the index cannot wrap.
  if (open) spans[count - 1].end = now;
  open = false;
}

void StageLog::Add(Stage stage, double from, double to) {
  End(from);
  if (count == kMaxSpans) return;
  spans[count++] = {stage, from, to};
}

std::vector<Stage> StageLog::Stages() const {
  std::vector<Stage> stages;
  for (const StageSpan& span : *this) stages.push_back(span.stage);
  return stages;
}

// At least one slot, because the ring index is taken modulo the size.
StageHistory::StageHistory(size_t frames) : ring(std::max<size_t>(frames, 1)) {}

void StageHistory::Record(const StageLog& log) {
  std::lock_guard<std::mutex> hold(lock);
  ring[next] = log;
  // With 3 slots, four records move next through 1, 2, 0, 1 while kept stops at 3; the fourth
  // overwrites the oldest.
  next = (next + 1) % ring.size();
  kept = std::min(kept + 1, ring.size());
}

void StageHistory::Clear() {
  std::lock_guard<std::mutex> hold(lock);
  // The old logs stay in their slots, but kept at 0 hides them from the readers.
  next = kept = 0;
}

StageTimes StageHistory::Latest() const {
  StageTimes times;
  std::lock_guard<std::mutex> hold(lock);
  if (kept == 0) return times;
  // Adding the size before subtracting keeps the unsigned index from wrapping: next 0 of 120 slots
  // gives 119.
  const StageLog& log = ring[(next + ring.size() - 1) % ring.size()];
  times.valid = true;
  times.frame = log.Frame();
  for (const StageSpan& span : log)
    times.seconds[static_cast<size_t>(span.stage)] += span.end - span.begin;
  return times;
}

StageTimes StageHistory::Average() const {
  StageTimes times;
  std::lock_guard<std::mutex> hold(lock);
  if (kept == 0) return times;
  times.valid = true;
  times.frame = ring[(next + ring.size() - 1) % ring.size()].Frame();
  // Starts at the oldest frame: with 3 slots, next 2 and kept 2, it visits slots 0 and 1.
  for (size_t k = 0; k < kept; ++k)
    for (const StageSpan& span : ring[(next + ring.size() - kept + k) % ring.size()])
      times.seconds[static_cast<size_t>(span.stage)] += span.end - span.begin;
  // Divides by all kept frames, so a stage that took 4 ms in one frame of four averages 1 ms.
  for (double& s : times.seconds) s /= static_cast<double>(kept);
  return times;
}

std::string StageTimesText(const StageTimes& times) {
  if (!times.valid) return "-";
  std::string text;
  char part[48];
  for (size_t i = 0; i < kStageCount; ++i) {
    // A stage that did not run this frame is left out, not shown as 0.00.
    if (times.seconds[i] <= 0) continue;
    std::snprintf(part, sizeof part, "%s%s %.2f", text.empty() ? "" : " ",
                  StageName(static_cast<Stage>(i)), times.seconds[i] * 1e3);
    text += part;
  }
  return text;
}

std::vector<StageLog> StageHistory::Frames() const {
  std::lock_guard<std::mutex> hold(lock);
  std::vector<StageLog> frames;
  frames.reserve(kept);
  for (size_t k = 0; k < kept; ++k)
    frames.push_back(ring[(next + ring.size() - kept + k) % ring.size()]);
  return frames;
}

namespace {
void appendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}
}  // namespace

std::string StageTraceJson(const std::vector<TracedThread>& threads) {
  std::vector<std::vector<StageLog>> frames;
  double origin = std::numeric_limits<double>::infinity();
  for (const TracedThread& thread : threads) {
    // Copied once, so the origin and the events agree while threads keep recording; a null history
    // adds an empty entry to keep frames[t] matched to threads[t].
    frames.push_back(thread.history ? thread.history->Frames() : std::vector<StageLog>());
    for (const StageLog& log : frames.back())
      for (const StageSpan& span : log) origin = std::min(origin, span.begin);
  }
  std::string out = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[";
  bool first = true;
  auto separate = [&] {
    if (!first) out += ",\n";
    first = false;
  };
  char text[256];
  for (size_t t = 0; t < threads.size(); ++t) {
    separate();
    std::snprintf(text, sizeof text,
                  "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":%d,\"args\":{\"name\":",
                  threads[t].id);
    out += text;
    // Appended outside the fixed buffer, so a long name is not cut.
    appendJsonString(out, threads[t].name);
    out += "}}";
    for (const StageLog& log : frames[t]) {
      for (const StageSpan& span : log) {
        separate();
        // Microseconds with a nanosecond's precision; a span never has a negative length.
        const double ts = (span.begin - origin) * 1e6;
        const double dur = std::max(0.0, span.end - span.begin) * 1e6;
        std::snprintf(text, sizeof text,
                      "{\"name\":\"%s\",\"ph\":\"X\",\"pid\":1,\"tid\":%d,\"ts\":%.3f,\"dur\":%.3f,"
                      "\"args\":{\"frame\":%llu}}",
                      StageName(span.stage), threads[t].id, ts, dur,
                      static_cast<unsigned long long>(log.Frame()));
        out += text;
      }
    }
  }
  out += "]}\n";
  return out;
}

bool WriteStageTrace(const std::string& path, const std::vector<TracedThread>& threads,
                     std::string& error) {
  // The text is complete and the history locks released before writing starts, so recording does
  // not wait for the disk.
  return WriteFileReplacing(path, StageTraceJson(threads), error);
}
