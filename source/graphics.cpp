// The Graphics module: start-up GL state and programs, the frame, events and screenshots.
#include "graphics.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <filesystem>
#include <mutex>

#include "camera.h"
#include "engine_report.h"
#include "game_object.h"
#include "mesh.h"
#include "object_manager.h"
#include "occlusion.h"
#include "primitives.h"
#include "program_options.h"
#include "screenshot.h"
#include "system.h"

namespace {
constexpr float kFieldOfView = kViewFieldOfView;
constexpr float kNearPlane = 0.1f;
constexpr float kFarPlane = 300.0f;

// Generic attribute slots of the skinning program. Slot 0 aliases the vertex position in the
// fixed pipeline and would emit a vertex when set, so the skin attributes are kept off it.
constexpr GLuint kBoneIndexSlot = 6;
constexpr GLuint kSkinWeightSlot = 7;

void logInfo(const std::string& text) { System::GetInstance().Log(DebugLine("log", text)); }

// The info log of a shader or a program: the two differ only in their two query calls.
std::string infoLog(GLuint object, PFNGLGETSHADERIVPROC getLength,
                    PFNGLGETSHADERINFOLOGPROC getLog) {
  GLint length = 0;
  getLength(object, GL_INFO_LOG_LENGTH, &length);
  std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
  GLsizei written = 0;
  if (length > 0) getLog(object, length, &written, text.data());
  text.resize(static_cast<size_t>(written));
  return text;
}

std::string shaderInfoLog(GLuint shader) {
  return infoLog(shader, glGetShaderiv, glGetShaderInfoLog);
}

std::string programInfoLog(GLuint program) {
  return infoLog(program, glGetProgramiv, glGetProgramInfoLog);
}

// Compiler and linker logs end in a line feed and may hold several lines: one log line says it.
std::string oneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  std::string joined;
  for (const char c : text) {
    if (c == '\n')
      joined += "; ";
    else if (c != '\r')
      joined += c;
  }
  return joined;
}

GLuint compileShader(GLenum kind, const std::string& path) {
  const GLuint shader = glCreateShader(kind);
  // An unreadable file gives an empty source, which fails to compile: the reason it could not
  // be read is the one line that names it.
  const auto read = System::GetInstance().ReadCheckedFile(path);
  const std::string source = read.value_or(std::string());
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (!read)
    logInfo(read.error().text);
  else if (compiled != GL_TRUE)
    logInfo(path + ": does not compile: " + oneLine(shaderInfoLog(shader)));
  return shader;
}
}  // namespace

void GlErrorCheck::operator()() {
  const GLenum error = glGetError();
  if (error == GL_NO_ERROR || reported) return;
  reported = true;
  System::GetInstance().Log(DebugLine("err", static_cast<unsigned>(error)));
}

Graphics::Graphics() : Module<Graphics>("Graphics") {}

Graphics::~Graphics() = default;

std::string Graphics::ShaderDirectory() {
  const std::string& configured = RunOptions().shaderDir;
  if (!configured.empty()) return configured;
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "shaders";
  return (exe.parent_path() / "shaders").string();
}

std::string Graphics::CheckShaderFiles(const std::string& dir) {
  for (const char* name : kShaderFiles) {
    const auto read = System::GetInstance().ReadCheckedFile(dir + "/" + name);
    if (!read) return read.error().text;
  }
  return {};
}

void Graphics::Init() {
  RegisterAsClient();
  debugDrawOn = true;
  doHOMDraw = false;
  sleepTint = false;
  // "Set" with "doHOMDraw" switches to the occlusion-culled view in every scene.
  if (!occlusionView) installOcclusionView(*this);
  debugQueue.clear();
  markerCube = std::make_unique<Mesh>(makeBox(4, 4, 4, 0.5f, 0.5f, 0.5f));
  headless = RunOptions().headless;

  renderMode = 2;
  // Picking needs the projection in every run, so it is stored even without a window.
  applyViewSize();
  if (headless) return;

  glEnable(GL_MULTISAMPLE);
  glShadeModel(GL_SMOOTH);
  glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
  glClearDepth(1.0);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

  const std::string dir = ShaderDirectory() + "/";
  boneProgram = createProgram(dir + kShaderFiles[0], dir + kShaderFiles[1]);
  basicProgram = createProgram(dir + kShaderFiles[2], dir + kShaderFiles[3]);
}

unsigned Graphics::createProgram(const std::string& vertexPath, const std::string& fragmentPath) {
  const GLuint vertexShader = compileShader(GL_VERTEX_SHADER, vertexPath);
  const GLuint fragmentShader = compileShader(GL_FRAGMENT_SHADER, fragmentPath);
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertexShader);
  glAttachShader(program, fragmentShader);
  glBindAttribLocation(program, kBoneIndexSlot, "boneIndex");
  glBindAttribLocation(program, kSkinWeightSlot, "skinWeights");
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE)
    logInfo(vertexPath + " and " + fragmentPath +
            ": do not link: " + oneLine(programInfoLog(program)));
  // A shader that failed to compile is of no further use once the link has reported on it.
  for (const GLuint shader : {vertexShader, fragmentShader}) {
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE) continue;
    glDetachShader(program, shader);
    glDeleteShader(shader);
  }
  return program;
}

