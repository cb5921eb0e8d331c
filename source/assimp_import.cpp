// Conversion of a scene read by assimp: the meshes joined in world space, the node tree as
// bones with poses that hold no scale or mirror, the chosen animation's channels as tracks.
#include "assimp_import.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <assimp/LogStream.hpp>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "system.h"

namespace {

// A vertex of the .mesh file holds this many bone influences.
constexpr size_t kMaxInfluences = sizeof(Vertex::boneIndex) / sizeof(Vertex::boneIndex[0]);

// assimp's own default where a file states no tick rate (its viewer plays such files so).
constexpr double kDefaultTicksPerSecond = 25.0;

std::string lowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? "assimp could not read the file" : text;
}

std::string shownName(const aiString& name) {
  return name.length == 0 ? std::string("(unnamed)") : std::string(name.C_Str());
}

// Right-handed scenes become left-handed (z negated in every position, matrix and key), the
// texture origin moves to the top left and the winding is reversed; polygons become triangles
// and points and lines are left out.
constexpr unsigned kImportSteps = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                  aiProcess_SortByPType | aiProcess_ValidateDataStructure |
                                  aiProcess_ConvertToLeftHanded;

#if defined(__SANITIZE_ADDRESS__)
#define ENGINE_SANITIZED_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ENGINE_SANITIZED_MEMORY 1
#endif
#endif

// A damaged count makes a reader ask for more memory than the machine has (a 300-byte OFF file
// claims 1.3 billion vertices). The system grants such a request and ends a process, this one
// or another, once the pages are touched. While assimp reads, the data segment is capped, so
// that the request fails at once and the import reports it. (The sanitizers reserve address
// space of their own, which such a cap would refuse.)
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t extraBytes) {
#if defined(RLIMIT_DATA) && !defined(ENGINE_SANITIZED_MEMORY)
    if (getrlimit(RLIMIT_DATA, &saved) != 0) return;
    long pageSize = sysconf(_SC_PAGESIZE);
    unsigned long long pages = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%llu %llu %llu %llu %llu %llu", &pages, &resident, &shared, &text,
                      &lib, &data) != 6)
        data = 0;
      std::fclose(statm);
    }
    if (pageSize <= 0 || data == 0) return;
    rlimit capped = saved;
    capped.rlim_cur = static_cast<rlim_t>(data * static_cast<uint64_t>(pageSize) + extraBytes);
    if (saved.rlim_max != RLIM_INFINITY)
      capped.rlim_cur = std::min(capped.rlim_cur, saved.rlim_max);
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur <= capped.rlim_cur) return;
    active = setrlimit(RLIMIT_DATA, &capped) == 0;
#else
    (void)extraBytes;
#endif
  }
  ~MemoryBudget() {
#if defined(RLIMIT_DATA) && !defined(ENGINE_SANITIZED_MEMORY)
    if (active) setrlimit(RLIMIT_DATA, &saved);
#endif
  }
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

 private:
  bool active = false;
#if defined(RLIMIT_DATA)
  rlimit saved{};
#endif
};

// What a model of this size may need beyond what the process holds: assimp's scene and its
// processing take a few times a binary file's size and a few tens of times a text file's.
uint64_t importAllowance(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  return (uint64_t{4} << 30) + (ec ? 0 : 32 * static_cast<uint64_t>(size));
}

// assimp repairs some damaged files by leaving data out (faces whose indices lie outside the
// vertex list, vertices beyond the last whole triangle) and says so only in its log: such a
// file is refused like one it cannot read, with assimp's words.
class DroppedDataWatch : public Assimp::LogStream {
 public:
  void write(const char* message) override {
    if (!first.empty() || std::strstr(message, "were dropped") == nullptr) return;
    first = message;
    // "Warn,  T0: text": the text alone.
    const size_t colon = first.find(": ");
    if (colon != std::string::npos) first.erase(0, colon + 2);
  }
  std::string first;
};

class ImportLog {
 public:
  ImportLog() {
    if (!Assimp::DefaultLogger::isNullLogger()) return;  // someone else's logger: left alone
    Assimp::DefaultLogger::create("", Assimp::Logger::NORMAL, 0);
    watch = new DroppedDataWatch;  // the logger owns its streams
    Assimp::DefaultLogger::get()->attachStream(watch, Assimp::Logger::Warn);
  }
  ~ImportLog() {
    if (watch != nullptr) Assimp::DefaultLogger::kill();
  }
  ImportLog(const ImportLog&) = delete;
  ImportLog& operator=(const ImportLog&) = delete;
  std::string dropped() const { return watch != nullptr ? watch->first : std::string(); }

 private:
  DroppedDataWatch* watch = nullptr;
};

