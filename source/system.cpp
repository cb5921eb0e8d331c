// System: clock, pacing, log and file reading (the window is in system_gl.cpp).
#include "system.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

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

System::System() : Module<System>("System"), output(&std::cout), input(&std::cin) {}

void System::Init() { clock->Restart(); }

void System::Update() {
  if (titleSink) titleSink(TitleText());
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

std::string System::ReadFile(const std::string& fileName) const {
  // A directory opens as a stream, and its end seeks to a made-up size near the largest
  // offset: it is a file that cannot be opened.
  std::error_code error;
  if (std::filesystem::is_directory(fileName, error)) return {};
  std::ifstream file(fileName, std::ios::in | std::ios::binary);
  if (!file) return {};
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0, std::ios::beg);
  if (size <= 0) return {};
  // Read in pieces, so that memory follows what the file gives, never only what the seek said.
  constexpr std::streamoff kPiece = 1 << 20;
  std::string raw;
  while (file && static_cast<std::streamoff>(raw.size()) < size) {
    const std::streamoff want = std::min(kPiece, size - static_cast<std::streamoff>(raw.size()));
    const size_t at = raw.size();
    raw.resize(at + static_cast<size_t>(want));
    file.read(raw.data() + at, want);
    raw.resize(at + static_cast<size_t>(file.gcount()));
  }
  // Text mode: a carriage return before a line feed is dropped.
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text.push_back(raw[i]);
  }
  return text;
}
