#include "program_options.h"

#include <cstdlib>
#include <string>

namespace {
ProgramOptions runOptions;

bool parseCount(const std::string& text, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || value < 0) return false;
  out = value;
  return true;
}
}  // namespace

const ProgramOptions& RunOptions() { return runOptions; }
void SetRunOptions(const ProgramOptions& options) { runOptions = options; }

std::string ProgramUsage() {
  return "Usage: physdemo [options]\n"
         "  --help             show this text\n"
         "  --frames N         end after N frames, as if the window had been closed\n"
         "  --headless         no window and no GL; everything else runs\n"
         "  --fixed-step       time step exactly 1/60 s, no pacing sleep\n"
         "  --dump FILE        write every object's final state as JSON lines\n"
         "  --screenshot FILE  save the last frame as PNG\n"
         "  --boxes N          benchmark scene: the ground and N cubes in towers\n"
         "  --showcase         the scene with skinning, curves, IK and occlusion culling\n"
         "  --scene FILE       build the scene of a JSON scene file instead of the demo\n"
         "  --shaders DIR      where the GLSL files are (default: beside the program)\n"
         "  --jobs N           threads for the parallel work of a frame (default: the cores;\n"
         "                     1: none); the results are the same for every N\n"
         "  --size WxH         the window's size at start (default 800x600); it can be resized\n"
         "  --hz N             window: physics and collision steps per second, 30-240\n"
         "                     (default 60); a slow picture slows the simulation down\n"
         "  --substeps N       window: physics and collision updates per step, 1-8 (default 1)\n"
         "  --no-ui            no control panel in the window (F1 hides it otherwise)\n"
         "  --solver NAME      stable: warm-started contacts and joints, 10 sweeps (holds\n"
         "                     stacks); default: the plain five sweeps\n"
         "  --verbose          log key actions, grabs, per-thread time per frame and the shutdown\n"
         "                     order\n";
}

std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& args,
                                                  std::string& error) {
  ProgramOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    auto count = [&](long& out) {
      std::string text;
      if (!value(text)) return false;
      if (!parseCount(text, out)) {
        error = a + " needs a whole number, not '" + text + "'";
        return false;
      }
      return true;
    };
    bool ok = true;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--frames") {
      ok = count(o.frames);
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--fixed-step") {
      o.fixedStep = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--dump") {
      ok = value(o.dumpFile);
    } else if (a == "--screenshot") {
      ok = value(o.screenshotFile);
    } else if (a == "--shaders") {
      ok = value(o.shaderDir);
    } else if (a == "--boxes") {
      ok = count(o.boxes);
    } else if (a == "--showcase") {
      o.showcase = true;
    } else if (a == "--scene") {
      ok = value(o.sceneFile);
    } else if (a == "--jobs") {
      ok = count(o.jobs);
      if (ok && o.jobs == 0) {
        error = "--jobs needs at least 1";
        ok = false;
      }
    } else if (a == "--size") {
      std::string text;
      ok = value(text);
      const size_t x = text.find('x');
      long w = 0, h = 0;
      if (ok && (x == std::string::npos || !parseCount(text.substr(0, x), w) ||
                 !parseCount(text.substr(x + 1), h) || w < 64 || h < 64 || w > 8192 || h > 8192)) {
        error = "--size needs WIDTHxHEIGHT, each 64 to 8192, not '" + text + "'";
        ok = false;
      }
      o.width = static_cast<int>(w);
      o.height = static_cast<int>(h);
    } else if (a == "--hz" || a == "--substeps") {
      const bool rate = a == "--hz";
      long& out = rate ? o.hz : o.substeps;
      const long low = rate ? 30 : 1, high = rate ? 240 : 8;
      ok = count(out);
      if (ok && (out < low || out > high)) {
        error = a + " needs " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
                std::to_string(out);
        ok = false;
      }
    } else if (a == "--no-ui") {
      o.noUi = true;
    } else if (a == "--solver") {
      ok = value(o.solver);
      if (ok && o.solver != "stable" && o.solver != "default") {
        error = "--solver needs stable or default, not '" + o.solver + "'";
        ok = false;
      }
    } else {
      error = "unknown option: " + a;
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  if (int(o.boxes >= 0) + int(o.showcase) + int(!o.sceneFile.empty()) > 1) {
    error = "--boxes, --showcase and --scene each choose the scene: give one";
    return std::nullopt;
  }
  return o;
}
