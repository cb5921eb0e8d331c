// Building a scene from a scene file: the shipped demo file gives exactly the built-in scene,
// the file's own settings reach the bodies and the events, and physdemo --scene runs it or
// refuses a bad file before anything starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "collision_shapes.h"
#include "demo_dump_reader.h"
#include "demo_fixture.h"
#include "graphics.h"
#include "model_comp.h"
#include "model_files.h"
#include "process_util.h"
#include "rigid_body.h"
#include "scene_file.h"

namespace {

// An inbox has its newest event at the front, so reading it backwards gives the order of sending.
std::vector<Event> oldestFirst(std::deque<Event> events) {
  return std::vector<Event>(events.rbegin(), events.rend());
}

// Puts a space before each number, so it can follow any text or another call. The w component is
// left out.
void put(std::ostream& out, const Vector& v) { out << ' ' << v.x << ' ' << v.y << ' ' << v.z; }

// Everything a built scene holds, with exact numbers, objects by name: two builds are the same
// exactly when their texts are.
std::string snapshot() {
  std::ostringstream out;
  // Hexfloat writes a float's value without rounding. The default six digits would give 0.1 and
  // 0.10000001 the same text and hide a small difference between two builds.
  out << std::hexfloat;
  const ObjectManager& scene = ObjectManager::GetInstance();
  // The sorted map fixes the order of the text, whatever order the scene's own container yields.
  std::map<std::string, const GameObject*> byName;
  for (const auto& [name, obj] : scene.objects) byName[name] = &obj;
  for (const auto& [name, obj] : byName) {
    out << name << " at";
    put(out, obj->position);
    out << " turned " << obj->orientation.s;
    put(out, obj->orientation.v);
    // The component pointers are used without a test, so each object in the scene, the ground
    // included, must have a PhysicsComp, a CollisionComp and a ModelComp.
    const auto* body = obj->GetComponentAs<PhysicsComp>("PhysicsComp");
    out << "\n mass " << body->mass << " inertia";
    for (int i = 0; i < 16; ++i) out << ' ' << body->inertia(i / 4, i % 4);
    out << " moving";
    put(out, body->linearVelocity);
    put(out, body->angularVelocity);
    const auto* shape = obj->GetComponentAs<CollisionComp>("CollisionComp");
    out << "\n shape " << shape->pickable << ' ' << shape->groupMask << ' ' << shape->collideMask
        << ' ' << shape->radius;
    put(out, shape->center);
    for (const Vector& p : shape->hullPoints) put(out, p);
    out << "\n mesh";
    for (const Vertex& v : obj->GetComponentAs<ModelComp>("ModelComp")->mesh.verts)
      for (int i = 0; i < 3; ++i) out << ' ' << v.pos[i];
    out << '\n';
  }
  const Camera& c = scene.camera;
  out << "camera";
  put(out, c.focus);
  out << ' ' << c.yaw << ' ' << c.pitch << ' ' << c.distance << '\n';
  return out.str();
}

// Gives one line per event: sender, target and name, then its parameters. The order of the events
// is kept, so the same events sent in another order give another text.
std::string describe(const std::vector<Event>& events) {
  std::ostringstream out;
  out << std::hexfloat;
  for (const Event& e : events) {
    out << e.sender << " -> " << e.target << ' ' << e.name;
    for (const auto& [key, value] : e.params) {
      out << ' ' << key << '=';
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // The branch is chosen at compile time for the type the variant holds, so v.s is not
            // compiled for a string or a bool.
            if constexpr (std::is_same_v<T, Vector>)
              put(out, v);
            else if constexpr (std::is_same_v<T, Quaternion>)
              out << v.s, put(out, v.v);
            else
              out << v;
          },
          value);
    }
    out << '\n';
  }
  return out.str();
}

