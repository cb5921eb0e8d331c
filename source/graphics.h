// The renderer: GL state, projection, shader programs, and the drawing of every frame (floor
// grid, game objects, curves, debug primitives), with the PNG screenshot of the last frame.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event.h"
#include "math3d.h"
#include "module.h"

struct Mesh;
struct Skeleton;
class GameObject;

// Logs the first GL error seen at one check site and then stays silent for the whole run.
class GlErrorCheck {
 public:
  void operator()();
  bool Reported() const { return reported; }

 private:
  bool reported = false;
};

// Debug lines with their end markers gathered for one draw call each.
// Contacts are drawn at a fixed size on screen: the point as a square of kPointPixels, the
// normal (from the point towards `other`) kNormalPixels long.
class DebugLineBatch {
 public:
  static constexpr float kPointPixels = 6;
  static constexpr float kNormalPixels = 24;
  static constexpr float kNormalWidth = 2;

  // Takes the frame's view, projection and viewport, which size the contacts.
  void BeginFrame();
  void Add(const Vector& a, const Vector& b, const Vector& color);
  void AddContact(const Vector& point, const Vector& other, const Vector& color);
  // Draws what was added, if anything, and starts over (the room is kept).
  void Draw();

 private:
  void drawContacts();

  Matrix eyeFromWorld;
  float perPixelAtUnitDepth = 0;
  std::vector<float> lineVertices, lineColors, markerVertices, markerColors;
  std::vector<float> pointVertices, pointColors, normalVertices, normalColors;
};

class Graphics : public virtual Module<Graphics> {
 public:
  Graphics();
  ~Graphics() override;

  void Init() override;
  void Update() override;
  // A frame that is not drawn: events are handled as in Update, and the debug items they
  // queued are dropped (the next drawn frame shows its own).
  void SkipFrame();
  void Shutdown() override;
  void HandleEvent(Event* event) override;

  // Compiles and links the two files; failures are logged as info-log lines, never fatal, and
  // the program name is returned whatever GL made of it.
  unsigned createProgram(const std::string& vertexPath, const std::string& fragmentPath);

  // Drawing of one object and its mesh paths; callers hold the scene lock.
  void drawObject(const GameObject& object);
  void drawMeshImmediate(const Mesh& mesh);
  void drawMeshBuffered(const Mesh& mesh);
  void drawSkinnedImmediate(const Mesh& mesh);
  void drawSkinnedBuffered(const Mesh& mesh);
  void drawMeshShape(const Mesh& mesh);
  void drawSkeleton(const Skeleton& skeleton);

  void flushDebugDraw();
  void drawDebugItem(const Event& event);

  // Where the GLSL files are read from: the run's shader directory when given, else "shaders"
  // beside the executable, so that the program runs from any working directory.
  static std::string ShaderDirectory();
  // The shader files the programs are built from, in the order they are read.
  static constexpr const char* kShaderFiles[4] = {"bone_vert.glsl", "bone_frag.glsl",
                                                  "basic_vert.glsl", "basic_frag.glsl"};
  // Empty when every shader file is a readable regular file in dir; else the first that is
  // not, with the reason ("DIR/bone_vert.glsl: cannot open the file: ...").
  static std::string CheckShaderFiles(const std::string& dir);

  // Scenes of more bodies than this are drawn lean: boxes by their twelve triangles and, by a
  // software rasterizer, without multisampling (the window of a run that starts with such a
  // scene has no samples at all). Smaller scenes, the demo's and the showcase's pictures among
  // them, are drawn as they always were.
  static constexpr size_t kLeanDrawingBodies = 300;

  // First in, first out; a vector keeps its capacity from frame to frame.
  std::vector<Event> debugQueue;
  bool debugDrawOn = true;
  bool doHOMDraw = false;
  // Bodies whose island sleeps are drawn darker ("Set" with "sleepTint").
  bool sleepTint = false;
  static constexpr float kSleepTint[3] = {0.45f, 0.45f, 0.55f};  // times the body's colour
  unsigned boneProgram = 0;
  unsigned basicProgram = 0;
  int renderMode = 2;
  std::unique_ptr<Mesh> markerCube;
  // Draws the scene's objects through occlusion culling while doHOMDraw is set; without it
  // every object is drawn. Called under the scene lock with the camera loaded.
  std::function<void(Graphics&)> occlusionView;
  // Drawn last, over the finished frame and before the screenshot and the swap: the
  // interface's panel. GL state is its own to save and restore.
  std::function<void()> overlay;

  // Check sites: end of frame, skinned buffered drawing, skeleton drawing.
  GlErrorCheck frameErrorCheck;
  GlErrorCheck skinnedErrorCheck;
  GlErrorCheck skeletonErrorCheck;

 private:
  // Reads every parameter the item will use, so that a missing or mistyped one is reported
  // while the event is handled instead of failing later in the frame.
  static void checkDebugItem(const Event& event);
  // The viewport and both projections for System's window size.
  void applyViewSize();
  void drawFloorGrid();
  void drawCurves();
  void drawSkeletonBones(const Skeleton& skeleton, const Matrix& base);
  void setUpTexture(const Mesh& mesh);
  // The 1 x 1 texture of kSleepTint, by which a sleeping body's colours are multiplied.
  unsigned tintTexture();
  void captureScreenshot();
  void writeScreenshot();

  bool headless = false;
  unsigned tintTextureName = 0;
  DebugLineBatch lineBatch;
  int viewWidth = 0;
  int viewHeight = 0;
  // The last captured frame, RGB rows bottom first; kept until written.
  std::vector<unsigned char> screenshotPixels;
  int screenshotWidth = 0;
  int screenshotHeight = 0;
  bool screenshotPending = false;
  bool screenshotWritten = false;  // or its failure reported
};
