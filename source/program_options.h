// Command-line options of physdemo; the defaults give the plain demonstration.
#pragma once

#include <string>
#include <vector>

#include "expected.h"

struct ProgramOptions {
  long frames = 0;         // after this many frames the program ends as on window close; 0: never
  bool headless = false;   // no window and no GL
  bool fixedStep = false;  // frameTime stays 1/60 s and frames do not sleep
  bool verbose = false;    // log the module lifecycle and the frame counts of the threads
  bool help = false;
  bool version = false;
  std::string dumpFile;        // JSON lines of every object's final state
  std::string screenshotFile;  // PNG of the last frame
  std::string traceFile;       // Chrome trace-event JSON of the worker threads' last frames
  std::string shaderDir;       // where the GLSL files are; empty: beside the executable
  long boxes = -1;             // benchmark scene of this many cubes instead of the demo
  bool showcase = false;       // the scene that shows every engine feature
  std::string sceneFile;       // a JSON scene file instead of the demo
  long jobs = 0;               // threads for a frame's parallel work (1: none); 0: one per core
  bool noUi = false;           // no control panel in the window
  int width = 800;             // the window's size at start
  int height = 600;
  long hz = 60;            // window: physics and collision steps per second (30-240)
  long substeps = 1;       // window: physics and collision updates per step (1-8)
  bool rateGiven = false;  // --hz or --substeps given: a scene's own rate gives way
  std::string solver;      // "stable" or "default"; empty: the scene's choice, else default
};

// The largest --boxes and --jobs: beyond them a run would only exhaust the memory or the
// threads the system allows.
constexpr long kMaxBoxes = 100000;
constexpr long kMaxJobs = 256;

// Parses argv (without the program name); a malformed command line gives the error, its place
// the option at fault (empty when options clash).
Expected<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& args);
std::string ProgramUsage();

// The options of this run, set once by the program entry before any module starts.
const ProgramOptions& RunOptions();
void SetRunOptions(const ProgramOptions& options);
