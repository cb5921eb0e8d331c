// meshview's options.
#include "meshview_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

// Turns meshview's arguments into checked settings and supplies the help text that describes them.
// The parser walks the arguments once from left to right, so options and file names may be mixed,
// and a repeated value option keeps its last value. The first malformed argument ends the walk
// with an error; the number of file names is checked only afterwards. Nothing is printed or opened
// here: main prints the error with the usage text and returns 2.
std::string ViewerUsage() {
  return "Usage: meshview [options] model.mesh [model.skeleton]\n"
         "Shows a converted model, skinned and animated; without a skeleton (by default the\n"
         "mesh's name with .skeleton) the mesh is drawn unskinned.\n"
         "  --help             show this text\n"
         "  --version          the version and the commit it was built from\n"
         "  --frames N         end after N frames (1 or more), as if the window had been closed\n"
         "  --screenshot FILE  save the last frame as PNG\n"
         "  --time T           start T seconds into the animation\n"
         "  --paused           start with the animation paused\n"
         "  --shaders DIR      where the GLSL files are (default: beside the program)\n"
         "  --cpu-skin         skin on the CPU also models the shader could skin (models of\n"
         "                     more than 40 bones are always skinned on the CPU)\n"
         "  --no-ui            no control panel in the window (F1 hides it otherwise)\n"
         "  --verbose          print the model's counts, bounding box and bone tree\n"
         "Keys: space pauses and resumes; left and right arrows step one frame; + and - change\n"
         "the speed; B cycles skin, skeleton, skeleton with see-through skin. Left drag turns,\n"
         "right drag zooms, W/A/S/D move.\n"
         "\n"
         "Exit status: 0 success, 1 the work failed (a model file that cannot be read or fails\n"
         "its consistency checks, a window or a screenshot that could not be made), 2 a\n"
         "malformed command line.\n";
}

Expected<ViewerOptions> ParseViewerOptions(const std::vector<std::string>& args) {
  ViewerOptions o;
  std::string error;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and moves i past it, so that the loop does not
    // read it again. A leading dash makes no difference: --time -2 yields -2.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = "option " + a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    // Reads error at the moment of the call, so the message must be set first.
    auto fail = [&] { return ReadError{"", a, error, error}; };
    std::string text;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--paused") {
      o.paused = true;
    } else if (a == "--no-ui") {
      o.noUi = true;
    } else if (a == "--cpu-skin") {
      o.cpuSkin = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--screenshot") {
      if (!value(o.screenshotFile)) return fail();
    } else if (a == "--shaders") {
      if (!value(o.shaderDir)) return fail();
    } else if (a == "--frames") {
      if (!value(text)) return fail();
      char* end = nullptr;
      // strtol sets errno on overflow but does not clear it on success: a stale ERANGE would
      // refuse a good number.
      errno = 0;
      // For 12x, end stops at the x, which the test below refuses.
      o.frames = std::strtol(text.c_str(), &end, 10);
      // 0 frames would be no run at all (and 0 is taken by "until the window closes").
      if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || *end != '\0' ||
          errno == ERANGE || o.frames < 1) {
        error = "--frames needs a whole number of at least 1, not '" + text + "'";
        return fail();
      }
    } else if (a == "--time") {
      if (!value(text)) return fail();
      char* end = nullptr;
      // An overflow such as 1e400 comes back infinite and fails the isfinite test, as nan does, so
      // errno is not needed.
      o.startTime = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !std::isfinite(o.startTime)) {
        error = "--time needs a number of seconds: " + text;
        return fail();
      }
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option: " + a;
      return fail();
    } else {
      files.push_back(a);
    }
  }
  // Help and version need no file names, but a malformed option anywhere on the line has already
  // failed.
  if (o.help || o.version) return o;
  if (files.empty() || files.size() > 2) {
    error = files.empty() ? "no model.mesh given" : "more than a mesh and a skeleton given";
    return ReadError{"", "", error, error};
  }
  o.meshFile = files[0];
  if (files.size() == 2) o.skeletonFile = files[1];
  return o;
}
