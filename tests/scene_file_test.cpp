// The scene-file reader: a full file, the defaults, the shipped demo scene, and a table of
// refused inputs, each with the one line it must give.
#include "scene_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace {

// The scene, or nothing with the report in error.
std::optional<SceneDescription> parse(const std::string& text, std::string& error) {
  // The name f.json opens the messages expected from this helper. On success error is emptied, so
  // a text left from an earlier call cannot be taken for this one's. The text is copied out before
  // the move, after which scene must not be read again.
  auto scene = ParseSceneText(text, "f.json");
  error = scene ? std::string() : scene.error().text;
  return std::move(scene).optional();
}

// An object with only the required fields, to which a case adds one.
std::string objectWith(const std::string& extra) {
  // The extra text goes in straight after the last field, so it must bring its own leading comma:
  // one that adds a mass starts with a comma, then "mass": 0. An empty string leaves the plain
  // object.
  return R"({"objects": [{"name": "a", "shape": "box", "size": [1, 1, 1], "position": [0, 0, 0])" +
         extra + "}]}";
}

// One member without the outer braces, to be wrapped by twoBoxesWith. The half sizes are 1, so the
// boxes reach from -1 to 1 and from 2 to 4 along x, and the mass of each is its volume, 2 * 2 * 2
// = 8, the number behind the limit of 8000 expected for a spring.
const char* kTwoBoxes =
    R"("objects": [{"name": "a", "shape": "box", "size": [1, 1, 1], "position": [0, 0, 0]},
                   {"name": "b", "shape": "box", "size": [1, 1, 1], "position": [3, 0, 0]}])";

// Here the comma is added, unlike in objectWith: rest is one or more top-level members, such as a
// list of joints or springs. It must not be empty, or the text would end in a trailing comma,
// which is not JSON.
std::string twoBoxesWith(const std::string& rest) {
  return std::string("{") + kTwoBoxes + ", " + rest + "}";
}

}  // namespace