void Graphics::Update() {
  ProcessEvents();
  if (headless) {
    // Nothing is drawn, but nothing may pile up either.
    debugQueue.clear();
    System::GetInstance().SwapBuffers();
    return;
  }

  // The window was resized: the view, the projection and the picking follow its new size.
  const System& system = System::GetInstance();
  if (system.width != viewWidth || system.height != viewHeight) applyViewSize();

  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  ObjectManager& scene = ObjectManager::GetInstance();
  {
    std::lock_guard<std::mutex> guard(scene.lock);
    // A scene loaded from the panel may be large where the window has samples.
    if (system.softwareRenderer && scene.objects.size() > kLeanDrawingBodies)
      glDisable(GL_MULTISAMPLE);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(scene.camera.view.Data());
    drawFloorGrid();
    if (doHOMDraw && occlusionView) {
      occlusionView(*this);
    } else {
      for (const auto& entry : scene.objects) drawObject(entry.second);
    }
  }
  drawCurves();
  flushDebugDraw();

  glPopClientAttrib();
  glPopAttrib();
  if (overlay) overlay();
  frameErrorCheck();

  const std::string& shotFile = RunOptions().screenshotFile;
  if (!shotFile.empty()) {
    const long limit = RunOptions().frames;
    const bool lastFrame = limit > 0 && System::GetInstance().SwapCount() + 1 == limit;
    // Without a frame limit the last frame is known only at shutdown, so every frame is kept.
    if (lastFrame || limit <= 0) captureScreenshot();
    if (lastFrame) writeScreenshot();
  }
  System::GetInstance().SwapBuffers();
}

void Graphics::applyViewSize() {
  const System& system = System::GetInstance();
  viewWidth = system.width;
  viewHeight = system.height;
  const float aspect = viewHeight > 0 ? static_cast<float>(viewWidth) / viewHeight : 1.0f;
  ObjectManager& objects = ObjectManager::GetInstance();
  {
    // The pick pass reads the inverse on the collision thread.
    std::lock_guard<std::mutex> guard(objects.lock);
    objects.projection = Matrix::Perspective(kFieldOfView, aspect, kNearPlane, kFarPlane);
    objects.inverseProjection =
        Matrix::InversePerspective(kFieldOfView, aspect, kNearPlane, kFarPlane);
  }
  if (headless) return;
  glViewport(0, 0, viewWidth, viewHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(objects.projection.Data());
  glMatrixMode(GL_MODELVIEW);
}

void Graphics::SkipFrame() {
  ProcessEvents();
  debugQueue.clear();
}

void Graphics::drawFloorGrid() {
  glLineWidth(4);
  glColor3f(0.75f, 0.75f, 0.0f);
  glBegin(GL_LINES);
  for (int i = -10; i <= 10; ++i) {
    glVertex3f(static_cast<float>(i), 0, -10);
    glVertex3f(static_cast<float>(i), 0, 11);
  }
  for (int i = -10; i <= 10; ++i) {
    glVertex3f(-10, 0, static_cast<float>(i));
    glVertex3f(11, 0, static_cast<float>(i));
  }
  glEnd();
}

void Graphics::drawCurves() {
  const ObjectManager& scene = ObjectManager::GetInstance();
  if (scene.curves.empty()) return;
  GLint savedProgram = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &savedProgram);
  glUseProgram(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glLineWidth(2);
  glPointSize(3);
  for (const auto& entry : scene.curves) {
    const Curve& curve = entry.second;
    glColor4f(curve.colour.x, curve.colour.y, curve.colour.z, curve.colour.w);
    glBegin(GL_LINE_STRIP);
    for (const Vector& p : curve.points) glVertex3f(p.x, p.y, p.z);
    glEnd();
    glColor4f(0.8f, 0.8f, 0.8f, 1.0f);
    glBegin(GL_POINTS);
    for (const Vector& p : curve.points) glVertex3f(p.x, p.y, p.z);
    glEnd();
  }
  glUseProgram(static_cast<GLuint>(savedProgram));
}

void Graphics::HandleEvent(Event* event) {
  if (event->name == "DebugDraw") {
    checkDebugItem(*event);
    // Without a window nothing is ever drawn: the item is checked, so a malformed one is still
    // reported, and then dropped instead of queued only to be cleared unread.
    if (headless) return;
    debugQueue.push_back(std::move(*event));  // the delivered event is ours to consume
  } else if (event->name == "renderMode") {
    renderMode = (renderMode + 1) % 3;
  } else if (event->name == "Set") {
    if (event->HasParam("doHOMDraw")) doHOMDraw = event->GetParam<bool>("doHOMDraw");
    if (event->HasParam("sleepTint")) sleepTint = event->GetParam<bool>("sleepTint");
  }
}

void Graphics::captureScreenshot() {
  int width = System::GetInstance().width;
  int height = System::GetInstance().height;
  if (GLFWwindow* window = System::GetInstance().Window())
    glfwGetFramebufferSize(window, &width, &height);
  screenshotPixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  screenshotWidth = width;
  screenshotHeight = height;
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, screenshotPixels.data());
  glPopClientAttrib();
  screenshotPending = true;
}

void Graphics::writeScreenshot() {
  if (!screenshotPending) return;
  screenshotPending = false;
  const std::string& file = RunOptions().screenshotFile;
  std::string error;
  if (!WritePngBottomUp(file, screenshotWidth, screenshotHeight, 3, screenshotPixels.data(), error))
    System::GetInstance().ReportFailure(error);
  screenshotWritten = true;
}

void Graphics::Shutdown() {
  writeScreenshot();
  if (tintTextureName != 0) {
    const GLuint name = tintTextureName;
    glDeleteTextures(1, &name);
    tintTextureName = 0;
  }
  // A run without a window, or one closed before its last frame, has no frame to save; saying
  // so beats leaving the caller to find no file.
  if (!RunOptions().screenshotFile.empty() && !screenshotWritten)
    System::GetInstance().Warning("screenshot: no frame was captured for " +
                                  RunOptions().screenshotFile);
  UnregisterAsClient();
}
