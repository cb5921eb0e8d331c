// System: clock, pacing, log and file reading (the window is in system_gl.cpp).
#include "system.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <thread>

#include "file_io.h"

namespace {
long long steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

SteadyFrameClock::SteadyFrameClock() : startNanos(steadyNanos()) {}

double SteadyFrameClock::Now() { return (steadyNanos() - startNanos.load()) * 1e-9; }

void SteadyFrameClock::Sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void SteadyFrameClock::Restart() { startNanos = steadyNanos(); }

System::System()
    : Module<System>("System"), output(&std::cout), errorOutput(&std::cerr), input(&std::cin) {}

void System::Init() { clock->Restart(); }

void System::Update() {
  // The title changes with the pictures: a frame that only catches the simulation up shows
  // nothing new, so a watcher of the title counts the frames that read input and draw.
  if (titleSink && DrawsThisFrame()) titleSink(TitleText());
}

void System::countSwap() {
  ++swapCount;
  if (frameLimit > 0 && swapCount >= frameLimit) running = false;
}

void System::RecordThreadFrame(LoopThread thread, double work, double wait) {
  ThreadTiming& t = threadTiming[static_cast<int>(thread)];
  t.lastWork = work;
  t.lastWait = wait;
  t.totalWork += work;
  t.totalWait += wait;
}

void System::BeginFrame() { frameStart = GetTime(); }

void System::SetFixedRate(bool on) {
  fixedRate = on;
  pacer.Restart();
  pacedUntil = -1;
  if (on && !fixedStep) frameTime = pacer.Step();
}

void System::RequestRate(int hz, int substeps) {
  requestedHz = hz;
  requestedSubsteps = substeps;
}

void System::ApplyRate() {
  if (!fixedRate || fixedStep) return;
  pacer.SetRate(requestedHz, requestedSubsteps);
  frameTime = pacer.Step();
}

void System::EndFrame(bool simulated) {
  const double now = GetTime();
  const double d = now - frameStart;
  load = 0.9 * load + 0.1 * d;
  if (fixedStep) return;
  if (fixedRate) {
    // The whole frame since it was due, so that an oversleep counts against the next one.
    const double elapsed = pacedUntil < 0 ? d : now - pacedUntil;
    const double sleep = pacer.EndIteration(elapsed, simulated);
    pacedUntil = now + sleep;
    if (sleep > 0) clock->Sleep(sleep);
    return;
  }
  if (d < kFramePeriod) {
    clock->Sleep(kFramePeriod - d);
    frameTime = 0.9 * frameTime + 0.1 * kFramePeriod;
  } else {
    frameTime = 0.9 * frameTime + 0.1 * d;
  }
}

std::string System::TitleText() const {
  char text[64];
  std::snprintf(text, sizeof text, "Load: %.6f", load / kFramePeriod);
  return text;
}

void System::Log(const std::string& text) {
  // One stream operation per line, so lines from different threads do not mix.
  const std::string line = text + '\n';
  std::lock_guard<std::mutex> guard(logLock);
  output->write(line.data(), static_cast<std::streamsize>(line.size()));
  output->flush();
}

void System::Warning(const std::string& text) { Log("WARNING: " + text); }

void System::Error(const std::string& text) {
  ++errorCount;
  Log("ERROR: " + text);
  // Holds a terminal until a key is pressed; returns at once at end of input.
  if (input->good()) input->get();
}

void System::ReportFailure(const std::string& text) {
  failed = true;
  const std::string line = (programName.empty() ? "" : programName + ": ") + text + '\n';
  std::lock_guard<std::mutex> guard(logLock);
  errorOutput->write(line.data(), static_cast<std::streamsize>(line.size()));
  errorOutput->flush();
}

std::string System::ReadFile(const std::string& fileName) const {
  return ReadCheckedFile(fileName).value_or(std::string());
}

Expected<std::string> System::ReadCheckedFile(const std::string& fileName) const {
  // Only a regular file of a bounded size: a FIFO would block, a device read without end.
  const auto read = ReadRegularFile(fileName, kMaxTextFile);
  if (!read) return read.error();
  const std::string& raw = *read;
  // Text mode: a carriage return before a line feed is dropped.
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text.push_back(raw[i]);
  }
  return text;
}

namespace {
const char* outOfMemoryProgram = "program";

[[noreturn]] void endOnUncaught() {
  if (const std::exception_ptr failure = std::current_exception()) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "%s: out of memory\n", outOfMemoryProgram);
      std::fflush(stdout);
      std::_Exit(1);
    } catch (...) {
    }
  }
  std::abort();
}
}  // namespace

void EndOnOutOfMemory(const char* program) {
  outOfMemoryProgram = program;
  std::set_terminate(endOnUncaught);
}
