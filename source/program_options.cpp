/*
 * Turns the argument list into a ProgramOptions value or a ReadError, and keeps the options of the
 * run for the rest of the program. The parser walks the arguments once from left to right: an
 * option either sets a flag or takes the argument after it as its value, and the first failure
 * ends the walk with its message. Clashes between scene options are checked after the walk, so
 * their order does not matter. Parsing stores nothing globally: the caller must pass the result to
 * SetRunOptions before RunOptions can show it.
 */
#include "program_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

namespace {
// Holds the struct's defaults until SetRunOptions overwrites it. No lock guards it, so it must not
// be set while other threads read it.
ProgramOptions runOptions;

// A whole number from low to high; anything else (a sign where none fits, a trailing
// character, a value past the range of long) is no count.
bool parseCount(const std::string& text, long low, long high, long& out) {
  // strtol would skip leading blanks, and would read an empty text as 0 with nothing left over,
  // which a range starting at 0 would accept.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // For "12x" the end pointer stops at the x, so the text is refused; out keeps its old value on
  // every refusal.
  if (*end != '\0' || errno == ERANGE || value < low || value > high) return false;
  out = value;
  return true;
}

std::string rangeText(long low, long high) {
  // The largest long stands for no upper limit, so it is left out of the message.
  if (high == std::numeric_limits<long>::max())
    return "a whole number of at least " + std::to_string(low);
  return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}
}  // namespace

const ProgramOptions& RunOptions() { return runOptions; }
void SetRunOptions(const ProgramOptions& options) { runOptions = options; }

std::string ProgramUsage() {
  return "Usage: physdemo [options]\n"
         "  --help             show this text\n"
         "  --version          the version and the commit it was built from\n"
         "  --frames N         end after N frames (1 or more), as if the window had been closed\n"
         "  --headless         no window and no GL; everything else runs\n"
         "  --fixed-step       time step exactly 1/60 s, no pacing sleep\n"
         "  --dump FILE        write every object's final state as JSON lines\n"
         "  --screenshot FILE  save the last frame as PNG\n"
         "  --trace FILE       write the stages of the physics and collision threads' last\n"
         "                     120 frames as Chrome trace-event JSON (Perfetto)\n"
         "  --boxes N          benchmark scene: the ground and N cubes in towers (0-100000)\n"
         "  --showcase         the scene with skinning, curves, IK and occlusion culling\n"
         "  --scene FILE       build the scene of a JSON scene file instead of the demo\n"
         "  --shaders DIR      where the GLSL files are (default: beside the program)\n"
         "  --jobs N           threads for the parallel work of a frame, 1-256 (default: the\n"
         "                     cores; 1: none); the results are the same for every N\n"
         "  --size WxH         the window's size at start (default 800x600); it can be resized\n"
         "  --hz N             window: physics and collision steps per second, 30-240\n"
         "                     (default 60); a slow picture slows the simulation down\n"
         "  --substeps N       window: physics and collision updates per step, 1-8 (default 1)\n"
         "  --no-ui            no control panel in the window (F1 hides it otherwise)\n"
         "  --solver NAME      stable: warm-started contacts and joints, 15 sweeps (holds\n"
         "                     stacks); default: the plain five sweeps\n"
         "  --verbose          log key actions, grabs, per-thread time per frame and the shutdown\n"
         "                     order\n"
         "\n"
         "Exit status: 0 success, 1 the work failed (a scene, a window or a file that could\n"
         "not be read or written), 2 a malformed command line.\n";
}

Expected<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& args) {
  ProgramOptions o;
  std::string error;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as it stands, even one that begins with dashes.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      // Moving the index here keeps the loop from reading the value as an option. The reference a
      // was bound earlier, so later messages still name the option.
      out = args[++i];
      return true;
    };
    auto count = [&](long& out, long low, long high) {
      std::string text;
      if (!value(text)) return false;
      if (!parseCount(text, low, high, out)) {
        error = a + " needs " + rangeText(low, high) + ", not '" + text + "'";
        return false;
      }
      return true;
    };
    constexpr long kNoEnd = std::numeric_limits<long>::max();
    bool ok = true;
    if (a == "--help" || a == "-h") {
      // Parsing goes on after this, so a malformed option further along still gives an error.
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--frames") {
      // 0 frames would be no run at all (and 0 is taken by "until the window closes").
      ok = count(o.frames, 1, kNoEnd);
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
    } else if (a == "--trace") {
      ok = value(o.traceFile);
    } else if (a == "--shaders") {
      ok = value(o.shaderDir);
    } else if (a == "--boxes") {
      // 0 is a valid scene and differs from the default -1, which means that the option was not
      // given.
      ok = count(o.boxes, 0, kMaxBoxes);
    } else if (a == "--showcase") {
      o.showcase = true;
    } else if (a == "--scene") {
      ok = value(o.sceneFile);
    } else if (a == "--jobs") {
      ok = count(o.jobs, 1, kMaxJobs);
    } else if (a == "--size") {
      std::string text;
      ok = value(text);
      // After a missing value the text is empty; testing ok first below keeps the "needs a value"
      // message from being replaced.
      const size_t x = text.find('x');
      long w = 0, h = 0;
      // "1280x720" splits at index 4 into 1280 and 720; "800x600x2" fails because its second part,
      // "600x2", has a trailing character.
      if (ok && (x == std::string::npos || !parseCount(text.substr(0, x), 64, 8192, w) ||
                 !parseCount(text.substr(x + 1), 64, 8192, h))) {
        error = "--size needs WIDTHxHEIGHT, each 64 to 8192, not '" + text + "'";
        ok = false;
      }
      o.width = static_cast<int>(w);
      o.height = static_cast<int>(h);
    } else if (a == "--hz" || a == "--substeps") {
      const bool rate = a == "--hz";
      o.rateGiven = true;
      // Just one of the two calls runs, so one value is consumed.
      ok = rate ? count(o.hz, 30, 240) : count(o.substeps, 1, 8);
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
    // Options gathered so far are dropped with o, so a branch may leave it half filled when it
    // fails.
    if (!ok) return ReadError{"", a, error, error};
  }
  // Each test counts as 0 or 1, so a sum above 1 means a clash. Repeating one option is no clash:
  // "--boxes 5 --boxes 9" gives 9.
  if (int(o.boxes >= 0) + int(o.showcase) + int(!o.sceneFile.empty()) > 1) {
    error = "--boxes, --showcase and --scene each choose the scene: give one";
    return ReadError{"", "", error, error};
  }
  return o;
}
