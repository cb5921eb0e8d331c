// The frame: clear colour, floor grid, projection, the Graphics events, program building and
// the once-only GL error report.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "render_support.h"

using namespace rendertest;

namespace {
// An occurrence counts only at the start of the text or right after a newline, so the same words
// quoted inside a compiler's message are passed over. In "err = 1280\n\nerr = 1280\n\n" the prefix
// "err = " gives 2.
int countLines(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
    if (at == 0 || text[at - 1] == '\n') ++n;
  return n;
}

// The stream is a temporary that is flushed and closed at the end of its statement, so the file is
// complete before its path is returned and a shader can be read from it at once. A file of the
// same name is overwritten.
std::string writeFile(const std::string& name, const std::string& text) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
  std::ofstream(path) << text;
  return path.string();
}

const char* kGoodVertex = "void main() { gl_Position = ftransform(); }\n";
const char* kGoodFragment = "void main() { gl_FragColor = vec4(1.0); }\n";
// The broken-program test recognises this source by its pointer, not its text, so a case has to
// use this constant and not a copy of the string.
const char* kBrokenSource = "void main() { this is not glsl }\n";
}  // namespace

class GraphicsFrame : public RenderTest {};

TEST_F(GraphicsFrame, ClearsToGreyAndDrawsTheGridWhereTheCameraPutsIt) {
  LookFrom(12, 0.6f, 0.3f);
  graphics().Update();
  // Above the horizon nothing is drawn.
  EXPECT_TRUE(IsBackground(gltest::ReadPixel(400, 590)));
  const gltest::Rgba gridColour = {191, 191, 0, 255};
  // The grid lines run at whole x and whole z, so one whole coordinate puts a point on a line: (3,
  // 0, -2.5) lies on x = 3 and (-4.5, 0, 5) on z = 5. The points further down have both
  // coordinates at a half and lie on none.
  for (const Vector& onLine : {Vector(0, 0, 0), Vector(3, 0, -2.5f), Vector(-4.5f, 0, 5)}) {
    EXPECT_LE(gltest::ColorDistance(At(onLine), gridColour), 2) << onLine;
  }
  // Cell centres and the region beyond the far edge at 11 stay grey.
  for (const Vector& offLine : {Vector(0.5f, 0, 0.5f), Vector(-3.5f, 0, 2.5f)}) {
    EXPECT_TRUE(IsBackground(At(offLine))) << offLine;
  }
}

TEST_F(GraphicsFrame, ProjectionFollowsTheWindowsAspectWithAnExactInverse) {
  const ObjectManager& scene = ObjectManager::GetInstance();
  // A reference, not a copy: after a later Update it shows the new matrix.
  const Matrix& p = scene.projection;
  // The vertical scale is 1 / tan(fov / 2), about 1.732 here, and the horizontal one is that
  // divided by the aspect, so their ratio gives back 800 / 600.
  EXPECT_NEAR(p(1, 1) / p(0, 0), 4.0f / 3.0f, 1e-6);
  EXPECT_NEAR(p(1, 1), 1.0f / std::tan(0.5f * 1.0471965f), 1e-5);
  const Matrix product = p * scene.inverseProjection;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(product(r, c), r == c ? 1.0f : 0.0f, 1e-5);

  // What GL holds is the same matrix; a later window size brings its own aspect, viewport
  // and inverse, and the old size brings back the first.
  GLfloat loaded[16];
  glGetFloatv(GL_PROJECTION_MATRIX, loaded);
  // GL returns the matrix column by column, so equality index by index also fixes the storage
  // order of m: a transposed matrix would fail here.
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(loaded[i], p.m[i]);
  System::GetInstance().width = 1000;
  graphics().Update();
  // The width is put back before the checks because System is shared. The scene keeps the
  // projection of the 1000-wide frame until the next Update, so the checks below still see an
  // aspect of 1.667.
  System::GetInstance().width = 800;
  EXPECT_NEAR(scene.projection(1, 1) / scene.projection(0, 0), 1000.0f / 600.0f, 1e-6);
  const Matrix wide = scene.projection * scene.inverseProjection;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(wide(r, c), r == c ? 1.0f : 0.0f, 1e-5);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 1000);
  EXPECT_EQ(viewport[3], 600);
  graphics().Update();
  EXPECT_NEAR(scene.projection(1, 1) / scene.projection(0, 0), 4.0f / 3.0f, 1e-6);
  glGetFloatv(GL_PROJECTION_MATRIX, loaded);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(loaded[i], scene.projection.m[i]);
}