std::string sentEvents() {
  EventManager& events = EventManager::GetInstance();
  return describe(oldestFirst(events.GetEvents("CollisionManager"))) +
         describe(oldestFirst(events.GetEvents("Physics")));
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string writeTemp(const std::string& name, const std::string& text) {
  const std::string path = demo_dump::tempPath(testing::TempDir(), name);
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // path goes to a program that reads the file.
  std::ofstream(path) << text;
  return path;
}

const std::string kDemoFile = std::string(SCENES_DIR) + "/demo.json";

}  // namespace

// Builds scenes in the shared ObjectManager, EventManager and GameLogic instances. Two builds
// cannot stand side by side there: a test that compares them keeps the first as text and calls
// SetUp() again before the second.
class SceneBuildTest : public DemoSceneTest {
 protected:
  SceneDescription read(const std::string& text) {
    auto scene = ParseSceneText(text, "test.json");
    // An EXPECT, since an ASSERT cannot stand in a function that returns a value. A refused text
    // is recorded as a failure and the test goes on with a default SceneDescription.
    EXPECT_TRUE(scene) << scene.error().text;
    return std::move(scene).value_or(SceneDescription());
  }
};

TEST_F(SceneBuildTest, DemoFileBuildsExactlyTheBuiltInScene) {
  GameLogic& logic = GameLogic::GetInstance();
  // The camera as Init places it before the built-in scene.
  const SceneCamera demoCamera;
  Camera& camera = ObjectManager::GetInstance().camera;
  // Focus and yaw are set here, pitch and distance stay as SetUp left them. The snapshot compares
  // all four, so the untouched two must also agree with what the file's build gives.
  camera.focus = demoCamera.focus;
  camera.yaw = demoCamera.yaw;
  camera.UpdateView();
  logic.BuildScene();
  const std::string builtIn = snapshot(), builtInEvents = sentEvents();

  SetUp();
  const auto scene = ReadSceneFile(kDemoFile);
  ASSERT_TRUE(scene) << scene.error().text;
  logic.BuildSceneFrom(*scene);
  EXPECT_EQ(snapshot(), builtIn);
  EXPECT_EQ(sentEvents(), builtInEvents);
}

