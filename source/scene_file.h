// Scene files: the description of a physics scene that physdemo builds in place of its
// built-in one, and the reader that checks a JSON scene file completely before anything uses it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected.h"
#include "math3d.h"
#include "mesh.h"
#include "rigid_body.h"
#include "skeleton.h"

// The built-in scene's pull on every body, and the default of a scene file's "gravity".
inline constexpr float kDemoGravity = 10.0f;

enum class SceneShape { kSphere, kBox, kCone };

// A body the solvers move (dynamic), one nothing moves (static: no gravity either), or one that
// moves at its given velocities, pushing others and never pushed (kinematic).
enum class SceneMotion { kDynamic, kStatic, kKinematic };

// A converted model as a body: its files as read (mirrored into the renderer's axes) and the
// solid hull of its collision points at density 1. The body's frame lies at the hull's centre
// of mass along its principal axes: a point p of the model is at bodyFromModel * p there.
struct SceneModel {
  std::string meshPath;      // as the scene gives it, relative to the scene file's folder
  std::string skeletonPath;  // the .skeleton found beside the mesh; empty: none
  Mesh mesh;
  Skeleton skeleton;
  double volume = 0;
  Vector centroid;       // in the model's frame
  Matrix modelAxes;      // the principal axes as columns, in the model's frame (a rotation)
  Vector moments;        // the diagonal inertia along them, at density 1
  Matrix bodyFromModel;  // the rigid map from the model's frame into the body's
  float radius = 0;      // of the hull points about the centroid
};

// One body, with the meaning of the demo's object builder: a box's size is its three half
// extents, a sphere's radius is the length of its size, a cone's size is (radius, half height).
struct SceneObject {
  std::string name;
  SceneShape shape = SceneShape::kBox;
  Vector size;
  Vector position;
  Quaternion orientation;  // unit length; the body's own, so its inertia turns with it
  Vector linearVelocity;
  Vector angularVelocity;
  float gravity = kDemoGravity;  // strength of the pull along -y; 0: no gravity force
  std::optional<float> mass;     // replaces the shape's mass and scales its inertia alike
  bool pickable = true;
  // Of the body's surface: a touching pair takes the geometric mean of its two (PairFriction).
  float friction = kDefaultFriction;
  SceneMotion motion = SceneMotion::kDynamic;  // "static": true or "kinematic": true
  // "model": a converted .mesh in place of a shape (its size is then the model's own);
  // shared, as scene descriptions are copied whole and a mesh may be large.
  std::string modelFile;
  std::shared_ptr<const SceneModel> model;  // set once the files are read (ReadSceneFile)
};

// A ball joint; the anchors are in each body's own frame.
struct SceneJoint {
  std::string objA, objB;
  Vector anchorA, anchorB;
};

// A spring between two centres of mass.
struct SceneSpring {
  std::string objA, objB;
  float restLength = 0;
  float stiffness = 0;
};

// The orbit camera at start; the defaults are the built-in scene's.
struct SceneCamera {
  Vector focus{5.3574f, 2.1208f, 1.2421f, 0};
  float yaw = 1.4625f;
  float pitch = 0;
  float distance = 0;
};

struct SceneDescription {
  std::string description;  // what the scene shows, in a sentence or two (the panel shows it)
  bool ground = true;       // the 100 x 10 x 100 slab named "GROUND_PLANE" with its top at y = 0
  bool multipleContacts = true;
  std::string solver;    // "stable" or "default"; empty: not chosen by the scene
  bool sleeping = true;  // the stable solver lets islands that stay still sleep
  // The window's physics steps per second (30-240) and updates per step (1-8), if chosen.
  std::optional<int> hz, substeps;
  // The stable solver's sweeps a step (1-200), if chosen: a stack of very unequal masses needs
  // more than the solver's default to hold.
  std::optional<int> sweeps;
  SceneCamera camera;
  std::vector<SceneObject> objects;  // in the order of creation
  std::vector<SceneJoint> joints;
  std::vector<SceneSpring> springs;
};

// What a scene may ask of the solvers: beyond these, bodies sink into the slab or fall through
// it, springs gain energy every step until the numbers overflow, or a step's turn is
// meaningless. Sizes are half extents, radii and half heights.
struct SceneLimits {
  static constexpr float kMinSize = 0.01f, kMaxSize = 100;
  static constexpr float kMinMass = 1e-3f, kMaxMass = 1e6f;
  static constexpr float kMaxGravity = 50;       // either way along y
  static constexpr float kMaxSpeed = 1e4f;       // units per second
  static constexpr float kMaxSpin = 1e3f;        // radians per second
  static constexpr float kMaxCoordinate = 1e5f;  // of a position
  static constexpr float kMaxAnchor = 1e3f;      // of a joint's anchor, from its body
  static constexpr float kMaxRestLength = 1e4f;
  static constexpr float kMaxStiffnessPerMass = 1e3f;  // times the lighter end's mass
  static constexpr float kMaxFriction = 10;            // no surface grips harder
};

// The mass of the shape itself (density 1), as the scene builder gives it; a model's is the
// volume of its hull (0 until its files are read).
float SceneShapeMass(const SceneObject& o);

// Both readers accept only a fully valid scene: every name unique (the ground's included),
// every joint and spring naming objects of the scene, every number finite and in range, no
// unknown or mistyped field. Otherwise the error is one line that names the file, the field
// (its place) and, for malformed JSON, the line and column (the place). They never throw.
Expected<SceneDescription> ParseSceneText(std::string_view text, const std::string& fileName);
// Scene files are read only from regular files of at most this size (the largest scene this
// engine can run, 100 000 objects, is some 30 MB of JSON).
constexpr size_t kMaxSceneFileBytes = size_t{64} << 20;
// Reads the text as ParseSceneText does, then every model the scene names (relative to the
// file's folder), each checked as meshview checks it and within the limits of a body.
Expected<SceneDescription> ReadSceneFile(const std::string& path);