TEST_F(GraphicsFrame, RenderModeCyclesAndSetChangesOnlyWhatItCarries) {
  Graphics& g = graphics();
  // The first event has to give 0, so the mode before it is not 0; a Graphics that started in mode
  // 0 would already fail at the first step.
  const int expected[] = {0, 1, 2};
  for (int mode : expected) {
    Event e("test", "Graphics", "renderMode");
    g.HandleEvent(&e);
    EXPECT_EQ(g.renderMode, mode);
  }
  Event on("test", "Graphics", "Set");
  on.SetParam("doHOMDraw", true);
  g.HandleEvent(&on);
  EXPECT_TRUE(g.doHOMDraw);
  // The flag is true at this point, so an event that lacks the parameter and reset it to false
  // would be noticed.
  Event without("test", "Graphics", "Set");
  without.SetParam("other", 1.0f);
  g.HandleEvent(&without);
  EXPECT_TRUE(g.doHOMDraw);
  Event off("test", "Graphics", "Set");
  off.SetParam("doHOMDraw", false);
  g.HandleEvent(&off);
  EXPECT_FALSE(g.doHOMDraw);
  Event other("test", "Graphics", "Unknown");
  g.HandleEvent(&other);
  EXPECT_EQ(g.renderMode, 2);
  EXPECT_TRUE(g.debugQueue.empty());
}

TEST_F(GraphicsFrame, EventsReachTheModuleThroughItsInbox) {
  for (int i = 0; i < 3; ++i)
    EventManager::GetInstance().SendEvent(Event("test", "Graphics", "renderMode"));
  // One Update has to drain the whole inbox: three events step the mode through 0, 1 and 2, while
  // handling a single event per frame would leave it at 0.
  graphics().Update();
  EXPECT_EQ(graphics().renderMode, 2);
}

TEST_F(GraphicsFrame, ShippedShadersBuildWithoutLogLines) {
  const std::string dir = Graphics::ShaderDirectory() + "/";
  for (const char* stem : {"bone", "basic"}) {
    const unsigned program =
        graphics().createProgram(dir + stem + "_vert.glsl", dir + stem + "_frag.glsl");
    // Starts as false, so a query that fails and writes nothing counts as not linked.
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE) << stem;
  }
  EXPECT_EQ(log.Text(), "");
  // The skinning program exposes the names the engine looks up.
  const GLuint bone = graphics().boneProgram;
  // GL gives -1 for a name that the linked program does not actively use, so a declaration alone
  // is not enough: the shader must use each of these names.
  EXPECT_GE(glGetAttribLocation(bone, "boneIndex"), 0);
  EXPECT_GE(glGetAttribLocation(bone, "skinWeights"), 0);
  EXPECT_GE(glGetUniformLocation(bone, "boneMatBuffer"), 0);
  EXPECT_GE(glGetUniformLocation(bone, "transpSkin"), 0);
}

struct BrokenProgramCase {
  const char* label;
  const char* vertex;
  const char* fragment;
  int logLines;  // one per shader that fails, one for the failed link
};

class GraphicsBrokenPrograms : public RenderTest,
                               public ::testing::WithParamInterface<BrokenProgramCase> {};