const aiScene* readScene(Assimp::Importer& importer, const std::string& path, std::string& error) {
  importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE,
                              aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  const uint64_t allowance = importAllowance(path);
  const aiScene* scene = nullptr;
  ImportLog log;
  {
    MemoryBudget budget(allowance);
    scene = importer.ReadFile(path, kImportSteps);
  }
  if (scene != nullptr && !log.dropped().empty()) {
    error = "the file is damaged: " + oneLine(log.dropped());
    return nullptr;
  }
  if (scene == nullptr) {
    error = oneLine(importer.GetErrorString());
    if (error.find("bad_alloc") != std::string::npos)
      error = "reading the file takes more than " + std::to_string(allowance >> 20) +
              " MiB of memory (a count in it is likely damaged)";
    return nullptr;
  }
  if ((scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0 || scene->mRootNode == nullptr) {
    error = "no mesh in the file";
    return nullptr;
  }
  return scene;
}

Matrix toEngine(const aiMatrix4x4& a) {
  Matrix m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m(r, c) = a[r][c];
  return m;
}

aiMatrix4x4 upper3x3(const aiMatrix4x4& a) {
  aiMatrix4x4 m = a;
  m.a4 = m.b4 = m.c4 = 0;
  m.d1 = m.d2 = m.d3 = 0;
  m.d4 = 1;
  return m;
}

float determinant3(const aiMatrix4x4& a) {
  return a.a1 * (a.b2 * a.c3 - a.b3 * a.c2) - a.a2 * (a.b1 * a.c3 - a.b3 * a.c1) +
         a.a3 * (a.b1 * a.c2 - a.b2 * a.c1);
}

aiMatrix4x4 scaling(float s, bool mirror) {
  aiMatrix4x4 m;
  m.a1 = s, m.b2 = s, m.c3 = mirror ? -s : s;
  return m;
}

// The bones' poses are rotations and translations. A node's world matrix G is taken apart as
// P * N, with P such a pose and N a uniform scale, times a mirror of z when G mirrors:
// N = s (det < 0: s * diag(1, 1, -1)). A bone's key P(parent)^-1 * P(node) is then
// N(parent) * L * N(node)^-1 for the node's local matrix L.
struct NodeFrame {
  const aiNode* node = nullptr;
  int parent = -1;  // index among the bones; -1 for the root bone
  aiMatrix4x4 world;
  aiMatrix4x4 normalizing;    // N
  aiMatrix4x4 denormalizing;  // N^-1
  bool mirrored = false;
};

NodeFrame frameOf(const aiNode* node, const aiMatrix4x4& world) {
  NodeFrame f;
  f.node = node;
  f.world = world;
  const float det = determinant3(world);
  float s = std::cbrt(std::fabs(det));
  if (!(s > 1e-12f) || !std::isfinite(s)) s = 1;
  f.mirrored = det < 0;
  f.normalizing = scaling(s, f.mirrored);
  f.denormalizing = scaling(1 / s, f.mirrored);
  return f;
}

// The rotation and translation of a matrix whose upper 3x3 is a rotation but for rounding.
AnimKey keyOf(const aiMatrix4x4& a, double time) {
  Matrix m = toEngine(a);
  for (int c = 0; c < 3; ++c) {
    Vector column = m.GetColumn(c);
    const float length = Length(column);
    if (length > 0 && std::isfinite(length)) column = column * (1.0f / length);
    m.SetColumn(c, column);
  }
  const QuatVec pose(m);
  AnimKey key;
  key.time = time;
  const float length = pose.q.Length();
  key.rot = length > 0 && std::isfinite(length) ? pose.q * (1.0f / length) : pose.q;
  key.trans = pose.t;
  key.trans.w = 0;
  return key;
}

template <class Key, class Value, class Blend>
Value sampleKeys(const Key* keys, unsigned count, double time, const Value& fallback, Blend blend) {
  if (keys == nullptr || count == 0) return fallback;
  if (time <= keys[0].mTime) return keys[0].mValue;
  if (time >= keys[count - 1].mTime) return keys[count - 1].mValue;
  const Key* next = std::upper_bound(keys, keys + count, time,
                                     [](double t, const Key& k) { return t < k.mTime; });
  const Key* prev = next - 1;
  const double span = next->mTime - prev->mTime;
  const float f = span > 0 ? static_cast<float>((time - prev->mTime) / span) : 0.0f;
  return blend(prev->mValue, next->mValue, f);
}

aiVector3D lerp(const aiVector3D& a, const aiVector3D& b, float f) { return a + (b - a) * f; }
aiQuaternion slerp(const aiQuaternion& a, const aiQuaternion& b, float f) {
  aiQuaternion out;
  aiQuaternion::Interpolate(out, a, b, f);
  return out.Normalize();
}

// The node's local matrix at a time of its channel (ticks); streams without keys keep the
// node's own transform.
aiMatrix4x4 localAt(const aiNodeAnim& channel, const aiMatrix4x4& rest, double time) {
  aiVector3D restScale, restPosition;
  aiQuaternion restRotation;
  rest.Decompose(restScale, restRotation, restPosition);
  const aiVector3D position =
      sampleKeys(channel.mPositionKeys, channel.mNumPositionKeys, time, restPosition, lerp);
  const aiQuaternion rotation =
      sampleKeys(channel.mRotationKeys, channel.mNumRotationKeys, time, restRotation, slerp);
  const aiVector3D scale =
      sampleKeys(channel.mScalingKeys, channel.mNumScalingKeys, time, restScale, lerp);
  return aiMatrix4x4(scale, rotation, position);
}

void collectNodes(const aiNode* node, const aiMatrix4x4& parentWorld,
                  std::unordered_map<const aiNode*, aiMatrix4x4>& worlds) {
  const aiMatrix4x4 world = parentWorld * node->mTransformation;
  worlds[node] = world;
  for (unsigned c = 0; c < node->mNumChildren; ++c) collectNodes(node->mChildren[c], world, worlds);
}

std::vector<const aiNode*> pathTo(const aiNode* node) {
  std::vector<const aiNode*> path;
  for (; node != nullptr; node = node->mParent) path.push_back(node);
  std::reverse(path.begin(), path.end());
  return path;
}

bool isBelow(const aiNode* node, const aiNode* ancestor) {
  for (; node != nullptr; node = node->mParent)
    if (node == ancestor) return true;
  return false;
}

const aiNode* lowestCommonAncestor(const std::vector<const aiNode*>& nodes) {
  if (nodes.empty()) return nullptr;
  std::vector<const aiNode*> common = pathTo(nodes[0]);
  for (const aiNode* n : nodes) {
    const std::vector<const aiNode*> p = pathTo(n);
    size_t k = 0;
    while (k < common.size() && k < p.size() && common[k] == p[k]) ++k;
    common.resize(k);
  }
  return common.empty() ? nullptr : common.back();
}

void meshNodes(const aiNode* node, std::vector<const aiNode*>& out) {
  if (node->mNumMeshes > 0) out.push_back(node);
  for (unsigned c = 0; c < node->mNumChildren; ++c) meshNodes(node->mChildren[c], out);
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text.empty() ? "none" : text;
}

std::string animationName(const aiAnimation& a, unsigned index) {
  return a.mName.length > 0 ? std::string(a.mName.C_Str())
                            : "(unnamed " + std::to_string(index) + ")";
}

// The file's own axes, where it states them (FBX does; assimp hands its scene over in them),
// as the change that takes them to the right-handed y-up axes assimp uses for every other
// format: the file's right (coord) axis becomes x, its up axis y and its front axis z. The
// change is returned in the left-handed axes of the import (z negated on both sides). Files
// that state nothing, or the engine's axes, get the identity and no description.
struct SceneAxes {
  aiMatrix4x4 change;  // identity when the file's axes are the import's
  std::string description;
};

int32_t metadataInt(const aiMetadata& meta, const char* key, int32_t fallback, bool& found) {
  int32_t value = 0;
  if (meta.Get(std::string(key), value)) {
    found = true;
    return value;
  }
  return fallback;
}

SceneAxes sceneAxes(const aiScene& scene) {
  SceneAxes axes;
  if (scene.mMetaData == nullptr) return axes;
  const aiMetadata& meta = *scene.mMetaData;
  bool stated = false;
  struct Axis {
    int32_t index, sign;
  };
  const Axis coord{metadataInt(meta, "CoordAxis", 0, stated),
                   metadataInt(meta, "CoordAxisSign", 1, stated)};
  const Axis up{metadataInt(meta, "UpAxis", 1, stated), metadataInt(meta, "UpAxisSign", 1, stated)};
  const Axis front{metadataInt(meta, "FrontAxis", 2, stated),
                   metadataInt(meta, "FrontAxisSign", 1, stated)};
  if (!stated) return axes;
  static const char* const kNames[3] = {"x", "y", "z"};
  auto named = [](const Axis& a) { return std::string(a.sign < 0 ? "-" : "+") + kNames[a.index]; };
  const Axis order[3] = {coord, up, front};  // onto x, y, z
  bool valid = true;
  for (int k = 0; k < 3; ++k) {
    const Axis& a = order[k];
    if (a.index < 0 || a.index > 2 || (a.sign != 1 && a.sign != -1)) valid = false;
    for (int j = 0; j < k; ++j)
      if (order[j].index == a.index) valid = false;
  }
  if (!valid) {
    axes.description = "axes = the file's stated axes name no valid frame (right " +
                       std::to_string(coord.index) + ", up " + std::to_string(up.index) +
                       ", front " + std::to_string(front.index) + "); taken as they come";
    return axes;
  }
  // Right-handed: row k maps the file's axis onto the import's axis k.
  aiMatrix4x4 change;
  change.a1 = change.b2 = change.c3 = 0;
  for (int k = 0; k < 3; ++k) change[k][order[k].index] = static_cast<float>(order[k].sign);
  if (change.IsIdentity()) return axes;
  // The same change in the left-handed import: z negated before and after.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if ((r == 2) != (c == 2)) change[r][c] = -change[r][c];
  axes.change = change;
  const bool mirror = determinant3(change) < 0;
  std::ostringstream os;
  os << "axes = the file's up " << named(up) << ", front " << named(front) << ", right "
     << named(coord) << (mirror ? " (left-handed)" : "") << "; turned to y up, front +z, right +x"
     << (mirror ? " with a mirror" : "");
  // FBX states its unit as centimetres per unit; the engine's files state none.
  double unit = 0;
  float unitFloat = 0;
  bool haveUnit = meta.Get(std::string("UnitScaleFactor"), unit);
  if (!haveUnit && meta.Get(std::string("UnitScaleFactor"), unitFloat))
    unit = unitFloat, haveUnit = true;
  if (haveUnit) os << "; unit " << unit << " cm, sizes kept as they are";
  axes.description = os.str();
  return axes;
}

DotXModel failed(const std::string& error) {
  DotXModel model;
  model.error = error;
  model.skeleton.bones.assign(1, Bone());
  model.skeleton.boneAnimTracks.assign(1, AnimTrack());
  return model;
}

class SceneConverter {
 public:
  SceneConverter(const aiScene& scene, const ConvertOptions& options)
      : scene(scene), options(options), system(System::GetInstance()) {}

  DotXModel run();

 private:
  bool chooseMeshes(std::string& error);
  bool chooseRoot(std::string& error);
  bool chooseAnimation(std::string& error);
  void buildBones(const aiNode* node, int parent);
  void collectSkinOffsets();
  uint32_t rigidBinding(const aiNode* node, const aiMatrix4x4& world, aiMatrix4x4& toStored);
  void addMesh(const aiMesh& source, const aiNode* node);
  void buildTracks();

  const aiScene& scene;
  const ConvertOptions& options;
  System& system;
  DotXModel model;

  bool openEnded = false;  // the animation does not end in its start pose
  SceneAxes axes;          // above the scene's root node
  std::unordered_map<const aiNode*, aiMatrix4x4> worlds;
  std::vector<const aiNode*> meshHolders;
  const aiNode* root = nullptr;
  const aiAnimation* animation = nullptr;
  std::vector<NodeFrame> frames;  // index = bone id
  std::unordered_map<const aiNode*, uint32_t> boneOf;
  std::unordered_map<std::string, const aiNode*> nodeByName;
  std::vector<bool> offsetSet;
  std::vector<aiMatrix4x4> offsets;  // per bone: world space into the bone's pose P
  size_t droppedInfluences = 0;
  size_t missingBoneWeights = 0;
};

bool SceneConverter::chooseMeshes(std::string& error) {
  const aiNode* named = nullptr;
  if (!options.meshFrame.empty()) named = scene.mRootNode->FindNode(options.meshFrame.c_str());
  std::vector<const aiNode*> holders;
  if (named != nullptr) meshNodes(named, holders);
  if (holders.empty() && options.meshFrameGiven) {
    std::vector<const aiNode*> all;
    meshNodes(scene.mRootNode, all);
    std::vector<std::string> names;
    for (const aiNode* n : all) names.push_back(shownName(n->mName));
    error =
        "no node with meshes named " + options.meshFrame + "; nodes with meshes: " + joined(names);
    return false;
  }
  if (holders.empty()) meshNodes(scene.mRootNode, holders);
  // Only triangle meshes remain after the import; a node whose meshes were all lines holds none.
  for (const aiNode* n : holders)
    for (unsigned k = 0; k < n->mNumMeshes; ++k) {
      const aiMesh* m = scene.mMeshes[n->mMeshes[k]];
      if ((m->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) != 0 && m->mNumFaces > 0) {
        meshHolders.push_back(n);
        break;
      }
    }
  if (meshHolders.empty()) {
    error = "no triangles in the file";
    return false;
  }
  return true;
}

bool SceneConverter::chooseRoot(std::string& error) {
  std::vector<const aiNode*> needed = meshHolders;
  for (const aiNode* holder : meshHolders)
    for (unsigned k = 0; k < holder->mNumMeshes; ++k) {
      const aiMesh* m = scene.mMeshes[holder->mMeshes[k]];
      for (unsigned b = 0; b < m->mNumBones; ++b) {
        const auto found = nodeByName.find(m->mBones[b]->mName.C_Str());
        if (found != nodeByName.end()) needed.push_back(found->second);
      }
    }
  // An animated node above them moves them all: the tree starts at the highest such node.
  const aiNode* lowest = lowestCommonAncestor(needed);
  if (animation != nullptr)
    for (unsigned c = 0; c < animation->mNumChannels; ++c) {
      const auto node = nodeByName.find(animation->mChannels[c]->mNodeName.C_Str());
      if (node != nodeByName.end() && isBelow(lowest, node->second)) lowest = node->second;
    }
  const auto named = nodeByName.find(options.rootFrame);
  if (named != nodeByName.end() && isBelow(lowest, named->second)) {
    root = named->second;
    return true;
  }
  if (options.rootFrameGiven) {
    std::vector<std::string> above;
    for (const aiNode* n : pathTo(lowest))
      if (n->mName.length > 0) above.emplace_back(n->mName.C_Str());
    error =
        "node " + options.rootFrame +
        (named == nodeByName.end() ? " is not in the file" : " is not above every mesh and bone") +
        "; nodes above them all: " + joined(above);
    return false;
  }
  root = lowest;
  system.Log("root frame = " + shownName(root->mName) +
             " (chosen: the lowest node above every mesh, bone and animated node that moves them)");
  return true;
}

bool SceneConverter::chooseAnimation(std::string& error) {
  if (scene.mNumAnimations == 0) return true;
  for (unsigned a = 0; a < scene.mNumAnimations; ++a)
    if (animationName(*scene.mAnimations[a], a) == options.animSet) {
      animation = scene.mAnimations[a];
      return true;
    }
  std::vector<std::string> names;
  for (unsigned a = 0; a < scene.mNumAnimations; ++a)
    names.push_back(animationName(*scene.mAnimations[a], a));
  if (options.animSetGiven) {
    error = "no animation named " + options.animSet + "; the file has: " + joined(names);
    return false;
  }
  animation = scene.mAnimations[0];
  system.Log("animation set = " + names[0] + " (chosen: the first of " +
             std::to_string(names.size()) + ")");
  return true;
}

void SceneConverter::buildBones(const aiNode* node, int parent) {
  const auto id = static_cast<uint32_t>(frames.size());
  frames.push_back(frameOf(node, worlds.at(node)));
  frames.back().parent = parent;
  boneOf[node] = id;
  Bone& bone = model.skeleton.bones.emplace_back();
  bone.id = id;
  bone.name = node->mName.C_Str();
  if (parent >= 0) model.skeleton.bones[static_cast<size_t>(parent)].children.push_back(id);
  for (unsigned c = 0; c < node->mNumChildren; ++c)
    buildBones(node->mChildren[c], static_cast<int>(id));
}

// A skin bone's offset takes the mesh's own space into the bone's; the vertices are stored in
// world space, so the offset starts from there, and ends in the pose P rather than the node.
void SceneConverter::collectSkinOffsets() {
  offsetSet.assign(frames.size(), false);
  offsets.assign(frames.size(), aiMatrix4x4());
  for (const aiNode* holder : meshHolders) {
    aiMatrix4x4 fromWorld = worlds.at(holder);
    fromWorld.Inverse();
    for (unsigned k = 0; k < holder->mNumMeshes; ++k) {
      const aiMesh* m = scene.mMeshes[holder->mMeshes[k]];
      for (unsigned b = 0; b < m->mNumBones; ++b) {
        const auto node = nodeByName.find(m->mBones[b]->mName.C_Str());
        if (node == nodeByName.end()) continue;
        const auto bone = boneOf.find(node->second);
        if (bone == boneOf.end() || offsetSet[bone->second]) continue;
        offsets[bone->second] =
            frames[bone->second].normalizing * m->mBones[b]->mOffsetMatrix * fromWorld;
        offsetSet[bone->second] = true;
      }
    }
  }
  model.weightedBones = static_cast<size_t>(std::count(offsetSet.begin(), offsetSet.end(), true));
}

// The bone that moves a vertex bound to the node, and the matrix from the vertex's world
// position to the position stored, which the bone's offset takes back to the pose's space.
uint32_t SceneConverter::rigidBinding(const aiNode* node, const aiMatrix4x4& world,
                                      aiMatrix4x4& toStored) {
  const uint32_t id = boneOf.at(node);
  aiMatrix4x4 intoPose = frames[id].normalizing * aiMatrix4x4(world).Inverse();
  if (!offsetSet[id]) {
    offsets[id] = intoPose;
    offsetSet[id] = true;
    toStored = aiMatrix4x4();
  } else {
    toStored = aiMatrix4x4(offsets[id]).Inverse() * intoPose;
  }
  return id;
}

void SceneConverter::addMesh(const aiMesh& source, const aiNode* node) {
  if ((source.mPrimitiveTypes & aiPrimitiveType_TRIANGLE) == 0) return;
  Mesh& mesh = model.mesh;
  const aiMatrix4x4 world = worlds.at(node);
  aiMatrix4x4 normalMatrix = upper3x3(world);
  normalMatrix.Inverse().Transpose();
  const bool flips = determinant3(world) < 0;
  const auto base = static_cast<uint32_t>(mesh.verts.size());

  // Influences per vertex: the strongest kept when there are more than a vertex holds.
  std::vector<std::vector<std::pair<float, uint32_t>>> influences(source.mNumVertices);
  for (unsigned b = 0; b < source.mNumBones; ++b) {
    const aiBone& bone = *source.mBones[b];
    const auto node = nodeByName.find(bone.mName.C_Str());
    const auto id = node == nodeByName.end() ? boneOf.end() : boneOf.find(node->second);
    for (unsigned w = 0; w < bone.mNumWeights; ++w) {
      const aiVertexWeight& vw = bone.mWeights[w];
      if (!(vw.mWeight > 0) || !std::isfinite(vw.mWeight) || vw.mVertexId >= source.mNumVertices)
        continue;
      if (id == boneOf.end()) {
        ++missingBoneWeights;
        continue;
      }
      auto& list = influences[vw.mVertexId];
      const auto same = std::find_if(list.begin(), list.end(),
                                     [&](const auto& e) { return e.second == id->second; });
      if (same != list.end())
        same->first += vw.mWeight;
      else
        list.emplace_back(vw.mWeight, id->second);
    }
  }

  aiMatrix4x4 toStored;
  uint32_t ownBone = 0;
  bool ownBoneBound = false;
  for (unsigned v = 0; v < source.mNumVertices; ++v) {
    const aiVector3D p = world * source.mVertices[v];
    Vertex& vertex = mesh.verts.emplace_back(p.x, p.y, p.z);
    auto& list = influences[v];
    if (list.empty()) {
      // A vertex no bone holds moves with its mesh's node.
      if (!ownBoneBound) ownBone = rigidBinding(node, world, toStored), ownBoneBound = true;
      const aiVector3D stored = toStored * p;
      vertex.pos[0] = stored.x, vertex.pos[1] = stored.y, vertex.pos[2] = stored.z;
      vertex.boneIndex[0] = ownBone;
      vertex.skinWeights[0] = 1;
      vertex.numBones = 1;
      continue;
    }
    if (list.size() > kMaxInfluences) {
      std::partial_sort(list.begin(), list.begin() + kMaxInfluences, list.end(),
                        [](const auto& a, const auto& b) { return a.first > b.first; });
      list.resize(kMaxInfluences);
      ++droppedInfluences;
    }
    for (const auto& [weight, bone] : list) {
      vertex.boneIndex[vertex.numBones] = bone;
      vertex.skinWeights[vertex.numBones] = weight;
      ++vertex.numBones;
    }
  }

  for (unsigned f = 0; f < source.mNumFaces; ++f) {
    const aiFace& face = source.mFaces[f];
    if (face.mNumIndices != 3) continue;
    unsigned corners[3] = {face.mIndices[0], face.mIndices[1], face.mIndices[2]};
    // A mirroring node turns the winding over; turned back, the front stays the front.
    if (flips) std::swap(corners[1], corners[2]);
    Triangle& tri = mesh.tris.emplace_back(base + corners[0], base + corners[1], base + corners[2]);
    for (int c = 0; c < 3; ++c) {
      const unsigned v = corners[c];
      if (source.mNormals != nullptr) {
        aiVector3D n = normalMatrix * source.mNormals[v];
        const float length = n.Length();
        if (length > 0 && std::isfinite(length)) n /= length;
        tri.normals[c][0] = n.x, tri.normals[c][1] = n.y, tri.normals[c][2] = n.z;
      }
      if (source.mTextureCoords[0] != nullptr)
        tri.texCoords[c][0] = source.mTextureCoords[0][v].x,
        tri.texCoords[c][1] = source.mTextureCoords[0][v].y;
      if (source.mColors[0] != nullptr)
        tri.colors[c][0] = source.mColors[0][v].r, tri.colors[c][1] = source.mColors[0][v].g,
        tri.colors[c][2] = source.mColors[0][v].b;
    }
  }
}

// Each bone's keys at every time any stream of its channel has a key, plus the start and the
// end of the animation, so that every track loops over the whole animation; a bone without a
// channel keeps its rest pose as one key.
//
// A track plays from its last key back to its first over the interval up to its duration. In a
// looping animation the end pose is the start pose: the key at the end is left out and the
// duration is the animation's. An animation that ends elsewhere would lose its last stretch
// that way (a clip of two keys would not move at all), so its end keys stay and every track
// returns to the start within one more tick.
void SceneConverter::buildTracks() {
  Skeleton& skeleton = model.skeleton;
  skeleton.boneAnimTracks.assign(frames.size(), AnimTrack());
  std::unordered_map<const aiNode*, const aiNodeAnim*> channels;
  double ticksPerSecond = kDefaultTicksPerSecond;
  if (animation != nullptr) {
    for (unsigned c = 0; c < animation->mNumChannels; ++c) {
      const auto node = nodeByName.find(animation->mChannels[c]->mNodeName.C_Str());
      if (node != nodeByName.end()) channels.emplace(node->second, animation->mChannels[c]);
    }
    std::ostringstream os;
    if (animation->mTicksPerSecond > 0) {
      ticksPerSecond = animation->mTicksPerSecond;
    } else if (options.ticksPerSecond > 0) {
      ticksPerSecond = options.ticksPerSecond;
      os << "key time unit = 1/" << ticksPerSecond << " s (--ticks-per-second)";
    } else {
      os << "key time unit = 1/" << kDefaultTicksPerSecond
         << " s (the file states no tick rate; assimp's default)";
    }
    if (!os.str().empty()) system.Log(os.str());
  }
  const aiMatrix4x4 aboveRoot = root->mParent != nullptr ? worlds.at(root->mParent) : axes.change;

  for (size_t id = 0; id < frames.size(); ++id) {
    const NodeFrame& frame = frames[id];
    // P(node) = P(parent) * K: K = N(parent)^-1 * L * N(node) below the root, and
    // world(parent) * L * N(root) at the root.
    const aiMatrix4x4 before =
        frame.parent < 0 ? aboveRoot : frames[static_cast<size_t>(frame.parent)].normalizing;
    const aiMatrix4x4 after = frame.denormalizing;
    AnimTrack& track = skeleton.boneAnimTracks[id];
    const auto channel = channels.find(frame.node);
    if (channel == channels.end()) {
      track.keyFrames.push_back(keyOf(before * frame.node->mTransformation * after, 0));
      continue;
    }
    const aiNodeAnim& c = *channel->second;
    std::vector<double> times{0.0};
    if (animation->mDuration > 0) times.push_back(animation->mDuration);
    for (unsigned k = 0; k < c.mNumPositionKeys; ++k) times.push_back(c.mPositionKeys[k].mTime);
    for (unsigned k = 0; k < c.mNumRotationKeys; ++k) times.push_back(c.mRotationKeys[k].mTime);
    for (unsigned k = 0; k < c.mNumScalingKeys; ++k) times.push_back(c.mScalingKeys[k].mTime);
    times.erase(std::remove_if(times.begin(), times.end(),
                               [](double t) { return !std::isfinite(t) || t < 0; }),
                times.end());
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    for (double t : times)
      track.keyFrames.push_back(
          keyOf(before * localAt(c, frame.node->mTransformation, t) * after, t / ticksPerSecond));
    if (track.keyFrames.size() >= 2) {
      const AnimKey& first = track.keyFrames.front();
      const AnimKey& last = track.keyFrames.back();
      const float turn = std::fabs(Dot(first.rot, last.rot));
      const float shift = Length(first.trans - last.trans);
      const float reach = std::max(Length(first.trans), Length(last.trans));
      if (turn < 1 - 1e-5f || shift > 1e-4f * std::max(reach, 1.0f)) openEnded = true;
    }
  }
  const double oneTick = 1 / ticksPerSecond;
  for (AnimTrack& track : skeleton.boneAnimTracks) {
    if (track.keyFrames.size() < 2) continue;
    track.duration = track.keyFrames.back().time;
    if (openEnded)
      track.duration += oneTick;
    else
      track.keyFrames.pop_back();
  }
  if (openEnded) {
    std::ostringstream os;
    os << "animation end = not its start pose; the end keys are kept and the loop returns to "
          "the start in one tick ("
       << oneTick << " s)";
    system.Log(os.str());
  }
}

DotXModel SceneConverter::run() {
  std::string error;
  // The file's axes turn the whole tree: every node's world matrix, and so the vertices, the
  // bones' poses and keys, and the offsets taken from them.
  axes = sceneAxes(scene);
  if (!axes.description.empty()) system.Log(axes.description);
  collectNodes(scene.mRootNode, axes.change, worlds);
  // Names are unique in almost every file; where not, the one nearest the top wins.
  std::vector<const aiNode*> order{scene.mRootNode};
  for (size_t k = 0; k < order.size(); ++k) {
    const aiNode* n = order[k];
    if (n->mName.length > 0) nodeByName.emplace(n->mName.C_Str(), n);
    for (unsigned c = 0; c < n->mNumChildren; ++c) order.push_back(n->mChildren[c]);
  }
  if (!chooseMeshes(error) || !chooseAnimation(error) || !chooseRoot(error)) return failed(error);

  buildBones(root, -1);
  collectSkinOffsets();
  size_t meshCount = 0;
  for (const aiNode* holder : meshHolders)
    for (unsigned k = 0; k < holder->mNumMeshes; ++k)
      addMesh(*scene.mMeshes[holder->mMeshes[k]], holder), ++meshCount;
  for (size_t id = 0; id < frames.size(); ++id)
    model.skeleton.bones[id].setOffsetMatrix(toEngine(offsets[id]));
  buildTracks();
  model.mesh.normalizeSkinWeights();
  model.mesh.name = meshHolders.size() == 1 ? meshHolders[0]->mName.C_Str() : root->mName.C_Str();
  model.isStatic = model.weightedBones == 0;

  if (meshCount > 1) system.Log("joined meshes = " + std::to_string(meshCount));
  if (droppedInfluences > 0) {
    std::ostringstream os;
    os << "skin weights = " << droppedInfluences << " vertices had more than " << kMaxInfluences
       << " bones; the " << kMaxInfluences << " strongest kept and renormalised";
    system.Log(os.str());
  }
  if (missingBoneWeights > 0)
    system.Log("skin weights = " + std::to_string(missingBoneWeights) +
               " weights name a bone without a node; left out");
  const bool mirrored =
      std::any_of(frames.begin(), frames.end(), [](const NodeFrame& f) { return f.mirrored; });
  if (mirrored) system.Log("mirrored nodes = their mirror is kept in the offsets and vertices");
  if (model.skeleton.bones.size() > Skeleton::kMaxBones) {
    std::ostringstream os;
    os << "bones = " << model.skeleton.bones.size() << " (more than the " << Skeleton::kMaxBones
       << " of the engine's skinning palette; the file keeps them all)";
    system.Log(os.str());
  }
  for (const Vertex& v : model.mesh.verts)
    for (float p : v.pos)
      if (!std::isfinite(p)) return failed("a vertex position is not a finite number");
  return model;
}

void describeNode(std::ostream& os, const aiNode* node, int depth) {
  os << std::string(static_cast<size_t>(2 + 2 * depth), ' ') << shownName(node->mName);
  if (node->mNumMeshes > 0) os << " (" << node->mNumMeshes << " meshes)";
  os << "\n";
  for (unsigned c = 0; c < node->mNumChildren; ++c) describeNode(os, node->mChildren[c], depth + 1);
}

}  // namespace

