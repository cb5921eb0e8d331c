// The per-rendezvous decision of pause, step and reset, and where Save state writes.
#include "simulation_control.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "scene_dump.h"
#include "system.h"

void SimulationControl::DecideNextFrame() {
  // Counted first, while workersRun still describes the frame that just ended; the lines below
  // overwrite it for the next one.
  if (workersRun) ++simulatedFrames;
  // Reading and clearing in one step merges several requests into one rebuild and keeps a later
  // one for the next rendezvous.
  rebuilding = resetRequested.exchange(false);
  if (rebuilding) {
    resetDue = true;
    workersRun = false;
    return;
  }
  if (!paused) {
    // Steps asked for while running would otherwise fire after the next pause.
    pendingSteps = 0;
    workersRun = true;
    return;
  }
  int steps = pendingSteps;
  // RequestStep may add a step meanwhile; a failed exchange reloads steps and tries again, so none
  // is lost. On success steps keeps the value from before: with 2 pending, 1 is stored and the
  // frame runs; with 0 the workers sit out.
  while (steps > 0 && !pendingSteps.compare_exchange_weak(steps, steps - 1)) {
  }
  workersRun = steps > 0;
}

bool SimulationControl::TakeReset() {
  if (!resetDue.exchange(false)) return false;
  // The rebuild frame adds nothing at the next rendezvous, since workersRun is false, so the count
  // stays 0 until a frame has run.
  simulatedFrames = 0;
  return true;
}

std::string StateFolder(std::string& error) {
  // Relative values are to be ignored, as the base directory rules say.
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && dataHome[0] == '/') return std::string(dataHome) + "/physdemo_states";
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + "/.local/share/physdemo_states";
  error = "no folder for saved states: neither XDG_DATA_HOME nor HOME is set";
  return {};
}

SavedState SaveState(ObjectManager& scene, const std::string& dumpFile) {
  SavedState saved;
  saved.path = dumpFile;
  if (saved.path.empty()) {
    const std::string folder = StateFolder(saved.error);
    std::error_code made;
    // With an error_code this reports failure in made instead of throwing, and a folder that
    // already exists is no error.
    if (!folder.empty()) std::filesystem::create_directories(folder, made);
    if (made) saved.error = "cannot make the folder " + folder + ": " + made.message();
    if (folder.empty() || made) {
      System::GetInstance().ReportFailure(saved.error);
      return saved;
    }
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The part of the second that localtime_r drops, from the same now: 1234567 ms gives 567,
    // written as ".567".
    const long millis = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char name[64];
    std::strftime(name, sizeof name, "state-%Y%m%d-%H%M%S", &local);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03ld", millis);
    saved.path = folder + "/" + name + fraction + ".jsonl";
  }
  saved.ok = WriteSceneDump(scene, saved.path, &saved.error);
  return saved;
}