TEST_P(GraphicsBrokenPrograms, LogOneLinePerFailureAndGoOn) {
  const BrokenProgramCase& c = GetParam();
  const std::string vertex = writeFile(std::string(c.label) + "_v.glsl", c.vertex);
  const std::string fragment = writeFile(std::string(c.label) + "_f.glsl", c.fragment);
  const unsigned program = graphics().createProgram(vertex, fragment);
  // A failed build still yields a program object, which the attachment query below needs.
  EXPECT_NE(program, 0u);
  EXPECT_EQ(countLines(log.Text(), "log = "), c.logLines) << log.Text();
  // Each failure names its file, the compiler's log on the same line.
  for (const std::string& path : {vertex, fragment}) {
    // This compares pointers: it picks the source that belongs to the path and asks whether it is
    // kBrokenSource.
    const bool broken = (path == vertex ? c.vertex : c.fragment) == kBrokenSource;
    const std::string prefix = "log = " + path + ": does not compile: ";
    const size_t at = log.Text().find(prefix);
    EXPECT_EQ(at != std::string::npos, broken) << path << "\n" << log.Text();
    if (at == std::string::npos) continue;
    const size_t end = log.Text().find('\n', at);
    EXPECT_GT(end, at + prefix.size()) << "the compiler's log follows on the line";
  }
  EXPECT_NE(log.Text().find(vertex + " and " + fragment + ": do not link: "), std::string::npos)
      << log.Text();
  // Only the shaders that compiled stay with the program; the failed ones are gone.
  GLuint attached[2] = {0, 0};
  GLsizei count = 0;
  glGetAttachedShaders(program, 2, &count, attached);
  // The line count is the failed shaders plus one for the link, so the shaders left are 2 -
  // (logLines - 1). With both broken that is 3 - 3 = 0, with one broken 3 - 2 = 1.
  EXPECT_EQ(count, 3 - c.logLines);
  for (GLsizei i = 0; i < count; ++i) {
    GLint compiled = GL_FALSE;
    glGetShaderiv(attached[i], GL_COMPILE_STATUS, &compiled);
    EXPECT_EQ(compiled, GL_TRUE);
  }
  // Errors left by the failed build are drained, so they are not taken for errors of the frame
  // that follows.
  while (glGetError() != GL_NO_ERROR) {
  }
  // A frame still runs.
  graphics().Update();
}