// Ground, solver, sleeping and the camera get values other than their defaults, so one that is
// read but not stored fails here. Numbers such as 0.75 and -0.25 have an exact float form, so the
// comparisons need no tolerance.
TEST(SceneFile, ReadsEveryField) {
  // The ball has static true beside kinematic false: the two keys may stand together as long as
  // they are not both true. Its size starts with a 0, which a sphere allows, as its radius is the
  // length of size, here 2.
  const std::string text = R"({
    "ground": false, "multipleContacts": false, "solver": "stable", "sleeping": false,
    "camera": {"focus": [1, 2, 3], "yaw": 0.5, "pitch": -0.25, "distance": 12},
    "objects": [
      {"name": "c1", "shape": "box", "size": [0.5, 0.25, 2], "position": [1, 2, 3],
       "orientation": [0, 0, 2, 0], "linearVelocity": [4, 5, 6], "angularVelocity": [-1, 0, 1],
       "gravity": 0, "mass": 7.5, "pickable": false, "friction": 0.75},
      {"name": "ball", "shape": "sphere", "size": [0, 2, 0], "position": [0, 5, 0],
       "static": true, "kinematic": false},
      {"name": "tip", "shape": "cone", "size": [1.5, 2, 0], "position": [0, 9, 0], "gravity": -3,
       "kinematic": true}
    ],
    "joints": [{"objA": "c1", "objB": "ball", "anchorA": [1, 0, 0], "anchorB": [0, -2, 0]}],
    "springs": [{"objA": "ball", "objB": "tip", "L": 4, "k": 30}]
  })";
  std::string error;
  const auto scene = parse(text, error);
  ASSERT_TRUE(scene) << error;
  EXPECT_FALSE(scene->ground);
  EXPECT_FALSE(scene->multipleContacts);
  EXPECT_EQ(scene->solver, "stable");
  EXPECT_FALSE(scene->sleeping);
  EXPECT_EQ(scene->camera.focus, Vector(1, 2, 3, 0));
  EXPECT_EQ(scene->camera.yaw, 0.5f);
  EXPECT_EQ(scene->camera.pitch, -0.25f);
  EXPECT_EQ(scene->camera.distance, 12.0f);

  // Stops the test on a wrong count, since the indices below would run past the end. The list
  // keeps the file's order, so objects[0] is c1.
  ASSERT_EQ(scene->objects.size(), 3u);
  const SceneObject& c1 = scene->objects[0];
  EXPECT_EQ(c1.name, "c1");
  EXPECT_EQ(c1.shape, SceneShape::kBox);
  EXPECT_EQ(c1.size, Vector(0.5f, 0.25f, 2, 0));
  EXPECT_EQ(c1.position, Vector(1, 2, 3, 0));
  // The file gives s first, then x, y and z. The length of (0, 0, 2, 0) is 2, so it is divided
  // down to (0, 0, 1, 0), a half turn about y.
  EXPECT_EQ(c1.orientation, Quaternion(0, Vector(0, 1, 0, 0)));  // normalised
  EXPECT_EQ(c1.linearVelocity, Vector(4, 5, 6, 0));
  EXPECT_EQ(c1.angularVelocity, Vector(-1, 0, 1, 0));
  EXPECT_EQ(c1.gravity, 0.0f);
  EXPECT_EQ(c1.mass, 7.5f);
  EXPECT_FALSE(c1.pickable);
  EXPECT_EQ(c1.friction, 0.75f);
  // Two booleans in the file become one value: with neither set the body is dynamic, otherwise the
  // one that is true decides.
  EXPECT_EQ(c1.motion, SceneMotion::kDynamic);
  EXPECT_EQ(scene->objects[1].motion, SceneMotion::kStatic);
  EXPECT_EQ(scene->objects[2].motion, SceneMotion::kKinematic);
  EXPECT_EQ(scene->objects[1].shape, SceneShape::kSphere);
  EXPECT_EQ(scene->objects[2].shape, SceneShape::kCone);
  EXPECT_EQ(scene->objects[2].gravity, -3.0f);

  ASSERT_EQ(scene->joints.size(), 1u);
  EXPECT_EQ(scene->joints[0].objA, "c1");
  EXPECT_EQ(scene->joints[0].objB, "ball");
  EXPECT_EQ(scene->joints[0].anchorA, Vector(1, 0, 0, 0));
  EXPECT_EQ(scene->joints[0].anchorB, Vector(0, -2, 0, 0));
  ASSERT_EQ(scene->springs.size(), 1u);
  EXPECT_EQ(scene->springs[0].objA, "ball");
  EXPECT_EQ(scene->springs[0].objB, "tip");
  EXPECT_EQ(scene->springs[0].restLength, 4.0f);
  EXPECT_EQ(scene->springs[0].stiffness, 30.0f);
}

TEST(SceneFile, LeftOutFieldsTakeTheDemosValues) {
  std::string error;
  // No field of the top level is required, so an empty object is a whole scene: the ground, the
  // default camera and no bodies.
  const auto empty = parse("{}", error);
  ASSERT_TRUE(empty) << error;
  EXPECT_TRUE(empty->ground);
  EXPECT_TRUE(empty->multipleContacts);
  EXPECT_EQ(empty->solver, "");
  EXPECT_TRUE(empty->sleeping);
  EXPECT_EQ(empty->camera.focus, Vector(5.3574f, 2.1208f, 1.2421f, 0));
  EXPECT_EQ(empty->camera.yaw, 1.4625f);
  EXPECT_EQ(empty->camera.pitch, 0.0f);
  EXPECT_EQ(empty->camera.distance, 0.0f);
  EXPECT_TRUE(empty->objects.empty() && empty->joints.empty() && empty->springs.empty());

  // Name, shape, size and position are the four fields an object must have; what is checked below
  // is filled in by the reader.
  const auto one = parse(objectWith(""), error);
  ASSERT_TRUE(one) << error;
  const SceneObject& o = one->objects.at(0);
  EXPECT_EQ(o.orientation, Quaternion());
  EXPECT_EQ(o.linearVelocity, Vector());
  EXPECT_EQ(o.angularVelocity, Vector());
  EXPECT_EQ(o.gravity, 10.0f);
  // Mass is left unset rather than given a number, so that a mass the file gives can be told from
  // the shape's own. The shape's own mass still has a limit: the reader refuses one above 1e+06
  // and asks for a mass.
  EXPECT_FALSE(o.mass);
  EXPECT_TRUE(o.pickable);
  EXPECT_EQ(o.friction, kDefaultFriction);
  EXPECT_EQ(o.motion, SceneMotion::kDynamic);
}

