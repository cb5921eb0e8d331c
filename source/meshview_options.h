// Command line of meshview: the model's files and the options of a viewing session.
#pragma once

#include <string>
#include <vector>

#include "expected.h"

struct ViewerOptions {
  std::string meshFile;
  std::string skeletonFile;  // empty: the mesh's base name + ".skeleton", when it exists
  long frames = 0;           // end after this many frames; 0: when the window is closed
  std::string screenshotFile;
  std::string shaderDir;
  double startTime = 0;  // seconds into the animation
  bool paused = false;
  bool cpuSkin = false;  // skin on the CPU even within the palette (to compare the two ways)
  bool verbose = false;
  bool noUi = false;  // no control panel in the window
  bool help = false;
  bool version = false;
};

// Parses argv (without the program name); a malformed line gives the error, its place the
// option at fault (empty when the files are missing or too many).
Expected<ViewerOptions> ParseViewerOptions(const std::vector<std::string>& args);
std::string ViewerUsage();