TEST_F(SceneBuildTest, FileSettingsReachTheBodiesAndTheEvents) {
  const float h = std::sqrt(0.5f);
  GameLogic& logic = GameLogic::GetInstance();
  // The settings differ from the defaults, so one lost on the way shows: gravity 0 and -3 against
  // 10, pickable false against true. The tip gives no gravity, to see the default arrive.
  logic.BuildSceneFrom(read(R"({
    "ground": false, "multipleContacts": false,
    "camera": {"focus": [1, 2, 3], "yaw": 0.5, "pitch": -0.25, "distance": 12},
    "objects": [
      {"name": "plank", "shape": "box", "size": [1.5, 0.5, 0.5], "position": [1, 2, 3],
       "orientation": [0.70710678, 0, 0, 0.70710678], "linearVelocity": [4, 5, 6],
       "angularVelocity": [-1, 0, 1], "gravity": 0, "mass": 6, "pickable": false},
      {"name": "ball", "shape": "sphere", "size": [2, 0, 0], "position": [0, 5, 0], "gravity": -3},
      {"name": "tip", "shape": "cone", "size": [1.5, 2, 0], "position": [0, 9, 0]}
    ],
    "joints": [{"objA": "plank", "objB": "ball", "anchorA": [1.5, 0, 0], "anchorB": [0, -2, 0]}],
    "springs": [{"objA": "ball", "objB": "tip", "L": 4, "k": 30}]
  })"));

  ObjectManager& scene = ObjectManager::GetInstance();
  EXPECT_EQ(scene.objects.count("GROUND_PLANE"), 0u);
  ASSERT_EQ(scene.objects.size(), 3u);
  const GameObject& plank = scene.GetObject("plank");
  // The body turns, not its mesh: the quarter turn about z stands the plank upright.
  EXPECT_NEAR(plank.orientation.s, h, 1e-6f);
  EXPECT_NEAR(plank.orientation.v.z, h, 1e-6f);
  // The plank's half height is 0.5 and its half length 1.5: a mesh turned along with the body
  // would reach 1.5 here.
  float meshTop = -1e9f;
  for (const Vertex& v : plank.GetComponentAs<ModelComp>("ModelComp")->mesh.verts)
    meshTop = std::max(meshTop, v.pos[1]);
  EXPECT_NEAR(meshTop, 0.5f, 1e-6f);
  const auto* body = plank.GetComponentAs<PhysicsComp>("PhysicsComp");
  // Twice the shape's mass of 3: twice its inertia, about the body's own axes.
  EXPECT_EQ(body->mass, 6.0f);
  // The full sides are 3, 1 and 1, so a mass of 6 gives 6/12 * (1 + 1) = 1 about x and 6/12 * (9 +
  // 1) = 5 about y and z.
  EXPECT_NEAR(body->inertia(0, 0), 1.0f, 1e-6f);
  EXPECT_NEAR(body->inertia(1, 1), 5.0f, 1e-5f);
  EXPECT_NEAR(body->inertia(2, 2), 5.0f, 1e-5f);
  EXPECT_EQ(body->inertia(3, 3), 1.0f);
  EXPECT_EQ(body->linearVelocity, Vector(4, 5, 6, 0));
  EXPECT_EQ(body->angularVelocity, Vector(-1, 0, 1, 0));
  EXPECT_FALSE(plank.GetComponentAs<CollisionComp>("CollisionComp")->pickable);
  EXPECT_TRUE(scene.GetObject("ball").GetComponentAs<CollisionComp>("CollisionComp")->pickable);

  const Camera& camera = scene.camera;
  EXPECT_EQ(camera.focus, Vector(1, 2, 3, 0));
  EXPECT_EQ(camera.yaw, 0.5f);
  EXPECT_EQ(camera.pitch, -0.25f);
  EXPECT_EQ(camera.distance, 12.0f);

  EventManager& events = EventManager::GetInstance();
  const std::vector<Event> collision = oldestFirst(events.GetEvents("CollisionManager"));
  ASSERT_EQ(collision.size(), 1u);
  EXPECT_FALSE(collision[0].GetParam<bool>("doMultipleContacts"));
  EXPECT_TRUE(collision[0].GetParam<bool>("collisionOn"));

  // Gravity for the two bodies that have it, then the spring, then the joint.
  const std::vector<Event> physics = oldestFirst(events.GetEvents("Physics"));
  // Two gravities, one spring and one joint make 4; the plank's gravity of 0 sends nothing. The
  // indices below rely on the spring going out before the joint, though the file text lists joints
  // first.
  ASSERT_EQ(physics.size(), 4u);
  EXPECT_EQ(physics[0].GetParam<std::string>("obj"), "ball");
  EXPECT_EQ(physics[0].GetParam<float>("g"), -3.0f);
  EXPECT_EQ(physics[1].GetParam<std::string>("obj"), "tip");
  EXPECT_EQ(physics[1].GetParam<float>("g"), 10.0f);
  EXPECT_EQ(physics[2].name, "AddForce");
  EXPECT_EQ(physics[2].GetParam<std::string>("type"), "SpringForce");
  EXPECT_EQ(physics[2].GetParam<std::string>("objA"), "ball");
  EXPECT_EQ(physics[2].GetParam<std::string>("objB"), "tip");
  EXPECT_EQ(physics[2].GetParam<float>("L"), 4.0f);
  EXPECT_EQ(physics[2].GetParam<float>("k"), 30.0f);
  EXPECT_EQ(physics[3].name, "AddConstraint");
  EXPECT_EQ(physics[3].GetParam<std::string>("type"), "BallJointConstraint");
  EXPECT_EQ(physics[3].GetParam<std::string>("objA"), "plank");
  EXPECT_EQ(physics[3].GetParam<std::string>("objB"), "ball");
  EXPECT_EQ(physics[3].GetParam<Vector>("anchorA"), Vector(1.5f, 0, 0, 0));
  EXPECT_EQ(physics[3].GetParam<Vector>("anchorB"), Vector(0, -2, 0, 0));

  // Each frame draws the joint's two arms from the bodies as they are turned now.
  drainInbox("Graphics");
  // The inbox is emptied first, so that what it holds afterwards comes from this one Update: a
  // line for each arm of the single joint.
  logic.Update();
  const std::vector<Event> lines = oldestFirst(events.GetEvents("Graphics"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].GetParam<Vector>("pointA"), Vector(1, 2, 3, 0));
  // The anchor (1.5, 0, 0) turned a quarter about z is (0, 1.5, 0), which from (1, 2, 3) ends at
  // (1, 3.5, 3). Unturned it would end at (2.5, 2, 3).
  const Vector armEnd = lines[0].GetParam<Vector>("pointB");
  EXPECT_NEAR(armEnd.x, 1, 1e-5f);
  EXPECT_NEAR(armEnd.y, 3.5f, 1e-5f);
  EXPECT_EQ(lines[0].GetParam<Vector>("color"), Vector(0.1f, 0.1f, 1, 1));
  EXPECT_EQ(lines[1].GetParam<Vector>("pointB"), Vector(0, 3, 0, 0));
  EXPECT_EQ(lines[1].GetParam<Vector>("color"), Vector(1, 0.1f, 0.1f, 1));
}