bool isAssimpFormat(const std::string& path) {
  const std::string ext = lowerExtension(path);
  if (ext.size() < 2 || ext == ".x") return false;
  return Assimp::Importer().IsExtensionSupported(ext);
}

DotXModel importWithAssimp(const std::string& path, const ConvertOptions& options) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    DotXModel model = failed("cannot open input file");
    model.inputOpened = false;
    return model;
  }
  Assimp::Importer importer;
  std::string error;
  const aiScene* scene = readScene(importer, path, error);
  if (scene == nullptr) return failed(error);
  return SceneConverter(*scene, options).run();
}

Expected<std::string> describeAssimpFile(const std::string& path) {
  Assimp::Importer importer;
  std::string error;
  const aiScene* scene = readScene(importer, path, error);
  if (scene == nullptr) return ReadError{path, "", error, error};
  std::ostringstream os;
  os << "nodes:\n";
  describeNode(os, scene->mRootNode, 0);
  os << "meshes:\n";
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh& mesh = *scene->mMeshes[m];
    os << "  " << m << " " << shownName(mesh.mName) << ": " << mesh.mNumVertices << " vertices, "
       << mesh.mNumFaces << " triangles, " << mesh.mNumBones << " bones\n";
  }
  os << "animations:\n";
  for (unsigned a = 0; a < scene->mNumAnimations; ++a) {
    const aiAnimation& anim = *scene->mAnimations[a];
    const double rate = anim.mTicksPerSecond > 0 ? anim.mTicksPerSecond : kDefaultTicksPerSecond;
    os << "  " << animationName(anim, a) << ": " << anim.mDuration / rate << " s, "
       << anim.mNumChannels << " channels\n";
  }
  return os.str();
}