TEST(SceneFile, ShippedDemoSceneReads) {
  // Guards the shipped file itself: an edit that breaks a rule of the reader, or changes the
  // number of objects or joints, fails here. The ground is a flag and not an entry, so it is not
  // among the six objects.
  const auto scene = ReadSceneFile(std::string(SCENES_DIR) + "/demo.json");
  ASSERT_TRUE(scene) << scene.error().text;
  EXPECT_TRUE(scene->ground);
  EXPECT_EQ(scene->objects.size(), 6u);
  EXPECT_EQ(scene->joints.size(), 2u);
  EXPECT_TRUE(scene->springs.empty());
}

TEST(SceneFile, UnreadableFilesAreOneLineNamingThem) {
  // There is no place inside the file to name, so the text is the file, a colon and the rule. The
  // words after the second colon are the system's own for a file that does not exist.
  const auto missing = ReadSceneFile("/no/such/scene.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text,
            "/no/such/scene.json: cannot open the file: No such file or directory");
  EXPECT_EQ(missing.error().file, "/no/such/scene.json");
  EXPECT_EQ(missing.error().rule, "cannot open the file: No such file or directory");
  const std::string dir = testing::TempDir();
  // On Linux a directory can be opened for reading and fails at the first read, so it needs a
  // report of its own; otherwise it could look like an empty file.
  const auto directory = ReadSceneFile(dir);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().text, dir + ": cannot read the file: it is a directory");
}

// Beside the printed line, the error says apart which file, where in it and what rule broke.
TEST(SceneFile, ErrorsCarryTheFilePlaceAndRuleApart) {
  struct Case {
    std::string text, place, rule;
  };
  // The three kinds of place: a path to the field, a line and column for broken syntax, and an
  // empty string when the whole document is refused. In the second case the parser stops at the
  // brace in column 16: after two spaces the key runs from 3 to 10, the colon is at 11 and tru
  // fills 13 to 15.
  const Case cases[] = {
      {R"({"objects": [{"name": 3, "shape": "box"}]})", "objects[0].name", "expected a string"},
      {"{\n  \"ground\": tru}", "line 2, column 16",
       "malformed JSON: syntax error while parsing value - invalid literal; last read: "
       "'\"ground\": tru}'"},
      {"[]", "", "expected a JSON object at the top"},
  };
  for (const Case& c : cases) {
    const auto scene = ParseSceneText(c.text, "g.json");
    ASSERT_FALSE(scene) << c.text;
    const ReadError& e = scene.error();
    EXPECT_EQ(e.file, "g.json");
    EXPECT_EQ(e.place, c.place) << c.text;
    EXPECT_EQ(e.rule, c.rule) << c.text;
    // The printed line must be the three parts joined by a colon and a space. Without a place its
    // separator goes too, as in "g.json: expected a JSON object at the top".
    EXPECT_EQ(e.text, "g.json: " + (c.place.empty() ? "" : c.place + ": ") + c.rule);
  }
}