class SceneRunTest : public ::testing::Test {};

TEST_F(SceneRunTest, DemoFileGivesTheBuiltInDump) {
  using demo_dump::runDemo;
  const std::string dir = testing::TempDir();
  const std::string a = demo_dump::tempPath(dir, "builtin.jsonl");
  const std::string b = demo_dump::tempPath(dir, "fromfile.jsonl");
  const std::string scene = " --scene " + kDemoFile;
  // A few frames, before the first contact, and the whole 300.
  for (const char* frames : {"--frames 4", "--frames 300"}) {
    SCOPED_TRACE(frames);
    ASSERT_EQ(runDemo(frames, a), 0) << readText(a + ".log");
    ASSERT_EQ(runDemo(frames + scene, b), 0) << readText(b + ".log");
    const std::string builtIn = readText(a);
    // One line for each of the demo's six objects and one for the ground, at 4 frames and at 300
    // alike. The count also keeps two empty dumps from passing as equal.
    EXPECT_EQ(std::count(builtIn.begin(), builtIn.end(), '\n'), 7);
    EXPECT_EQ(readText(b), builtIn);
  }
}

TEST_F(SceneRunTest, CustomSceneRunsAsWritten) {
  // No ground and no gravity: a turned box drifts at its speed, two balls on a stretched
  // spring close in on each other symmetrically.
  const std::string file = writeTemp("custom.json", R"({"ground": false, "objects": [
      {"name": "drifter", "shape": "box", "size": [0.5, 0.5, 0.5], "position": [0, 0, 20],
       "orientation": [0, 1, 0, 0], "linearVelocity": [1, 0, 0], "gravity": 0},
      {"name": "left", "shape": "sphere", "size": [0.5, 0, 0], "position": [-3, 0, 0], "gravity": 0},
      {"name": "right", "shape": "sphere", "size": [0.5, 0, 0], "position": [3, 0, 0], "gravity": 0}],
    "springs": [{"objA": "left", "objB": "right", "L": 2, "k": 0.1}]})");
  const std::string dump = demo_dump::tempPath(testing::TempDir(), "custom.jsonl");
  ASSERT_EQ(demo_dump::runDemo("--frames 60 --scene " + file, dump), 0) << readText(dump + ".log");
  const auto objects = demo_dump::readDump(dump);
  ASSERT_EQ(objects.size(), 3u);
  const demo_dump::DumpedObject& drifter = objects.at("drifter");
  // Speed 1 over 60 frames moves the box by 1, as 60 frames are one second.
  EXPECT_NEAR(drifter.position.x, 1.0f, 1e-4f);
  EXPECT_EQ(drifter.position.z, 20.0f);
  EXPECT_EQ(drifter.orientation, Quaternion(0, Vector(1, 0, 0, 0)));
  // The centres start 6 apart on a spring of rest length 2, so it is stretched by 4 and pulls both
  // inwards. Equal balls must mirror each other about x = 0.
  const float left = objects.at("left").position.x, right = objects.at("right").position.x;
  EXPECT_GT(left, -3.0f);
  EXPECT_NEAR(left, -right, 1e-5f);
  EXPECT_GT(objects.at("left").linearVelocity.x, 0.0f);
}