// The label is both the test name's suffix and the stem of the shader files, so labels must be
// unique and hold only characters that gtest accepts in a name.
INSTANTIATE_TEST_SUITE_P(
    Sources, GraphicsBrokenPrograms,
    ::testing::Values(BrokenProgramCase{"both", kBrokenSource, kBrokenSource, 3},
                      BrokenProgramCase{"vertex", kBrokenSource, kGoodFragment, 2},
                      BrokenProgramCase{"fragment", kGoodVertex, kBrokenSource, 2}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(GraphicsFrame, MissingShaderFilesAreLoggedNotFatal) {
  const unsigned program =
      graphics().createProgram("/nonexistent/a_vert.glsl", "/nonexistent/a_frag.glsl");
  // Starts as true, the opposite of the expected result, so the check passes only if the query
  // really wrote false.
  GLint linked = GL_TRUE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_FALSE);
  // The read failure is the one line of each shader, not an empty source's compiler log.
  EXPECT_NE(log.Text().find("log = /nonexistent/a_vert.glsl: cannot open the file: No such file "
                            "or directory\n"),
            std::string::npos)
      << log.Text();
  EXPECT_NE(log.Text().find("log = /nonexistent/a_frag.glsl: cannot open the file"),
            std::string::npos);
  EXPECT_EQ(log.Text().find("does not compile"), std::string::npos) << log.Text();
}

TEST_F(GraphicsFrame, PersistentGlErrorIsReportedOnceAtTheEndOfFrame) {
  // A name that is no program makes every frame's skinned draw raise GL_INVALID_VALUE.
  ModelComp model;
  AddQuad(model.mesh, -1, -1, 1, 1, Vector(1, 0, 0));
  // A single bone is enough to send the model through the skinned draw, which uses boneProgram.
  model.skeleton.bones.resize(1);
  ObjectManager::GetInstance().AddObject(ObjectWith("skinned", model));
  Graphics& g = graphics();
  const unsigned saved = g.boneProgram;
  g.boneProgram = 987654;
  for (int frame = 0; frame < 3; ++frame) g.Update();
  // The real program comes back before the checks, so whatever uses this Graphics afterwards does
  // not meet the bad name.
  g.boneProgram = saved;
  const std::regex errLine("(^|\n)err = [1-9][0-9]*\n");
  EXPECT_TRUE(std::regex_search(log.Text(), errLine)) << log.Text();
  // Three frames each raise the error, yet one line is expected, so the report has to be
  // remembered from frame to frame.
  EXPECT_EQ(countLines(log.Text(), "err = "), 1) << log.Text();
}

TEST_F(GraphicsFrame, ErrorCheckSitesReportIndependently) {
  GlErrorCheck first;
  GlErrorCheck second;
  glEnable(0x7FFF);  // GL_INVALID_ENUM
  first();
  glEnable(0x7FFF);
  first();
  glEnable(0x7FFF);
  second();
  // Three errors give two reports: the second call of first stays silent because it has already
  // reported, while second keeps its own state and still speaks. 1280 is GL_INVALID_ENUM in
  // decimal, and each report ends with an empty line.
  EXPECT_EQ(log.Text(), "err = 1280\n\nerr = 1280\n\n");
  EXPECT_TRUE(first.Reported());
}

TEST_F(GraphicsFrame, CurvesAreDrawnInTheirColourWithLightGreyPoints) {
  LookFrom(6);
  Curve curve;
  curve.colour = Vector(1, 0, 1, 1);
  curve.points = {Vector(-2, 1, 0), Vector(0, 1.5f, 0), Vector(2, 1, 0)};
  ObjectManager::GetInstance().curves["arc"] = curve;
  graphics().Update();
  const gltest::Rgba magenta = {255, 0, 255, 255};
  // Halfway between (-2, 1, 0) and (0, 1.5, 0) lies (-1, 1.25, 0), so the curve must run straight
  // from point to point there. The next check takes the middle point itself, where the grey marker
  // has to cover the line.
  EXPECT_LE(gltest::ColorDistance(At(Vector(-1, 1.25f, 0)), magenta), 2);
  EXPECT_LE(gltest::ColorDistance(At(Vector(0, 1.5f, 0)), {204, 204, 204, 255}), 2);
  EXPECT_TRUE(IsBackground(At(Vector(0, 2, 0))));
  // The curves live in the shared ObjectManager and would otherwise outlast this test.
  ObjectManager::GetInstance().curves.clear();
}

TEST_F(GraphicsFrame, StartUpLeavesTheFixedStateThatEveryFrameRelies) {
  graphics().Update();  // the frame's attribute push and pop must keep it too
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_TRUE(glIsEnabled(GL_MULTISAMPLE));
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
  GLint value = 0;
  glGetIntegerv(GL_DEPTH_FUNC, &value);
  // With this function a fragment at the same depth as the stored one passes, so of two surfaces
  // at equal depth the one drawn later shows.
  EXPECT_EQ(value, GL_LEQUAL);
  glGetIntegerv(GL_BLEND_SRC, &value);
  // Source alpha and its complement mix the new colour with the old: at alpha 0.25 a pixel takes a
  // quarter of the new colour and keeps three quarters of the old.
  EXPECT_EQ(value, GL_SRC_ALPHA);
  glGetIntegerv(GL_BLEND_DST, &value);
  EXPECT_EQ(value, GL_ONE_MINUS_SRC_ALPHA);
  glGetIntegerv(GL_SHADE_MODEL, &value);
  EXPECT_EQ(value, GL_SMOOTH);
  glGetIntegerv(GL_MATRIX_MODE, &value);
  // Matrix calls act on the selected stack, so a frame that ended on the projection stack would
  // misdirect later calls that expect the modelview one.
  EXPECT_EQ(value, GL_MODELVIEW);
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_FLOAT_EQ(clear[0], 0.5f);
  EXPECT_FLOAT_EQ(clear[1], 0.5f);
  EXPECT_FLOAT_EQ(clear[2], 0.5f);
  EXPECT_FLOAT_EQ(clear[3], 1.0f);
}
