// Reading a JSON scene file into a SceneDescription: the JSON is parsed by nlohmann-json, then
// every field is checked against the format before a description is returned.
#include "scene_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <utility>

#include "collision_shapes.h"
#include "file_io.h"
#include "hull_mass.h"
#include "model_load.h"
#include "stable_solver.h"

namespace {

using Json = nlohmann::json;

// Scene files nest four deep; a limit keeps hostile inputs from costing deep recursion.
constexpr int kMaxDepth = 16;

// Raised inside the reader; caught at its boundary, where it becomes the result's error.
struct SceneError {
  ReadError error;
};

// The report "FILE: PLACE: RULE", or "FILE: RULE" for the file as a whole.
SceneError sceneError(const std::string& file, const std::string& place, const std::string& rule) {
  // The parts are kept apart as well as joined. An empty place drops its colon too: "a.json: hz:
  // RULE" becomes "a.json: RULE".
  return SceneError{{file, place, rule, file + ": " + (place.empty() ? "" : place + ": ") + rule}};
}

// Control characters (a newline in a name or in the parser's excerpt) would break the one line.
std::string oneLine(std::string text) {
  // The cast keeps UTF-8 bytes from 0x80 up out of the test; as a negative char they would be
  // turned into '?'.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// Turns a parsed document into a description. A broken rule ends in fail, which throws, so a
// reading method that returns has left a valid value behind. An optional field that is left out
// does not touch its output, which keeps the default from the description's own initializers.
class SceneReader {
 public:
  explicit SceneReader(const std::string& fileName) : file(fileName) {}

  // The order matters: "ground" is read before the names are collected, objects before the joints
  // and springs that name them, and the limits come last because a spring's limit needs the masses
  // of both its ends.
  SceneDescription read(const Json& root) {
    if (!root.is_object()) fail("", "expected a JSON object at the top");
    checkFields(root, "",
                {"description", "ground", "multipleContacts", "solver", "sleeping", "sweeps", "hz",
                 "substeps", "camera", "objects", "joints", "springs"});
    SceneDescription scene;
    if (const Json* text = member(root, "description")) {
      if (!text->is_string()) fail("description", "expected a string");
      scene.description = text->get<std::string>();
    }
    readWholeNumber(root, "hz", 30, 240, scene.hz);
    readWholeNumber(root, "substeps", 1, 8, scene.substeps);
    readWholeNumber(root, "sweeps", 1, StableSolver::kMaxSweeps, scene.sweeps);
    readBool(root, "ground", "", scene.ground);
    readBool(root, "multipleContacts", "", scene.multipleContacts);
    readBool(root, "sleeping", "", scene.sleeping);
    if (const Json* solver = member(root, "solver")) {
      if (!solver->is_string()) fail("solver", "expected a string");
      scene.solver = solver->get<std::string>();
      // An explicit empty string is refused here, so an empty solver in the result can only mean
      // that the scene chose none.
      if (scene.solver != "stable" && scene.solver != "default")
        fail("solver", "unknown solver " + inQuotes(scene.solver) + " (stable or default)");
    }
    if (const Json* camera = member(root, "camera")) readCamera(*camera, scene.camera);

    // Name -> where it was first given, for duplicates and for joints and springs.
    std::map<std::string, std::string> names;
    // With the ground on, no object may take its name and joints may refer to it. With it off, the
    // name is free, and naming it without such an object is an error.
    if (scene.ground) names.emplace("GROUND_PLANE", "the ground");
    forEachElement(root, "objects", [&](const Json& item, const std::string& at) {
      SceneObject o = readObject(item, at);
      // An insertion that fails leaves the first entry in place, so seen->second is where the name
      // was first used: a second "a" at objects[3] is reported as also at objects[0].
      const auto [seen, fresh] = names.emplace(o.name, at);
      if (!fresh)
        fail(at + ".name", "duplicate name " + inQuotes(o.name) + " (also " + seen->second + ")");
      scene.objects.push_back(std::move(o));
    });
    forEachElement(root, "joints", [&](const Json& item, const std::string& at) {
      checkFields(item, at, {"objA", "objB", "anchorA", "anchorB"});
      SceneJoint j;
      // The return value is objA; objB comes back through the last argument.
      j.objA = readPair(item, at, names, j.objB);
      readVector(item, "anchorA", at, true, false, j.anchorA);
      readVector(item, "anchorB", at, true, false, j.anchorB);
      scene.joints.push_back(std::move(j));
    });
    forEachElement(root, "springs", [&](const Json& item, const std::string& at) {
      checkFields(item, at, {"objA", "objB", "L", "k"});
      SceneSpring s;
      s.objA = readPair(item, at, names, s.objB);
      readNumber(item, "L", at, true, kAtLeastZero, s.restLength);
      readNumber(item, "k", at, true, kAtLeastZero, s.stiffness);
      scene.springs.push_back(std::move(s));
    });
    // Models are not read yet, so their sizes and masses are passed over in this round.
    checkLimits(scene);
    return scene;
  }

  // Reads every model the scene names, relative to the scene file's folder, then checks the
  // limits again with the models' masses.
  void readModels(SceneDescription& scene) const {
    // For "scenes/a.json" the folder is "scenes", and the model "m/b.mesh" is read from
    // "scenes/m/b.mesh". A scene given without a folder leaves this empty, and the model path is
    // then relative to the working directory.
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    for (size_t i = 0; i < scene.objects.size(); ++i) {
      SceneObject& o = scene.objects[i];
      if (o.modelFile.empty()) continue;
      const std::filesystem::path given(o.modelFile);
      const std::string path = given.is_absolute() ? given.string() : (folder / given).string();
      o.model = readModel(path, "objects[" + std::to_string(i) + "].model");
    }
    // Now that the hull volumes are known, a model's own mass is held to the limit and the springs
    // tied to it get their real bound.
    checkLimits(scene);
  }

 private:
  // Even kAny refuses infinities: toNumber tests for a finite value before it looks at the range.
  enum Range { kAny, kAtLeastZero, kAboveZero };

  std::string file;

  // As this never returns, callers may go on without an else: readName uses its pointer right
  // after the null test that calls fail.
  [[noreturn]] void fail(const std::string& field, const std::string& what) const {
    throw sceneError(file, field, what);
  }

  // Gives "objects[2].mass" for a nested field and plain "hz" for one at the top, where at is
  // empty.
  static std::string join(const std::string& at, const std::string& key) {
    return at.empty() ? key : at + "." + key;
  }

  // Null means that the key is absent. A key whose value is JSON null still gives a pointer, so
  // "mass": null is a type error and not the same as leaving mass out. The pointer refers into the
  // document and is good only as long as that lives.
  static const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }

  // Without this a misspelt optional field, such as "gravty", would go unnoticed and the default
  // would be used. The object must already be known to be a JSON object.
  void checkFields(const Json& object, const std::string& at,
                   std::initializer_list<const char*> known) const {
    for (const auto& [key, value] : object.items()) {
      bool listed = false;
      for (const char* k : known) listed = listed || key == k;
      if (!listed) fail(join(at, key), "unknown field");
    }
  }

  template <class Each>
  void forEachElement(const Json& root, const char* key, Each each) {
    const Json* list = member(root, key);
    // A list that is left out counts as an empty one.
    if (!list) return;
    if (!list->is_array()) fail(key, "expected an array");
    for (size_t i = 0; i < list->size(); ++i) {
      const std::string at = std::string(key) + "[" + std::to_string(i) + "]";
      const Json& item = (*list)[i];
      // Checked here once, so the callbacks can look up fields without testing the item's type
      // again.
      if (!item.is_object()) fail(at, "expected a JSON object");
      each(item, at);
    }
  }

  void readBool(const Json& object, const char* key, const std::string& at, bool& out) const {
    const Json* value = member(object, key);
    if (!value) return;
    // Numbers and strings are not converted: 1 or "true" is an error.
    if (!value->is_boolean()) fail(join(at, key), "expected true or false");
    out = value->get<bool>();
  }

  float toNumber(const Json& value, const std::string& field, Range range) const {
    if (!value.is_number()) fail(field, "expected a number");
    // Checked as the float the engine will hold: 1e39 is a finite double but no finite float.
    const float x = static_cast<float>(value.get<double>());
    if (!std::isfinite(x)) fail(field, "expected a finite number");
    if (range == kAtLeastZero && x < 0) fail(field, "expected a number of at least 0");
    // The test is on the float, so a positive value too small for one, such as 1e-50, has become 0
    // and is refused.
    if (range == kAboveZero && NanOrAtMost(x, 0)) fail(field, "expected a number above 0");
    return x;
  }

  // An optional whole number from low to high (the window's physics rate and substeps).
  void readWholeNumber(const Json& object, const char* key, int low, int high,
                       std::optional<int>& out) const {
    float x = 0;
    if (!readNumber(object, key, "", false, kAny, x)) return;
    // 60 and 60.0 both pass, 60.5 does not. The bounds are small enough for a float to hold their
    // whole numbers exactly, so the cast below loses nothing.
    if (x != std::floor(x) || x < static_cast<float>(low) || x > static_cast<float>(high))
      fail(key,
           "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    out = static_cast<int>(x);
  }

  // The result tells whether the field was there, which lets a caller keep "left out" apart from a
  // given value; out is written only when it was. A required field that is absent fails instead.
  bool readNumber(const Json& object, const char* key, const std::string& at, bool required,
                  Range range, float& out) const {
    const Json* value = member(object, key);
    if (!value) {
      if (required) fail(join(at, key), "missing");
      return false;
    }
    out = toNumber(*value, join(at, key), range);
    return true;
  }

  // Reads count numbers of an array field into out[0..count-1].
  void readArray(const Json& value, const std::string& field, size_t count, Range range,
                 float* out) const {
    // The count must match exactly: a fourth number in a position is an error and is not dropped.
    if (!value.is_array() || value.size() != count)
      fail(field, "expected an array of " + std::to_string(count) + " numbers");
    for (size_t i = 0; i < count; ++i)
      out[i] = toNumber(value[i], field + "[" + std::to_string(i) + "]", range);
  }

  void readVector(const Json& object, const char* key, const std::string& at, bool required,
                  bool nonNegative, Vector& out) const {
    const Json* value = member(object, key);
    if (!value) {
      if (required) fail(join(at, key), "missing");
      return;
    }
    // Read into a local array first, so that out changes only when all three numbers are good.
    float xyz[3];
    readArray(*value, join(at, key), 3, nonNegative ? kAtLeastZero : kAny, xyz);
    out = Vector(xyz[0], xyz[1], xyz[2], 0);
  }

  static std::string number(float x) {
    // This short form is for messages only: 0.01f gives "0.01" and 1e6f gives "1e+06".
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(x));
    return text;
  }

  void checkRange(float x, float low, float high, const std::string& field) const {
    // Both ends are allowed. The test is written as a negation so that NaN, which compares false
    // with everything, fails it.
    if (!(x >= low && x <= high))
      fail(field, "expected a number from " + number(low) + " to " + number(high));
  }

  void checkLength(const Vector& v, float high, const std::string& field, const char* what) const {
    // Negated for the same reason: a length that has overflowed to infinity or become NaN is
    // refused as well.
    if (!(Length(v) <= high)) fail(field, std::string(what) + " above " + number(high));
  }

  // What both solvers carry (SceneLimits), checked once the whole file is read and again once
  // its models are.
  void checkLimits(const SceneDescription& scene) const {
    using L = SceneLimits;
    // Each end's mass for the springs: the ground, static and kinematic bodies weigh infinitely.
    std::map<std::string, float> masses;
    if (scene.ground) masses.emplace("GROUND_PLANE", std::numeric_limits<float>::infinity());
    for (size_t i = 0; i < scene.objects.size(); ++i) {
      const SceneObject& o = scene.objects[i];
      const std::string at = "objects[" + std::to_string(i) + "]";
      const Vector& s = o.size;
      if (!o.modelFile.empty()) {
        // A model's size is its own, checked once its files are read.
      } else if (o.shape == SceneShape::kSphere) {
        // The length counts, not the single components: a size of (3, 4, 0) is a sphere of radius
        // 5.
        if (!(Length(s) >= L::kMinSize && Length(s) <= L::kMaxSize))
          fail(at + ".size", "a sphere's radius (the length of size) from " + number(L::kMinSize) +
                                 " to " + number(L::kMaxSize));
      } else {
        // A cone uses only its radius and half height, so its third number is not held to the size
        // limits.
        const int count = o.shape == SceneShape::kBox ? 3 : 2;
        for (int k = 0; k < count; ++k)
          checkRange(s[k], L::kMinSize, L::kMaxSize, at + ".size[" + std::to_string(k) + "]");
      }
      for (int k = 0; k < 3; ++k)
        checkRange(o.position[k], -L::kMaxCoordinate, L::kMaxCoordinate,
                   at + ".position[" + std::to_string(k) + "]");
      checkLength(o.linearVelocity, L::kMaxSpeed, at + ".linearVelocity", "a speed");
      checkLength(o.angularVelocity, L::kMaxSpin, at + ".angularVelocity", "a spin");
      checkRange(o.gravity, -L::kMaxGravity, L::kMaxGravity, at + ".gravity");
      // The shape's own mass is the starting point; a given mass replaces it below, before the
      // upper limit on the shape's mass is tested.
      float mass = SceneShapeMass(o);
      if (o.mass) {
        mass = *o.mass;
        checkRange(mass, L::kMinMass, L::kMaxMass, at + ".mass");
      } else if (!o.modelFile.empty() && !o.model) {
        // Not known before the model is read: its springs are checked then.
        mass = std::numeric_limits<float>::infinity();
      } else if (!(mass <= L::kMaxMass)) {
        // A box with half sizes of 60 weighs 120 * 120 * 120 = 1.728e6, above the 1e6 allowed, and
        // needs a "mass" field. One with half sizes of 50 comes to 1e6 and just passes.
        fail(at + ".mass", "the shape's own mass " + number(mass) + " is above " +
                               number(L::kMaxMass) + ": give a mass");
      }
      // Set only after the checks above, so bodies that nothing pushes must still keep to the mass
      // limits. Infinity makes the other end of a spring the lighter one.
      if (o.motion != SceneMotion::kDynamic) mass = std::numeric_limits<float>::infinity();
      masses.emplace(o.name, mass);
    }
    for (size_t i = 0; i < scene.joints.size(); ++i) {
      const std::string at = "joints[" + std::to_string(i) + "]";
      // The keys carry their own dot because they are appended straight to the joint's place, as
      // in "joints[0].anchorA[2]".
      for (const auto& [key, anchor] :
           {std::pair{".anchorA", scene.joints[i].anchorA}, {".anchorB", scene.joints[i].anchorB}})
        for (int k = 0; k < 3; ++k)
          checkRange(anchor[k], -L::kMaxAnchor, L::kMaxAnchor,
                     at + key + "[" + std::to_string(k) + "]");
    }
    for (size_t i = 0; i < scene.springs.size(); ++i) {
      const SceneSpring& spring = scene.springs[i];
      const std::string at = "springs[" + std::to_string(i) + "]";
      checkRange(spring.restLength, 0, L::kMaxRestLength, at + ".L");
      // An explicit spring is stable while k dt^2 stays well below its lighter end's mass.
      const float lighter = std::min(masses.at(spring.objA), masses.at(spring.objB));
      // A lighter end of mass 2 allows a stiffness up to 2000. With two infinite ends the product
      // is infinite, and the cap of 1e30 keeps the bound a finite number.
      const float stiffest = std::min(L::kMaxStiffnessPerMass * lighter, 1e30f);
      if (!(spring.stiffness <= stiffest))
        fail(at + ".k", "expected a number from 0 to " + number(stiffest) + " (" +
                            number(L::kMaxStiffnessPerMass) + " times the lighter end's mass)");
    }
  }

  std::shared_ptr<const SceneModel> readModel(const std::string& path,
                                              const std::string& at) const {
    using L = SceneLimits;
    auto read = LoadModelFiles(path, "");
    // The loader's whole text becomes the rule, so the report names the scene and its field first
    // and then what was wrong with the model.
    if (!read) fail(at, read.error().text);
    // A reference into the result, because the mesh and skeleton are moved out of it below.
    // Anything needed from them there, such as the bone count, must be read before that.
    LoadedModel& files = *read;
    // The engine's skinning palette; meshview skins larger rigs on the CPU, the scene does not.
    if (files.skeleton.bones.size() > Skeleton::kMaxBones)
      fail(at, files.skeletonPath + ": " + std::to_string(files.skeleton.bones.size()) +
                   " bones, more than the " + std::to_string(Skeleton::kMaxBones) +
                   " a body's skinning holds");
    auto model = std::make_shared<SceneModel>();
    model->meshPath = path;
    model->skeletonPath = files.skeletonPath;
    model->mesh = std::move(files.mesh);
    model->skeleton = std::move(files.skeleton);
    // Done before the hull is built, so that the collision points, the mass and the drawn mesh
    // share the same axes.
    MirrorIntoViewAxes(model->mesh, model->skeleton);
    PrepareForDisplay(model->mesh, !model->skeleton.bones.empty());

    // The body is the solid hull of the points it collides with.
    CollisionComp shape;
    buildHull(model->mesh, 1, shape);
    const SolidMass solid = ConvexHullMass(shape.hullPoints);
    // Zero volume would leave no mass and no inertia to work with; the negated test also catches
    // NaN.
    if (!(solid.volume > 0))
      fail(at, path + ": its collision hull has no volume (the model is flat, a line or a point)");
    model->volume = solid.volume;
    model->centroid = solid.centroid;
    // Fills both outputs: the rotation to the principal axes and the diagonal moments along them.
    PrincipalAxes(solid.inertia, model->modelAxes, model->moments);
    Matrix toBody = model->modelAxes;
    // For a rotation the transpose is the inverse. The columns of modelAxes are the body's axes
    // seen from the model, so the transpose takes model directions into the body's frame.
    toBody.Transpose();
    const Vector shift = toBody * model->centroid;
    // A point p then maps to R(p - c) = Rp - Rc, with R the transposed rotation and c the
    // centroid, which itself lands on the origin. With unturned axes and a centroid of (1, 2, 3)
    // the last column holds -1, -2, -3.
    for (int r = 0; r < 3; ++r) toBody(r, 3) = -shift[r];
    model->bodyFromModel = toBody;
    for (const Vector& p : shape.hullPoints)
      model->radius = std::max(model->radius, Length(p - model->centroid));
    // A model has no size field to check, so its farthest hull point from the centroid stands in
    // for one.
    if (!(model->radius >= L::kMinSize && model->radius <= L::kMaxSize))
      fail(at, path + ": a model's reach from its centre of mass (" + number(model->radius) +
                   ") from " + number(L::kMinSize) + " to " + number(L::kMaxSize));
    return model;
  }

  std::string readName(const Json& object, const char* key, const std::string& at) const {
    const Json* value = member(object, key);
    if (!value) fail(join(at, key), "missing");
    if (!value->is_string()) fail(join(at, key), "expected a string");
    std::string name = value->get<std::string>();
    // This also serves for "model", where an empty path would be taken for a body that has no
    // model.
    if (name.empty()) fail(join(at, key), "expected a name, not the empty string");
    return name;
  }

  // objA and objB of a joint or spring: two different objects of the scene.
  std::string readPair(const Json& item, const std::string& at,
                       const std::map<std::string, std::string>& names, std::string& objB) const {
    std::string objA = readName(item, "objA", at);
    objB = readName(item, "objB", at);
    // Names are looked up before the two ends are compared, so an unknown name given twice is
    // reported as unknown. The order of sections in the file does not matter, as all objects have
    // been read by now.
    for (const auto& [key, name] : {std::pair{"objA", objA}, std::pair{"objB", objB}})
      if (!names.count(name)) fail(join(at, key), "no object named " + inQuotes(name));
    if (objA == objB) fail(join(at, "objB"), "the same object as objA");
    return objA;
  }

  // Each field may be left out and then keeps the value of the built-in view.
  void readCamera(const Json& camera, SceneCamera& out) const {
    if (!camera.is_object()) fail("camera", "expected a JSON object");
    checkFields(camera, "camera", {"focus", "yaw", "pitch", "distance"});
    readVector(camera, "focus", "camera", false, false, out.focus);
    readNumber(camera, "yaw", "camera", false, kAny, out.yaw);
    readNumber(camera, "pitch", "camera", false, kAny, out.pitch);
    readNumber(camera, "distance", "camera", false, kAtLeastZero, out.distance);
  }

  SceneObject readObject(const Json& item, const std::string& at) const {
    checkFields(
        item, at,
        {"name", "shape", "size", "position", "orientation", "linearVelocity", "angularVelocity",
         "gravity", "mass", "pickable", "static", "kinematic", "model", "friction"});
    SceneObject o;
    o.name = readName(item, "name", at);
    if (member(item, "model")) {
      o.modelFile = readName(item, "model", at);
      // Refused and not ignored, so that a scene cannot suggest a size that would have no effect.
      for (const char* own : {"shape", "size"})
        if (member(item, own)) fail(join(at, own), "a model's shape and size are its mesh's");
    } else {
      readShape(item, at, o);
    }
    readPlacement(item, at, o);
    return o;
  }

  void readShape(const Json& item, const std::string& at, SceneObject& o) const {
    const Json* shape = member(item, "shape");
    if (!shape) fail(join(at, "shape"), "missing");
    if (!shape->is_string()) fail(join(at, "shape"), "expected a string");
    const std::string shapeName = shape->get<std::string>();
    // Names must match exactly, including case: "Box" is unknown.
    if (shapeName == "box")
      o.shape = SceneShape::kBox;
    else if (shapeName == "sphere")
      o.shape = SceneShape::kSphere;
    else if (shapeName == "cone")
      o.shape = SceneShape::kCone;
    else
      fail(join(at, "shape"), "unknown shape " + inQuotes(shapeName) + " (box, sphere or cone)");

    readVector(item, "size", at, true, true, o.size);
    // A body without volume has no mass to scale and no inertia to invert.
    const Vector& s = o.size;
    // The components are already known to be at least 0. One above 0 is enough for a sphere, whose
    // radius is the length: (0, 2, 0) is valid as a sphere but not as a box.
    const bool solid = o.shape == SceneShape::kBox    ? s.x > 0 && s.y > 0 && s.z > 0
                       : o.shape == SceneShape::kCone ? s.x > 0 && s.y > 0
                                                      : s.x > 0 || s.y > 0 || s.z > 0;
    if (!solid)
      fail(join(at, "size"), o.shape == SceneShape::kBox ? "a box needs three half sizes above 0"
                             : o.shape == SceneShape::kCone
                                 ? "a cone needs a radius and a half height above 0"
                                 : "a sphere needs a radius above 0");
  }

  void readPlacement(const Json& item, const std::string& at, SceneObject& o) const {
    readVector(item, "position", at, true, false, o.position);
    if (const Json* q = member(item, "orientation")) {
      float sxyz[4];
      readArray(*q, join(at, "orientation"), 4, kAny, sxyz);
      // Summed in double because the square of a large float, such as 1e30, would overflow to
      // infinity in float.
      const double length = std::sqrt(double(sxyz[0]) * sxyz[0] + double(sxyz[1]) * sxyz[1] +
                                      double(sxyz[2]) * sxyz[2] + double(sxyz[3]) * sxyz[3]);
      // Shorter ones give no dependable direction, and a zero length would mean a division by zero
      // below.
      if (NanOrAtMost(length, 1e-6))
        fail(join(at, "orientation"), "expected a rotation, not a zero quaternion");
      // Any longer quaternion is accepted and scaled: (2, 0, 0, 0) becomes (1, 0, 0, 0).
      const auto unit = [&](float c) { return static_cast<float>(c / length); };
      o.orientation =
          Quaternion(unit(sxyz[0]), Vector(unit(sxyz[1]), unit(sxyz[2]), unit(sxyz[3]), 0));
    }
    readVector(item, "linearVelocity", at, false, false, o.linearVelocity);
    readVector(item, "angularVelocity", at, false, false, o.angularVelocity);
    readNumber(item, "gravity", at, false, kAny, o.gravity);
    float mass = 0;
    // Stays unset when the field is left out, which tells checkLimits to use the shape's own mass.
    if (readNumber(item, "mass", at, false, kAboveZero, mass)) o.mass = mass;
    readBool(item, "pickable", at, o.pickable);
    if (readNumber(item, "friction", at, false, kAtLeastZero, o.friction))
      checkRange(o.friction, 0, SceneLimits::kMaxFriction, join(at, "friction"));
    readMotion(item, at, o);
  }

  // "static" and "kinematic", each false when left out; a body is at most one of them.
  void readMotion(const Json& item, const std::string& at, SceneObject& o) const {
    bool still = false, kinematic = false;
    readBool(item, "static", at, still);
    readBool(item, "kinematic", at, kinematic);
    // An explicit false counts the same as a field left out, so only two true values clash.
    if (still && kinematic) fail(join(at, "kinematic"), "a body cannot be static and kinematic");
    o.motion = still       ? SceneMotion::kStatic
               : kinematic ? SceneMotion::kKinematic
                           : SceneMotion::kDynamic;
  }
};

// The parser's message without its "[json.exception...] parse error at line L, column C: "
// lead; the line and column are given separately.
std::string parserMessage(const std::string& what) {
  std::string text = what;
  if (const auto close = text.find("] ");
      text.rfind("[json.exception", 0) == 0 && close != std::string::npos)
    text.erase(0, close + 2);
  if (text.rfind("parse error", 0) == 0)
    if (const auto colon = text.find(": "); colon != std::string::npos) text.erase(0, colon + 2);
  return text;
}

// Line and column (from 1) of the byte at offset in text.
std::string position(std::string_view text, size_t offset) {
  // An error at the end of the input may point past the last byte; the clamp keeps the loop inside
  // the text.
  offset = std::min(offset, text.size());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

float SceneShapeMass(const SceneObject& o) {
  constexpr float kPi = 3.1415927f;
  // The 0 for a model not yet read is a placeholder, which checkLimits keeps out of its spring
  // bounds by testing for that case itself.
  if (!o.modelFile.empty()) return o.model ? static_cast<float>(o.model->volume) : 0.0f;
  const Vector& s = o.size;
  switch (o.shape) {
    case SceneShape::kSphere: {
      const float r = Length(s);
      return (4.0f / 3.0f) * kPi * r * r * r;
    }
    case SceneShape::kCone:
      // The volume is a third of base times height, and the full height is 2 * s.y: radius 1 and
      // half height 1.5 give about 3.14.
      return (kPi / 3.0f) * s.x * s.x * (2 * s.y);
    case SceneShape::kBox:
    default:
      // Half extents are doubled to full edges: (1, 2, 3) gives 2 * 4 * 6 = 48.
      return (2 * s.x) * (2 * s.y) * (2 * s.z);
  }
}

Expected<SceneDescription> ParseSceneText(std::string_view text, const std::string& fileName) {
  try {
    // Keys seen in each open object, innermost last: the parser itself keeps the last of two.
    std::vector<std::set<std::string>> openKeys;
    const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
      // Thrown from within the callback, this stops the parse at once. A SceneError is not one of
      // the parser's exceptions, so it passes the inner catches and is handled by the outer one.
      if (depth > kMaxDepth)
        throw sceneError(fileName, "",
                         "nested deeper than " + std::to_string(kMaxDepth) + " levels");
      switch (event) {
        case Json::parse_event_t::object_start:
          openKeys.emplace_back();
          break;
        case Json::parse_event_t::object_end:
          if (!openKeys.empty()) openKeys.pop_back();
          break;
        case Json::parse_event_t::key:
          // insert reports false when the key is already in the set of the innermost open object.
          // Two objects may each have a "name", since each has a set of its own.
          if (!openKeys.empty() && !openKeys.back().insert(parsed.get<std::string>()).second)
            throw sceneError(fileName, "",
                             "field " + inQuotes(parsed.get<std::string>()) +
                                 " appears twice in one JSON object");
          break;
        default:
          break;
      }
      // Returning false would make the parser drop the value.
      return true;
    };
    Json root;
    try {
      // A syntax error carries a byte position and is caught first, as it derives from the general
      // exception. Others have no position, such as the one for a number like 1e999 that no double
      // can hold.
      root = Json::parse(text.begin(), text.end(), watch);
    } catch (const Json::parse_error& e) {
      // The parser's byte count runs from 1 and points at the last byte it read.
      throw sceneError(fileName, position(text, e.byte > 0 ? e.byte - 1 : 0),
                       "malformed JSON: " + parserMessage(e.what()));
    } catch (const Json::exception& e) {
      throw sceneError(fileName, "", "malformed JSON: " + parserMessage(e.what()));
    }
    return SceneReader(fileName).read(root);
  } catch (SceneError& e) {
    // Only the joined text is made one line; the separate place and rule keep their characters.
    e.error.text = oneLine(std::move(e.error.text));
    return std::move(e.error);
  } catch (const std::exception& e) {
    return ReadError{fileName, "", "cannot read the scene",
                     oneLine(fileName + ": cannot read the scene: " + e.what())};
  }
}

Expected<SceneDescription> ReadSceneFile(const std::string& path) {
  // Only a regular file of a bounded size: a FIFO would block and a device read without end.
  try {
    auto text = ReadRegularFile(path, kMaxSceneFileBytes);
    if (!text) {
      ReadError error = text.error();
      error.text = oneLine(std::move(error.text));
      return error;
    }
    auto scene = ParseSceneText(*text, path);
    if (!scene) return scene;
    try {
      // Model files are opened only once the whole JSON has proved valid. What this throws is
      // outside the catch in ParseSceneText, so it is turned into a result here.
      SceneReader(path).readModels(*scene);
    } catch (SceneError& e) {
      e.error.text = oneLine(std::move(e.error.text));
      return std::move(e.error);
    } catch (const std::bad_alloc&) {
      // Has a catch of its own so that running out of memory on a large model is not reported as a
      // failure to read the scene file itself.
      return ReadError{path, "", "cannot read its models: out of memory",
                       oneLine(path + ": cannot read its models: out of memory")};
    }
    return scene;
  } catch (const std::bad_alloc&) {
    return ReadError{path, "", "cannot read the file: out of memory",
                     oneLine(path + ": cannot read the file: out of memory")};
  }
}