TEST_F(SceneRunTest, BadSceneFileEndsWithOneLineAndStatusOneBeforeAnyModuleStarts) {
  const std::string bad = writeTemp("bad.json", "{\"objects\": [\n  {\"name\": \"a\",}\n]}");
  const struct {
    std::string path;
    std::string line;
  } cases[] = {
      {bad, "physdemo: " + bad + ": line 2, column 16: malformed JSON: ..."},
      {"/no/such/scene.json",
       "physdemo: /no/such/scene.json: cannot open the file: No such file or directory"},
      {testing::TempDir(),
       "physdemo: " + testing::TempDir() + ": cannot read the file: it is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ProcessResult run =
        RunProcess(std::string(PHYSDEMO_PATH) + " --headless --frames 5 --scene " + c.path);
    EXPECT_EQ(run.status, 1);
    // Nothing else: not even the start-up log lines of the first module.
    const std::vector<std::string> lines = run.Lines();
    ASSERT_EQ(lines.size(), 1u) << run.output;
    const std::string& line = lines[0];
    // A rfind held to position 0 is a starts-with test. The three dots are cut off first, as they
    // stand for the rest of the parser's words.
    if (c.line.ends_with("..."))
      EXPECT_EQ(line.rfind(c.line.substr(0, c.line.size() - 3), 0), 0u) << line;
    else
      EXPECT_EQ(line, c.line);
  }
  // A scene file chooses the scene: no second choice beside it.
  EXPECT_EQ(RunProcess(std::string(PHYSDEMO_PATH) + " --boxes 3 --scene " + kDemoFile).status, 2);
}

// Scenes of many bodies draw each box by its twelve triangles (a software rasterizer sets up
// every one), while its hull is still the subdivided box's: the simulation does not change.
TEST_F(SceneBuildTest, LargeScenesDrawBoxesLeanWithTheSameHulls) {
  GameLogic& logic = GameLogic::GetInstance();
  std::map<bool, std::string> hulls;
  // A scene of exactly the limit is still drawn in full; one body more turns lean drawing on.
  for (const long count :
       {long(Graphics::kLeanDrawingBodies), long(Graphics::kLeanDrawingBodies) + 1}) {
    SetUp();
    logic.SetBuiltInScene(GameLogic::BuiltInScene::kTowers, count);
    logic.Reset();
    const bool lean = count > long(Graphics::kLeanDrawingBodies);
    const GameObject& box = ObjectManager::GetInstance().GetObject("box7");
    const Mesh& drawn = box.GetComponentAs<ModelComp>("ModelComp")->mesh;
    // Two triangles on each of six faces make 12. With each face cut into four squares it is 6 * 4
    // * 2 = 48.
    EXPECT_EQ(drawn.tris.size(), lean ? 12u : 48u) << count << " boxes";
    std::ostringstream hull;
    hull << std::hexfloat;
    for (const Vector& p : box.GetComponentAs<CollisionComp>("CollisionComp")->hullPoints)
      put(hull, p);
    hulls[lean] = hull.str();
    // The same box either way.
    const MeshBounds bounds = FindMeshBounds(drawn);
    EXPECT_EQ(bounds.lo, Vector(-0.5f, -0.5f, -0.5f, 0));
    EXPECT_EQ(bounds.hi, Vector(0.5f, 0.5f, 0.5f, 0));
  }
  EXPECT_EQ(hulls[true], hulls[false]);
  // Two empty hulls would also be equal.
  EXPECT_FALSE(hulls[true].empty());
  // GameLogic outlives the test, so the choice is undone here. The checks above are EXPECTs, which
  // do not return early and skip this.
  logic.SetBuiltInScene(GameLogic::BuiltInScene::kNone);
}