TEST(SceneFile, RefusesBadInputsWithOneLineNamingTheFieldOrLine) {
  // Some texts break several rules, and the expected line shows which is met first. An object with
  // the name 3 and a shape also lacks size and position, but the name is reported. A mass of -2
  // fails as not above 0, while 1e-4 passes that test and fails the range from 0.001. A size of -1
  // fails as below 0, a 0 by the needs of the shape, and 0.005 by the range from 0.01.
  struct Case {
    std::string text;
    std::string error;  // the whole line, or its beginning when it ends in "..."
  };
  // Twenty arrays inside the outer object make 21 levels against a limit of 16. The brackets are
  // balanced, so the text is well-formed JSON and the depth alone refuses it, before any field is
  // looked at.
  const std::string deep = "{\"objects\": " + std::string(20, '[') + std::string(20, ']') + "}";
  // Where some numbers come from. The unfinished text that ends after the objects bracket has 13
  // characters, so its end is column 14. Half sizes of 60 give a mass of 120 * 120 * 120 =
  // 1.728e+06. A velocity of 6000 on three axes is a speed of about 10392, though no axis alone
  // passes 10000. A spring between boxes of mass 8 may have k up to 1000 * 8 = 8000. The parser
  // refuses 1e400, which does not fit a double; 1e39 fits a double but not a float and is refused
  // by field.
  const Case cases[] = {
      // Malformed JSON: the parser's line and column.
      {"", "f.json: line 1, column 1: malformed JSON: ..."},
      {"{\"ground\": true,\n \"objects\": [\n  {\"name\": \"a\" \"shape\": \"box\"}\n]}",
       "f.json: line 3, column 22: malformed JSON: syntax error while parsing object..."},
      {"{\"objects\": [", "f.json: line 1, column 14: malformed JSON: ..."},
      {"{\"name\": \"\xff\"}", "f.json: line 1, column 11: malformed JSON: ..."},
      {R"({"camera": {"yaw": 1e400}})", "f.json: malformed JSON: number overflow..."},
      {R"({"ground": true, "ground": false})",
       "f.json: field \"ground\" appears twice in one JSON object"},
      {deep, "f.json: nested deeper than 16 levels"},
      // The top level and its lists.
      {"[]", "f.json: expected a JSON object at the top"},
      {R"({"solver": "fast"})", "f.json: solver: unknown solver \"fast\" (stable or default)"},
      {R"({"solver": true})", "f.json: solver: expected a string"},
      {R"({"solvers": "stable"})", "f.json: solvers: unknown field"},
      {R"({"ground": 1})", "f.json: ground: expected true or false"},
      {R"({"multipleContacts": "yes"})", "f.json: multipleContacts: expected true or false"},
      {R"({"sleeping": 0})", "f.json: sleeping: expected true or false"},
      {R"({"objects": {}})", "f.json: objects: expected an array"},
      {R"({"objects": [1]})", "f.json: objects[0]: expected a JSON object"},
      // Objects.
      {R"({"objects": [{"shape": "box", "size": [1, 1, 1], "position": [0, 0, 0]}]})",
       "f.json: objects[0].name: missing"},
      {R"({"objects": [{"name": 3, "shape": "box"}]})",
       "f.json: objects[0].name: expected a string"},
      {R"({"objects": [{"name": "", "shape": "box"}]})",
       "f.json: objects[0].name: expected a name, not the empty string"},
      {R"({"objects": [{"name": "a", "shape": "box", "size": [1, 1, 1], "position": [0, 0, 0]},
                       {"name": "a", "shape": "cone", "size": [1, 1, 0], "position": [5, 0, 0]}]})",
       "f.json: objects[1].name: duplicate name \"a\" (also objects[0])"},
      {R"({"objects": [{"name": "GROUND_PLANE", "shape": "box", "size": [1, 1, 1], "position": [0, 0, 0]}]})",
       "f.json: objects[0].name: duplicate name \"GROUND_PLANE\" (also the ground)"},
      {R"({"objects": [{"name": "a", "shape": "cube", "size": [1, 1, 1], "position": [0, 0, 0]}]})",
       "f.json: objects[0].shape: unknown shape \"cube\" (box, sphere or cone)"},
      {R"({"objects": [{"name": "a", "size": [1, 1, 1], "position": [0, 0, 0]}]})",
       "f.json: objects[0].shape: missing"},
      {objectWith(R"(, "colour": [1, 0, 0])"), "f.json: objects[0].colour: unknown field"},
      {R"({"objects": [{"name": "a", "shape": "box", "size": [1, 1], "position": [0, 0, 0]}]})",
       "f.json: objects[0].size: expected an array of 3 numbers"},
      {R"({"objects": [{"name": "a", "shape": "box", "size": [1, -1, 1], "position": [0, 0, 0]}]})",
       "f.json: objects[0].size[1]: expected a number of at least 0"},
      {R"({"objects": [{"name": "a", "shape": "box", "size": [1, 1, 1e39], "position": [0, 0, 0]}]})",
       "f.json: objects[0].size[2]: expected a finite number"},
      {R"({"objects": [{"name": "a", "shape": "box", "size": [1, "1", 1], "position": [0, 0, 0]}]})",
       "f.json: objects[0].size[1]: expected a number"},
      {R"({"objects": [{"name": "a", "shape": "box", "size": [1, 0, 1], "position": [0, 0, 0]}]})",
       "f.json: objects[0].size: a box needs three half sizes above 0"},
      {R"({"objects": [{"name": "a", "shape": "cone", "size": [1, 0, 0], "position": [0, 0, 0]}]})",
       "f.json: objects[0].size: a cone needs a radius and a half height above 0"},
      {R"({"objects": [{"name": "a", "shape": "sphere", "size": [0, 0, 0], "position": [0, 0, 0]}]})",
       "f.json: objects[0].size: a sphere needs a radius above 0"},
      {R"({"objects": [{"name": "a", "shape": "box", "size": [1, 1, 1]}]})",
       "f.json: objects[0].position: missing"},
      {objectWith(R"(, "orientation": [0, 0, 0, 0])"),
       "f.json: objects[0].orientation: expected a rotation, not a zero quaternion"},
      {objectWith(R"(, "orientation": [1, 0, 0])"),
       "f.json: objects[0].orientation: expected an array of 4 numbers"},
      {objectWith(R"(, "linearVelocity": [0, null, 0])"),
       "f.json: objects[0].linearVelocity[1]: expected a number"},
      {objectWith(R"(, "gravity": true)"), "f.json: objects[0].gravity: expected a number"},
      {objectWith(R"(, "mass": 0)"), "f.json: objects[0].mass: expected a number above 0"},
      {objectWith(R"(, "mass": -2)"), "f.json: objects[0].mass: expected a number above 0"},
      {objectWith(R"(, "pickable": "no")"), "f.json: objects[0].pickable: expected true or false"},
      {objectWith(R"(, "static": 1)"), "f.json: objects[0].static: expected true or false"},
      {objectWith(R"(, "friction": -0.1)"),
       "f.json: objects[0].friction: expected a number of at least 0"},
      {objectWith(R"(, "friction": 10.5)"),
       "f.json: objects[0].friction: expected a number from 0 to 10"},
      {objectWith(R"(, "friction": "high")"), "f.json: objects[0].friction: expected a number"},
      {objectWith(R"(, "static": true, "kinematic": true)"),
       "f.json: objects[0].kinematic: a body cannot be static and kinematic"},
      // What the solvers cannot carry: bodies too small to rest on the slab or too large for
      // it, too heavy for a contact to hold, speeds and pulls beyond what a step resolves.
      {R"({"objects": [{"name": "a", "shape": "box", "size": [0.005, 1, 1], "position": [0, 0, 0]}]})",
       "f.json: objects[0].size[0]: expected a number from 0.01 to 100"},
      {R"({"objects": [{"name": "a", "shape": "box", "size": [1e13, 1, 1], "position": [0, 0, 0], "mass": 1}]})",
       "f.json: objects[0].size[0]: expected a number from 0.01 to 100"},
      {R"({"objects": [{"name": "a", "shape": "cone", "size": [1, 500, 0], "position": [0, 0, 0]}]})",
       "f.json: objects[0].size[1]: expected a number from 0.01 to 100"},
      {R"({"objects": [{"name": "a", "shape": "sphere", "size": [0, 0, 200], "position": [0, 0, 0]}]})",
       "f.json: objects[0].size: a sphere's radius (the length of size) from 0.01 to 100"},
      {R"({"objects": [{"name": "a", "shape": "box", "size": [60, 60, 60], "position": [0, 0, 0]}]})",
       "f.json: objects[0].mass: the shape's own mass 1.728e+06 is above 1e+06: give a mass"},
      {objectWith(R"(, "mass": 1e38)"),
       "f.json: objects[0].mass: expected a number from 0.001 to 1e+06"},
      {objectWith(R"(, "mass": 1.2e7)"),
       "f.json: objects[0].mass: expected a number from 0.001 to 1e+06"},
      {objectWith(R"(, "mass": 1e-4)"),
       "f.json: objects[0].mass: expected a number from 0.001 to 1e+06"},
      {objectWith(R"(, "linearVelocity": [3e38, 0, 0])"),
       "f.json: objects[0].linearVelocity: a speed above 10000"},
      {objectWith(R"(, "linearVelocity": [6000, 6000, 6000])"),
       "f.json: objects[0].linearVelocity: a speed above 10000"},
      {objectWith(R"(, "angularVelocity": [0, 1e30, 0])"),
       "f.json: objects[0].angularVelocity: a spin above 1000"},
      {objectWith(R"(, "gravity": -1000)"),
       "f.json: objects[0].gravity: expected a number from -50 to 50"},
      {R"({"objects": [{"name": "a", "shape": "box", "size": [1, 1, 1], "position": [0, 2e5, 0]}]})",
       "f.json: objects[0].position[1]: expected a number from -100000 to 100000"},
      {twoBoxesWith(
           R"("joints": [{"objA": "a", "objB": "b", "anchorA": [0, 0, 0], "anchorB": [0, 0, 1e4]}])"),
       "f.json: joints[0].anchorB[2]: expected a number from -1000 to 1000"},
      {twoBoxesWith(R"("springs": [{"objA": "a", "objB": "b", "L": 1, "k": 1e38}])"),
       "f.json: springs[0].k: expected a number from 0 to 8000 (1000 times the lighter end's "
       "mass)"},
      {twoBoxesWith(R"("springs": [{"objA": "a", "objB": "b", "L": 1e5, "k": 1}])"),
       "f.json: springs[0].L: expected a number from 0 to 10000"},
      // Joints and springs.
      {twoBoxesWith(
           R"("joints": [{"objA": "a", "objB": "zz", "anchorA": [0, 0, 0], "anchorB": [0, 0, 0]}])"),
       "f.json: joints[0].objB: no object named \"zz\""},
      {twoBoxesWith(
           R"("joints": [{"objA": "a", "objB": "a", "anchorA": [0, 0, 0], "anchorB": [0, 0, 0]}])"),
       "f.json: joints[0].objB: the same object as objA"},
      {twoBoxesWith(R"("joints": [{"objA": "a", "objB": "b", "anchorA": [0, 0, 0]}])"),
       "f.json: joints[0].anchorB: missing"},
      {twoBoxesWith(
           R"("joints": [{"objA": "a", "objB": "b", "anchorA": [0, 0, 0], "anchorB": [0, 0, 0], "limit": 1}])"),
       "f.json: joints[0].limit: unknown field"},
      {twoBoxesWith(R"("springs": [{"objA": "ghost", "objB": "b", "L": 1, "k": 2}])"),
       "f.json: springs[0].objA: no object named \"ghost\""},
      {twoBoxesWith(R"("springs": [{"objA": "a", "objB": "b", "L": -1, "k": 2}])"),
       "f.json: springs[0].L: expected a number of at least 0"},
      {twoBoxesWith(R"("springs": [{"objA": "a", "objB": "b", "L": 1}])"),
       "f.json: springs[0].k: missing"},
      // The camera.
      {R"({"camera": [0, 0, 0]})", "f.json: camera: expected a JSON object"},
      {R"({"camera": {"zoom": 2}})", "f.json: camera.zoom: unknown field"},
      {R"({"camera": {"distance": -1}})",
       "f.json: camera.distance: expected a number of at least 0"},
      // A control character in a name stays out of the one line.
      {"{\"objects\": [{\"name\": \"x\\ny\", \"shape\": \"box\", \"size\": [1, 1, 1], "
       "\"position\": [0, 0, 0]}, {\"name\": \"x\\ny\", \"shape\": \"box\", "
       "\"size\": [1, 1, 1], \"position\": [0, 0, 0]}]}",
       "f.json: objects[1].name: duplicate name \"x?y\" (also objects[0])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(parse(c.text, error));
    // A JSON escape can put a newline into a name, and the report quotes the name. In the last row
    // the name is x, newline, y, and it must come out as x?y, or one error would take two lines.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // Three dots at the end ask for a match of the beginning alone, for messages whose tail is the
    // parser's own wording. An input that is wrongly accepted fails here as well, as error is then
    // empty.
    if (c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "...") == 0)
      EXPECT_EQ(error.rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << error;
    else
      EXPECT_EQ(error, c.error);
  }
}
