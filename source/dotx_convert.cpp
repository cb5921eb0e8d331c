// Conversion of a .x scene read by the grammar reader: the mesh, root frame and animation set
// found by name or chosen, every mesh under the mesh frame joined in its place, the skeleton
// from the root frame's tree; and the choice between that reader and the exporter-layout one.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "dotx_internal.h"
#include "dotx_parser.h"
#include "dotx_scene.h"
#include "engine_report.h"
#include "system.h"

namespace {

using FramePath = std::vector<const XFrameNode*>;  // from the top of the file down to a frame

// Depth-first search, a parent before its children, so the first match in file order wins when
// names repeat. On success the path holds the whole chain from the start frame to the match; on
// failure the pop takes back what this call pushed, so the caller's path is as it was. Unnamed
// frames do not match, even for an empty name.
bool findFrame(const XFrameNode& frame, std::string_view name, FramePath& path) {
  path.push_back(&frame);
  if (!frame.name.empty() && frame.name == name) return true;
  for (const XFrameNode& c : frame.children)
    if (findFrame(c, name, path)) return true;
  path.pop_back();
  return false;
}

// The path to every named frame, the first in the file's order where names repeat (the one
// findFrame finds).
void indexFrames(const XFrameNode& frame, FramePath& path,
                 std::unordered_map<std::string_view, FramePath>& out) {
  path.push_back(&frame);
  if (!frame.name.empty()) out.emplace(frame.name, path);
  for (const XFrameNode& c : frame.children) indexFrames(c, path, out);
  path.pop_back();
}

// The longest shared start of the paths, compared by frame address and not by name. Paths top/A/B
// and top/A/C give top/A; top/A and top/A/B give top/A, so the result can itself be one of the
// frames. A single path gives itself, no paths give an empty one.
FramePath commonAncestor(const std::vector<FramePath>& paths) {
  if (paths.empty()) return {};
  FramePath common = paths[0];
  for (const FramePath& p : paths) {
    size_t k = 0;
    while (k < common.size() && k < p.size() && common[k] == p[k]) ++k;
    common.resize(k);
  }
  return common;
}

// Every frame of the subtree that holds a mesh (with skin weights when skinnedOnly).
void framesWithMeshes(const XFrameNode& frame, bool skinnedOnly, FramePath& path,
                      std::vector<FramePath>& out) {
  path.push_back(&frame);
  for (const XMesh& m : frame.meshes) {
    if (!skinnedOnly || !m.skins.empty()) {
      // One entry per frame is enough, hence the break: further meshes of the same frame would
      // only repeat the path.
      out.push_back(path);
      break;
    }
  }
  for (const XFrameNode& c : frame.children) framesWithMeshes(c, skinnedOnly, path, out);
  path.pop_back();
}

// Multiplies from the top down, so a point multiplied on the right meets the deepest frame's
// matrix first and the top's last. The last frame's own matrix is included.
Matrix worldOf(const FramePath& path) {
  Matrix world;
  for (const XFrameNode* f : path) world = world * f->matrix;
  return world;
}

// The inverse of an affine matrix (rotation, scale and translation; the last row 0 0 0 1).
Matrix inverseAffine(const Matrix& a) {
  // Elements lie column after column in m: row r of column c is m[c * 4 + r], which puts the
  // translation in m[12] to m[14].
  auto at = [&](int r, int c) { return a.m[c * 4 + r]; };
  const float c00 = at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1);
  const float c01 = at(1, 2) * at(2, 0) - at(1, 0) * at(2, 2);
  const float c02 = at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0);
  const float det = at(0, 0) * c00 + at(0, 1) * c01 + at(0, 2) * c02;
  // A collapsed matrix has no inverse, and the division below would give infinities. A uniform
  // scale of 0.001 has determinant 1e-9 and passes; a scale of 1e-7 gives 1e-21 and gets the
  // default matrix instead.
  if (NanOrAtMost(std::fabs(det), 1e-20f)) return Matrix();
  const float k = 1.0f / det;
  float inv[3][3] = {{c00 * k, (at(0, 2) * at(2, 1) - at(0, 1) * at(2, 2)) * k,
                      (at(0, 1) * at(1, 2) - at(0, 2) * at(1, 1)) * k},
                     {c01 * k, (at(0, 0) * at(2, 2) - at(0, 2) * at(2, 0)) * k,
                      (at(0, 2) * at(1, 0) - at(0, 0) * at(1, 2)) * k},
                     {c02 * k, (at(0, 1) * at(2, 0) - at(0, 0) * at(2, 1)) * k,
                      (at(0, 0) * at(1, 1) - at(0, 1) * at(1, 0)) * k}};
  Matrix r;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) r.m[col * 4 + row] = inv[row][col];
    // The inverse translation is the old one turned and scaled by the inverse 3x3 part, then
    // negated. With a scale of 2 and a translation of 4 on x, the inverse scales by 0.5 and moves
    // by -2, which takes x = 4 back to 0.
    r.m[12 + row] = -(inv[row][0] * at(0, 3) + inv[row][1] * at(1, 3) + inv[row][2] * at(2, 3));
  }
  return r;
}

// The key of a frame's own transform, read like a whole-matrix animation key.
AnimKey restKey(const Matrix& matrix) {
  // Works on a copy, since the scale must be divided out before the quaternion is taken and the
  // caller still needs the frame's matrix as it was read.
  Matrix m = matrix;
  orthonormalizeColumns(m);
  const QuatVec pose(m);
  AnimKey key;
  key.rot = normalizedOrKept(pose.q);
  key.trans = pose.t;
  return key;
}

// Value of one key stream at a time. The stream must be sorted by time and hold at least one key,
// as front() and back() are read at once. Times outside the keys get the end values; nothing is
// extrapolated.
template <class T>
T sampleStream(const std::vector<std::pair<double, T>>& stream, double time,
               T (*blend)(const T&, const T&, float)) {
  if (time <= stream.front().first) return stream.front().second;
  if (time >= stream.back().first) return stream.back().second;
  // The end tests above leave only times strictly inside the stream, so the first later key exists
  // and has a key before it. Among inner keys of equal time, prev is the last one.
  const auto next = std::upper_bound(stream.begin(), stream.end(), time,
                                     [](double t, const auto& key) { return t < key.first; });
  const auto prev = next - 1;
  // Keys at 0 and 10 sampled at 4 blend with factor 0.4.
  const double span = next->first - prev->first;
  return blend(prev->second, next->second,
               span > 0 ? static_cast<float>((time - prev->first) / span) : 0.0f);
}

Vector lerp(const Vector& a, const Vector& b, float t) { return a + (b - a) * t; }
Quaternion nlerp(const Quaternion& a, const Quaternion& b, float t) {
  const float dot = a.s * b.s + Dot(a.v, b.v);
  // q and -q are the same rotation. Flipping b when the two point apart makes the blend take the
  // shorter way round; the sum is shorter than a unit quaternion, so it is normalized again.
  const Quaternion bb = dot < 0 ? b * -1.0f : b;
  return normalizedOrKept(a * (1 - t) + bb * t);
}

// One key per time of any stream; a stream without a key at that time gives its value
// between its neighbours, so no key keeps the empty default of a stream it lacks.
std::vector<AnimKey> channelKeys(const XChannel& c, const AnimKey& rest) {
  // Takes the stream by value, so the channel keeps its file order. The stable sort keeps keys of
  // equal time in the order they were written.
  auto sortedCopy = [](auto s) {
    std::stable_sort(s.begin(), s.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return s;
  };
  const auto rotations = sortedCopy(c.rotations);
  const auto positions = sortedCopy(c.positions);
  const auto matrices = sortedCopy(c.matrices);
  std::vector<double> times;
  for (const auto& k : rotations) times.push_back(k.first);
  for (const auto& k : positions) times.push_back(k.first);
  for (const auto& k : matrices) times.push_back(k.first);
  std::sort(times.begin(), times.end());
  // The union of the times, each once. Rotations at 0 and 10 with positions at 0 and 5 give keys
  // at 0, 5 and 10: at 5 the rotation is halfway, at 10 the position holds its value from 5.
  times.erase(std::unique(times.begin(), times.end()), times.end());
  // Matrix keys are split into two streams so that rotation and translation can each be blended in
  // their own way.
  std::vector<std::pair<double, Quaternion>> matrixRotations;
  std::vector<std::pair<double, Vector>> matrixPositions;
  for (const auto& m : matrices)
    matrixRotations.emplace_back(m.first, m.second.q),
        matrixPositions.emplace_back(m.first, m.second.t);
  std::vector<AnimKey> keys;
  for (double t : times) {
    // Starting from the rest pose lets a channel that holds only rotations keep the frame's own
    // translation, and the other way round.
    AnimKey key = rest;
    key.time = t;
    if (!matrices.empty()) {
      key.rot = sampleStream<Quaternion>(matrixRotations, t, nlerp);
      key.trans = sampleStream<Vector>(matrixPositions, t, lerp);
    }
    // Applied after the matrix streams, so separate rotation or position keys override what a
    // matrix key says at the same time.
    if (!rotations.empty()) key.rot = sampleStream<Quaternion>(rotations, t, nlerp);
    if (!positions.empty()) key.trans = sampleStream<Vector>(positions, t, lerp);
    keys.push_back(key);
  }
  return keys;
}

// A transform that mirrors (a negative determinant) cannot be a bone's pose, which is a
// rotation and a translation. The mirror is moved down the tree instead, as the mirror of z,
// F: a mirrored frame keeps its transform times F, every frame below an odd number of mirrors
// is seen through it (F M F, again a rotation), and the F left at the bottom of a chain goes
// into the bind matrix of that bone. The vertices already stand where the frames put them,
// so the bones times the bind matrices give the file's pose at every time.
Matrix mirroredZColumn(Matrix m) {  // m F
  for (int r = 0; r < 3; ++r) m(r, 2) = -m(r, 2);
  return m;
}
Matrix mirroredZRow(Matrix m) {  // F m
  for (int c = 0; c < 4; ++c) m(2, c) = -m(2, c);
  return m;
}
// F K F of a key's rotation and translation, exact: the quaternion's x and y and the
// translation's z change sign.
AnimKey seenThroughMirror(AnimKey key) {
  key.rot.v.x = -key.rot.v.x;
  key.rot.v.y = -key.rot.v.y;
  key.trans.z = -key.trans.z;
  return key;
}

bool isIdentity(const Matrix& m) {
  const Matrix identity;
  return std::equal(std::begin(m.m), std::end(m.m), std::begin(identity.m));
}

// The first channel of the set for each target frame.
using ChannelsByTarget = std::unordered_map<std::string_view, const XChannel*>;

ChannelsByTarget channelsOf(const XAnimationSet* set) {
  ChannelsByTarget channels;
  if (set != nullptr)
    for (const XChannel& c : set->channels)
      if (!c.target.empty()) channels.emplace(c.target, &c);
  return channels;
}

// What the walk of the bone frames learns on its way down.
struct BoneWalk {
  ChannelsByTarget channels;
  std::vector<std::string> mirroredFrames;              // frames whose own transform mirrors
  std::unordered_map<std::string, bool> mirroredWorld;  // per bone frame: an odd number above
  std::unordered_map<std::string, QuatVec> restPose;    // per bone frame: its rest pose as the
                                                        // bones give it, in model space
  std::unordered_map<std::string, float> scale;  // per bone frame: the uniform scale of its world
};

// The scale of a transform that scales all three axes alike, else 1: a bone's pose holds no
// scale, so a uniform one is carried down into the translations below it instead (one that
// differs per axis cannot be, and is dropped as before).
float uniformScale(const Matrix& m) {
  const float a = Length(m.GetColumn(0)), b = Length(m.GetColumn(1)), c = Length(m.GetColumn(2));
  const float k = (a + b + c) / 3;
  if (!(k > 0) || !std::isfinite(k)) return 1;
  const float spread = std::max({std::fabs(a - k), std::fabs(b - k), std::fabs(c - k)});
  if (spread > 1e-4f * k || std::fabs(k - 1) < 1e-5f) return 1;
  return k;
}

// The bone tree: frames in the form the skeleton builder takes, with their keys attached.
// parentMirrored: the frames above mirror. prefix (the root only): the pose of the frames above.
// parentScale: the uniform scale of the frames above.
void toBoneFrame(const XFrameNode& from, BoneWalk& walk, bool parentMirrored, float parentScale,
                 const QuatVec& parentRest, const QuatVec* prefix, DotXFrame& to) {
  to.name = from.name;
  to.matrix = from.matrix;
  const auto found = from.name.empty() ? walk.channels.end() : walk.channels.find(from.name);
  const XChannel* channel = found != walk.channels.end() ? found->second : nullptr;
  const bool mirrors = determinant3(from.matrix) < 0 || (channel && channel->mirroredMatrices);
  if (mirrors) walk.mirroredFrames.push_back(from.name);
  const AnimKey rest = restKey(mirrors ? mirroredZColumn(from.matrix) : from.matrix);
  to.animKeys = channel != nullptr ? channelKeys(*channel, rest) : std::vector<AnimKey>{rest};
  if (to.animKeys.empty()) to.animKeys.push_back(rest);
  AnimKey boneRest = rest;
  auto place = [&](AnimKey& key) {
    if (parentMirrored) key = seenThroughMirror(key);
    if (parentScale != 1) key.trans = key.trans * parentScale;
    if (prefix != nullptr) {
      const QuatVec pose = *prefix * QuatVec(key.rot, key.trans);
      key.rot = normalizedOrKept(pose.q), key.trans = pose.t;
    }
  };
  if (parentMirrored || parentScale != 1 || prefix != nullptr) {
    for (AnimKey& key : to.animKeys) place(key);
    place(boneRest);
  }
  const bool worldMirrored = parentMirrored != mirrors;
  const float worldScale = parentScale * uniformScale(from.matrix);
  const QuatVec pose = parentRest * QuatVec(boneRest.rot, boneRest.trans);
  if (!from.name.empty()) {
    walk.mirroredWorld.emplace(from.name, worldMirrored);
    walk.restPose.emplace(from.name, pose);
    walk.scale.emplace(from.name, worldScale);
  }
  for (const XFrameNode& c : from.children)
    toBoneFrame(c, walk, worldMirrored, worldScale, pose, nullptr, to.children[c.name]);
}

std::string shown(const std::string& name) { return name.empty() ? "(the top of the file)" : name; }

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + shown(n);
  return text;
}

void namedFrames(const XFrameNode& frame, bool withMeshOnly, std::vector<std::string>& out) {
  if (!frame.name.empty() && (!withMeshOnly || !frame.meshes.empty())) out.push_back(frame.name);
  for (const XFrameNode& c : frame.children) namedFrames(c, withMeshOnly, out);
}

std::string frameList(const XScene& scene, bool withMeshOnly) {
  std::vector<std::string> names;
  namedFrames(scene.top, withMeshOnly, names);
  return names.empty() ? std::string("none") : joined(names);
}

// A mesh without skin weights: where its vertices and triangles went, and its frames.
struct RigidMesh {
  FramePath path;  // from the top of the file to the mesh's frame
  size_t firstVertex, endVertex, firstTriangle, endTriangle;
};

// The bones the skin weights name so far: their infos, bind matrices before the scale is
// taken out (rawOffsets) and the index of each name among them.
struct SkinBones {
  std::vector<BoneInfo> infos;
  std::vector<Matrix> rawOffsets;
  std::unordered_map<std::string, size_t> indexOf;
};

void addMesh(const XMesh& source, const Matrix& world, Mesh& mesh, SkinBones& bones) {
  std::vector<BoneInfo>& infos = bones.infos;
  const auto base = static_cast<uint32_t>(mesh.verts.size());
  for (const Vector& p : source.positions) {
    const Vector w = world * Vector(p.x, p.y, p.z, 1);
    mesh.verts.emplace_back(w.x, w.y, w.z);
  }
  auto direction = [&](const Vector& n) {
    Vector d = world * Vector(n.x, n.y, n.z, 0);
    d.w = 0;
    const float length = Length(d);
    return length > 0 ? d * (1.0f / length) : d;
  };
  const bool normalsPerCorner = source.normalFaces.size() == source.faces.size();
  for (size_t f = 0; f < source.faces.size(); ++f) {
    const std::vector<uint32_t>& face = source.faces[f];
    // Polygons become fans around their first corner.
    for (size_t k = 1; k + 1 < face.size(); ++k) {
      const size_t corner[3] = {0, k, k + 1};
      Triangle& tri = mesh.tris.emplace_back(base + face[0], base + face[k], base + face[k + 1]);
      for (int c = 0; c < 3; ++c) {
        const uint32_t v = face[corner[c]];
        const Vector* normal = nullptr;
        if (normalsPerCorner && source.normalFaces[f].size() == face.size())
          normal = &source.normals[source.normalFaces[f][corner[c]]];
        else if (v < source.normals.size())
          normal = &source.normals[v];
        if (normal != nullptr) {
          const Vector n = direction(*normal);
          tri.normals[c][0] = n.x, tri.normals[c][1] = n.y, tri.normals[c][2] = n.z;
        }
        if (v < source.texCoords.size())
          tri.texCoords[c][0] = source.texCoords[v].x, tri.texCoords[c][1] = source.texCoords[v].y;
        if (v < source.colors.size())
          tri.colors[c][0] = source.colors[v].x, tri.colors[c][1] = source.colors[v].y,
          tri.colors[c][2] = source.colors[v].z;
      }
    }
  }
  // Offsets take a vertex from its mesh's space to the bone's; the vertices now stand where
  // the frames put them, so the offsets start from there.
  const Matrix fromWorld = inverseAffine(world);
  for (const XSkinWeights& skin : source.skins) {
    const auto [index, added] = bones.indexOf.emplace(skin.bone, infos.size());
    if (added) {
      BoneInfo& info = infos.emplace_back();
      info.name = skin.bone;
      info.id = static_cast<int32_t>(infos.size() - 1);
      Matrix offset = skin.offset;
      bones.rawOffsets.push_back(offset * fromWorld);
      orthonormalizeColumns(offset);
      info.offsetMatrix = offset * fromWorld;
      orthonormalizeColumns(info.offsetMatrix);
    }
    BoneInfo* const found = &infos[index->second];
    for (const auto& [v, w] : skin.weights) {
      if (std::fabs(w) < 0.0001f) continue;
      Vertex& vertex = mesh.verts[base + v];
      if (vertex.numBones >= 4) continue;  // a fifth influence is dropped
      vertex.boneIndex[vertex.numBones] = static_cast<uint32_t>(found->id);
      vertex.skinWeights[vertex.numBones] = w;
      ++vertex.numBones;
      found->weights.emplace_back(static_cast<int32_t>(base + v), w);
    }
  }
}

void collectMeshes(const XFrameNode& frame, const Matrix& world, FramePath& path, Mesh& mesh,
                   SkinBones& bones, size_t& count, std::vector<RigidMesh>& rigid) {
  path.push_back(&frame);
  for (const XMesh& m : frame.meshes) {
    const size_t vertices = mesh.verts.size(), triangles = mesh.tris.size();
    addMesh(m, world, mesh, bones), ++count;
    if (m.skins.empty())
      rigid.push_back({path, vertices, mesh.verts.size(), triangles, mesh.tris.size()});
  }
  for (const XFrameNode& c : frame.children)
    collectMeshes(c, world * c.matrix, path, mesh, bones, count, rigid);
  path.pop_back();
}

}  // namespace

DotXModel convertXScene(const XScene& scene, const ConvertOptions& options) {
  System& system = System::GetInstance();
  DotXModel model;

  const XAnimationSet* set = nullptr;
  for (const XAnimationSet& s : scene.sets)
    if (s.name == options.animSet) set = &s;
  if (set == nullptr && options.animSetGiven) {
    std::vector<std::string> names;
    for (const XAnimationSet& s : scene.sets)
      names.push_back(s.name.empty() ? "(unnamed)" : s.name);
    model.error = "no animation set named " + options.animSet +
                  " (animation sets: " + (names.empty() ? std::string("none") : joined(names)) +
                  ")";
    return model;
  }
  const bool firstSet = set == nullptr && !scene.sets.empty();  // logged after the root
  if (firstSet) set = &scene.sets[0];

  // A mesh without skin weights in an animated frame, or below one, moves with the nearest
  // named frame at or above it (its own frame's bone): those frames must be bones too.
  std::unordered_set<std::string_view> animated;
  if (set != nullptr)
    for (const XChannel& c : set->channels)
      if (!c.target.empty() &&
          (!c.rotations.empty() || !c.positions.empty() || !c.matrices.empty()))
        animated.insert(c.target);
  auto isAnimated = [&](const XFrameNode* f) {
    return !f->name.empty() && animated.count(f->name) != 0;
  };
  // The mesh frame: the named one when it holds a mesh, else the frame holding the skinned
  // meshes and the animated ones without weights (their nearest common ancestor), else the one
  // holding every mesh.
  FramePath meshPath;
  std::vector<FramePath> holders;
  FramePath scratch;
  const bool meshFrameFound = findFrame(scene.top, options.meshFrame, meshPath);
  if (meshFrameFound) {
    framesWithMeshes(*meshPath.back(), false, scratch, holders);
    if (holders.empty()) meshPath.clear();
  }
  if (meshPath.empty() && options.meshFrameGiven) {
    model.error = (meshFrameFound ? "frame " + options.meshFrame + " holds no mesh"
                                  : "no frame named " + options.meshFrame) +
                  " (frames with a mesh: " + frameList(scene, true) + ")";
    return model;
  }
  if (meshPath.empty()) {
    holders.clear();
    framesWithMeshes(scene.top, true, scratch, holders);
    const char* why = "the frame holding the skinned meshes";
    if (!holders.empty()) {
      std::vector<FramePath> all;
      framesWithMeshes(scene.top, false, scratch, all);
      for (const FramePath& p : all) {
        const bool unweighted = std::any_of(p.back()->meshes.begin(), p.back()->meshes.end(),
                                            [](const XMesh& m) { return m.skins.empty(); });
        if (unweighted && std::any_of(p.begin(), p.end(), isAnimated)) {
          if (std::find(holders.begin(), holders.end(), p) == holders.end()) holders.push_back(p);
          why = "the frame holding the skinned meshes and the animated ones without weights";
        }
      }
    }
    if (holders.empty()) {
      framesWithMeshes(scene.top, false, scratch, holders);
      why = "the frame holding the meshes";
    }
    if (holders.empty()) {
      model.error = "no mesh in the file";
      model.skeleton.bones.assign(1, Bone());
      model.skeleton.boneAnimTracks.assign(1, AnimTrack());
      model.skeleton.bones[0].id = 0;
      return model;
    }
    meshPath = commonAncestor(holders);
    system.Log("mesh frame = " + shown(meshPath.back()->name) + " (" + options.meshFrame +
               " is not a frame with a mesh; chosen: " + why + ")");
  }

  SkinBones skinBones;
  std::vector<RigidMesh> rigid;
  size_t meshCount = 0;
  FramePath above(meshPath.begin(), meshPath.end() - 1);
  collectMeshes(*meshPath.back(), worldOf(meshPath), above, model.mesh, skinBones, meshCount,
                rigid);
  std::vector<BoneInfo>& infos = skinBones.infos;
  const std::vector<Matrix>& rawOffsets = skinBones.rawOffsets;
  model.mesh.name = meshPath.back()->name;
  model.weightedBones = infos.size();

  struct RigidBinding {
    const RigidMesh* mesh;
    FramePath bonePath;  // from the top to the frame whose bone moves it
  };
  std::vector<RigidBinding> bindings;
  for (const RigidMesh& r : rigid) {
    if (std::none_of(r.path.begin(), r.path.end(), isAnimated)) continue;
    size_t k = r.path.size();
    while (k > 0 && r.path[k - 1]->name.empty()) --k;
    if (k > 0) bindings.push_back({&r, FramePath(r.path.begin(), r.path.begin() + k)});
  }

  // The frames the bone tree must hold: those the skin weights name and those of the moving
  // rigid meshes.
  std::vector<FramePath> required;
  if (!infos.empty()) {
    std::unordered_map<std::string_view, FramePath> framePaths;
    FramePath walked;
    indexFrames(scene.top, walked, framePaths);
    for (const BoneInfo& info : infos) {
      const auto found = framePaths.find(info.name);
      if (found != framePaths.end()) required.push_back(found->second);
    }
  }
  for (const RigidBinding& b : bindings) required.push_back(b.bonePath);
  auto notBelow = [&](const FramePath& root) {
    std::vector<std::string> outside;
    for (const FramePath& p : required)
      if (p.size() < root.size() || p[root.size() - 1] != root.back()) {
        if (std::find(outside.begin(), outside.end(), p.back()->name) == outside.end())
          outside.push_back(p.back()->name);
      }
    return outside;
  };

  // The root frame: the named one when every frame the tree must hold lies below it, else the
  // top of the tree holding them; a model without weights is static and its skeleton is its
  // frame tree.
  FramePath rootPath;
  const bool rootFound = findFrame(scene.top, options.rootFrame, rootPath);
  const std::vector<std::string> outside =
      rootFound ? notBelow(rootPath) : std::vector<std::string>{};
  if ((!rootFound || !outside.empty()) && options.rootFrameGiven) {
    model.error =
        rootFound
            ? "root frame " + options.rootFrame + " is not above " + joined(outside) +
                  " (the bones of the skin and the frames of the moving meshes "
                  "must lie below the root)"
            : "no frame named " + options.rootFrame + " (frames: " + frameList(scene, false) + ")";
    return model;
  }
  if (!rootFound || !outside.empty()) {
    std::string rootWhy;
    rootPath.clear();
    if (!required.empty()) {
      rootPath = commonAncestor(required);
      if (rootPath.size() > 2) rootPath.resize(2);
      rootWhy = bindings.empty()
                    ? "the top of the frames the skin weights name"
                    : "the top of the frames the skin weights and the moving meshes name";
    } else {
      rootPath = {&scene.top};
      if (scene.top.children.size() == 1) rootPath.push_back(&scene.top.children[0]);
      rootWhy = infos.empty() ? "the frame tree of a static model"
                              : "no frame is named by the skin weights";
    }
    const std::string why =
        rootFound ? " is not above " + joined(outside) : std::string(" is not in the file");
    system.Log("root frame = " + shown(rootPath.back()->name) + " (" + options.rootFrame + why +
               "; chosen: " + rootWhy + ")");
  }

  if (firstSet)
    system.Log("animation set = " + shown(set->name) + " (" + options.animSet +
               " is not in the file; chosen: the first set)");

  // The frames above the root give its pose in the model.
  BoneWalk walk;
  walk.channels = channelsOf(set);
  Matrix aboveRoot;
  for (size_t k = 0; k + 1 < rootPath.size(); ++k) {
    aboveRoot = aboveRoot * rootPath[k]->matrix;
    if (determinant3(rootPath[k]->matrix) < 0) walk.mirroredFrames.push_back(rootPath[k]->name);
  }
  const bool aboveMirrored = determinant3(aboveRoot) < 0;
  std::optional<QuatVec> prefix;
  if (!isIdentity(aboveRoot)) {
    Matrix m = aboveMirrored ? mirroredZColumn(aboveRoot) : aboveRoot;
    orthonormalizeColumns(m);
    prefix = QuatVec(m);
    prefix->q = normalizedOrKept(prefix->q);
  }
  DotXFrame root;
  toBoneFrame(*rootPath.back(), walk, aboveMirrored, uniformScale(aboveRoot), QuatVec::Identity(),
              prefix ? &*prefix : nullptr, root);
  // A root whose world scales: its rest pose as the bones give it (the scale carried into the
  // translations below) is what its bind matrix undoes.
  const auto rootScale = walk.scale.find(root.name);
  const auto rootRest = walk.restPose.find(root.name);
  const bool rootScaled =
      rootScale != walk.scale.end() && rootScale->second != 1 && rootRest != walk.restPose.end();
  Matrix rootWorld = worldOf(rootPath);
  if (walk.mirroredWorld[root.name] || (root.name.empty() && determinant3(rootWorld) < 0))
    rootWorld = mirroredZColumn(rootWorld);
  if (!walk.mirroredFrames.empty()) {
    system.Log("mirrored frames = " + joined(walk.mirroredFrames) +
               " (the mirror goes into the bind matrices and the vertices; the bones stay "
               "rotations)");
  }
  // A bone whose frames above mirror takes the mirror into its bind matrix, and one whose
  // frames above scale takes the scale (its bind matrix is then the inverse of its rest pose
  // as the bones give it).
  for (size_t b = 0; b < infos.size(); ++b) {
    BoneInfo& info = infos[b];
    const auto scaled = walk.scale.find(info.name);
    if (scaled != walk.scale.end() && scaled->second != 1 && b < rawOffsets.size()) {
      Matrix m = rawOffsets[b];
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m(r, c) *= scaled->second;
      orthonormalizeColumns(m);
      info.offsetMatrix = m;
    }
    const auto found = walk.mirroredWorld.find(info.name);
    if (found != walk.mirroredWorld.end() ? found->second : determinant3(info.offsetMatrix) < 0)
      info.offsetMatrix = mirroredZRow(info.offsetMatrix);
  }

  model.isStatic = infos.empty() && bindings.empty();
  if (infos.empty()) {
    BoneInfo& info = infos.emplace_back();
    info.name = root.name;
    Matrix offset = inverseAffine(rootWorld);
    orthonormalizeColumns(offset);
    info.offsetMatrix = rootScaled ? Matrix::InverseOfQuatVec(rootRest->second) : offset;
    for (Vertex& v : model.mesh.verts) {
      v.boneIndex[0] = 0, v.skinWeights[0] = 1, v.numBones = 1;
      info.weights.emplace_back(static_cast<int32_t>(&v - model.mesh.verts.data()), 1.0f);
    }
    if (model.isStatic)
      system.Log("static model = no skin weights; every vertex is bound to the root bone " +
                 shown(root.name) + " with weight 1");
  }
  // Bones the weights name without a frame of their own hang under the root at their bind pose.
  std::unordered_set<std::string> inTree;
  std::vector<const DotXFrame*> open{&root};
  while (!open.empty()) {
    const DotXFrame* f = open.back();
    open.pop_back();
    inTree.insert(f->name);
    for (const auto& [name, c] : f->children) open.push_back(&c);
  }
  for (const BoneInfo& info : infos) {
    if (inTree.count(info.name) != 0) continue;
    DotXFrame& orphan = root.children[info.name];
    orphan.name = info.name;
    orphan.matrix =
        (rootScaled ? Matrix::InverseOfQuatVec(rootRest->second) : inverseAffine(rootWorld)) *
        inverseAffine(info.offsetMatrix);
    orphan.animKeys = {restKey(orphan.matrix)};
    system.Log("bone without a frame = " + info.name +
               " (placed under the root bone at its bind pose)");
  }

  TrackTiming timing;
  timing.log = false;
  if (scene.ticksPerSecond > 0) {
    timing.secondsPerTick = 1.0 / scene.ticksPerSecond;
    std::ostringstream os;
    os << "key time unit = 1/" << scene.ticksPerSecond << " s (the file's AnimTicksPerSecond)";
    system.Log(os.str());
  } else if (options.ticksPerSecond > 0) {
    timing.secondsPerTick = 1.0 / options.ticksPerSecond;
    std::ostringstream os;
    os << "key time unit = 1/" << options.ticksPerSecond << " s (--ticks-per-second)";
    system.Log(os.str());
  }
  assignBoneIds(root, infos);
  buildSkeleton(model.skeleton, root, infos, timing);
  model.mesh.normalizeSkinWeights();

  // The moving rigid meshes: every vertex bound with weight 1 to its frame's bone, whose bind
  // matrix undoes the rest pose the bones give that frame.
  std::vector<std::string> boundTo;
  for (const RigidBinding& b : bindings) {
    const std::string& name = b.bonePath.back()->name;
    uint32_t id = 0;
    while (id < model.skeleton.bones.size() && model.skeleton.bones[id].name != name) ++id;
    const auto rest = walk.restPose.find(name);
    if (id == model.skeleton.bones.size() || rest == walk.restPose.end()) continue;
    Bone& bone = model.skeleton.bones[id];
    const Matrix unposed = Matrix::InverseOfQuatVec(rest->second);
    if (id >= model.weightedBones) {
      bone.setOffsetMatrix(unposed);
    } else {
      // The bone already binds skin weights with its own bind matrix: the rigid vertices are
      // moved so that this bind matrix takes them where the rest pose expects them.
      const Matrix toBind = bone.invOffsetMatrix * unposed;
      const RigidMesh& r = *b.mesh;
      for (size_t v = r.firstVertex; v < r.endVertex; ++v) {
        float* p = model.mesh.verts[v].pos;
        const Vector moved = toBind * Vector(p[0], p[1], p[2], 1);
        p[0] = moved.x, p[1] = moved.y, p[2] = moved.z;
      }
      for (size_t t = r.firstTriangle; t < r.endTriangle; ++t)
        for (auto& n : model.mesh.tris[t].normals) {
          const Vector turned = toBind * Vector(n[0], n[1], n[2], 0);
          n[0] = turned.x, n[1] = turned.y, n[2] = turned.z;
        }
    }
    for (size_t v = b.mesh->firstVertex; v < b.mesh->endVertex; ++v) {
      Vertex& vertex = model.mesh.verts[v];
      vertex.boneIndex[0] = id, vertex.skinWeights[0] = 1, vertex.numBones = 1;
      for (int s = 1; s < 4; ++s) vertex.boneIndex[s] = 0, vertex.skinWeights[s] = 0;
    }
    if (std::find(boundTo.begin(), boundTo.end(), name) == boundTo.end()) boundTo.push_back(name);
  }
  if (!boundTo.empty())
    system.Log("rigid meshes = bound with weight 1 to the bones of their animated frames: " +
               joined(boundTo));

  if (meshCount > 1) {
    std::ostringstream os;
    os << "joined meshes = " << meshCount;
    system.Log(os.str());
  }
  if (model.skeleton.bones.size() > Skeleton::kMaxBones) {
    std::ostringstream os;
    os << "bones = " << model.skeleton.bones.size() << " (more than the " << Skeleton::kMaxBones
       << " of the engine's skinning palette; the file keeps them all)";
    system.Log(os.str());
  }
  if (model.mesh.verts.empty()) model.error = "no mesh in the file";
  return model;
}

namespace {

// What the choice of reader needs from the whole token list, found in one pass. Most tokens are
// number records: only those starting like a brace or one of the keywords looked for are read.
struct LayoutSurvey {
  bool exporterLayout = false;
  std::vector<std::string_view> animationSets;  // the sets' names, in file order
  double statedTicksPerSecond = 0;              // the first rate the file states, or 0
};

LayoutSurvey surveyLayout(const TokenList& tokens, const ConvertOptions& options) {
  LayoutSurvey survey;
  bool meshFrame = false, rootFrame = false;
  int depth = 0;
  const size_t n = tokens.size();
  for (size_t u = 0; u < n; ++u) {
    const std::string_view t = tokens[u];
    const char c = t[0];  // tokens are never empty
    if (c != '{' && c != '}' && c != 'F' && c != 'M' && c != 'A') continue;
    if (t == "{") {
      ++depth;
      continue;
    }
    if (t == "}") {
      --depth;
      continue;
    }
    const bool afterTemplate = u > 0 && tokens[u - 1] == "template";
    // As the layout reader walks: a frame at the very first token is no block start.
    if (t == "Frame" && depth == 0 && u > 0 && token(tokens, u + 2) == "{" && !afterTemplate) {
      meshFrame |= token(tokens, u + 1) == options.meshFrame;
      rootFrame |= token(tokens, u + 1) == options.rootFrame;
    } else if (t == "Mesh" && !afterTemplate) {
      // "Mesh {" or "Mesh name {", the vertex count, then the first vertex "x;y;z;,".
      const size_t open = token(tokens, u + 1) == "{" ? u + 1 : u + 2;
      if (token(tokens, open) != "{") continue;
      const std::string_view first = token(tokens, open + 2);
      if (parseInteger(token(tokens, open + 1)) > 0 &&
          std::count(first.begin(), first.end(), ';') < 3)
        return survey;  // vertices not one to a token: no exporter layout
    } else if (t == "AnimationSet" && u > 0 && u + 2 < n && !afterTemplate &&
               tokens[u + 2] == "{") {
      survey.animationSets.push_back(tokens[u + 1]);
    } else if (t == "AnimTicksPerSecond" && u + 2 < n && !afterTemplate &&
               survey.statedTicksPerSecond == 0) {
      const size_t open = tokens[u + 1] == "{" ? u + 1 : u + 2;
      if (token(tokens, open) != "{") continue;
      const double rate = parseDouble(token(tokens, open + 1));
      if (rate > 0) survey.statedTicksPerSecond = rate;
    }
  }
  survey.exporterLayout = meshFrame && rootFrame;
  return survey;
}

}  // namespace

bool isExporterLayout(const TokenList& tokens, const ConvertOptions& options) {
  return surveyLayout(tokens, options).exporterLayout;
}

namespace {

// The log of a conversion that may be given up: its lines are held, and the waits of its
// error reports owed, until replay() writes them and waits; dropped otherwise.
class HeldLog {
 public:
  explicit HeldLog(System& system)
      : system(system),
        output(system.Output()),
        input(system.Input()),
        standardOutput(std::cout.rdbuf(held.rdbuf())) {
    system.SetOutput(&held);
    system.SetInput(&noInput);
  }
  ~HeldLog() { release(); }
  HeldLog(const HeldLog&) = delete;
  HeldLog& operator=(const HeldLog&) = delete;
  // The log goes to its own output again.
  void release() {
    if (standardOutput == nullptr) return;
    std::cout.rdbuf(standardOutput);
    standardOutput = nullptr;
    system.SetOutput(output);
    system.SetInput(input);
  }
  void replay() {
    const std::string text = held.str();
    output->write(text.data(), static_cast<std::streamsize>(text.size()));
    output->flush();
    for (size_t at = text.find("ERROR: "); at != std::string::npos;
         at = text.find("ERROR: ", at + 1))
      if ((at == 0 || text[at - 1] == '\n') && input->good()) input->get();
    held.str("");
  }

 private:
  System& system;
  std::ostream* output;
  std::istream* input;
  std::ostringstream held;  // before standardOutput, which is swapped to its buffer
  std::istringstream noInput;
  std::streambuf* standardOutput;  // the parser's counts go to standard output directly
};

DotXModel failedModel(const std::string& error) {
  DotXModel model;
  model.error = error;
  model.skeleton.bones.assign(1, Bone());
  model.skeleton.boneAnimTracks.assign(1, AnimTrack());
  return model;
}

}  // namespace

DotXModel convertModel(std::string_view bytes, const ConvertOptions& options) {
  const bool encoded =
      bytes.size() >= 16 && bytes.substr(0, 4) == "xof " && bytes.substr(8, 4) != "txt ";
  std::string text;
  if (!encoded && containsChar(bytes, '\r')) {
    text.assign(bytes);
    dropCarriageReturns(text);
    bytes = text;
  }
  // The exporter's layout names both frames in top-level blocks: a file that holds either name
  // nowhere is not cut into tokens only to find that out.
  const bool namesBoth = bytes.find(options.meshFrame) != std::string_view::npos &&
                         bytes.find(options.rootFrame) != std::string_view::npos;
  if (!encoded && namesBoth) {
    const TokenList tokens = tokenizeFile(bytes);
    const LayoutSurvey survey = surveyLayout(tokens, options);
    if (survey.exporterLayout) {
      // Without a set of the given name, the first set gives the tracks (a name the user
      // gave must be there).
      std::string animSet = options.animSet;
      std::vector<std::string> sets(survey.animationSets.begin(), survey.animationSets.end());
      const bool named = std::find(sets.begin(), sets.end(), options.animSet) != sets.end();
      if (!named && options.animSetGiven) {
        std::string list;
        for (const std::string& s : sets) list += (list.empty() ? "" : ", ") + s;
        return failedModel("no animation set named " + options.animSet + " (animation sets: " +
                           (list.empty() ? std::string("none") : list) + ")");
      }
      System& system = System::GetInstance();
      TrackTiming timing;
      std::ostringstream unit;
      if (const double rate = survey.statedTicksPerSecond; rate > 0) {
        timing.secondsPerTick = 1.0 / rate;
        unit << "key time unit = 1/" << rate << " s (the file's AnimTicksPerSecond)";
      } else if (options.ticksPerSecond > 0) {
        timing.secondsPerTick = 1.0 / options.ticksPerSecond;
        unit << "key time unit = 1/" << options.ticksPerSecond << " s (--ticks-per-second)";
      }
      // The layout names its root frame, but a frame of that name holds the skeleton only when
      // every bone of the skin lies below it; otherwise the grammar reader chooses the root.
      HeldLog held(system);
      DotXModel model = convertDotXTokens(tokens, options.meshFrame, options.rootFrame,
                                          named || sets.empty() ? animSet : sets.front(), timing);
      bool bonesInTree = true;
      for (size_t b = 0; b < model.weightedBones && b < model.skeleton.bones.size(); ++b)
        bonesInTree &= !model.skeleton.bones[b].name.empty();
      // A mesh without weights whose frame is animated moves with that frame, which this
      // layout keeps out of the bone tree: the grammar reader binds it.
      bool movingRigid = false;
      if (model.weightedBones == 0)
        for (size_t u = 0; u + 2 < tokens.size() && !movingRigid; ++u)
          movingRigid =
              tokens[u] == "{" && tokens[u + 1] == options.meshFrame && tokens[u + 2] == "}";
      if (bonesInTree && !movingRigid) {
        held.release();
        if (!unit.str().empty()) system.Log(unit.str());
        if (!named && !sets.empty())
          system.Log("animation set = " + sets.front() + " (" + options.animSet +
                     " is not in the file; chosen: the first set)");
        held.replay();
        if (model.mesh.verts.empty()) model.error = "no mesh in frame " + options.meshFrame;
        return model;
      }
    }
  }
  const auto scene = readXScene(bytes);
  if (!scene) return failedModel(scene.error().text);
  DotXModel model = convertXScene(*scene, options);
  if (!model.error.empty()) {
    DotXModel failed = failedModel(model.error);
    return failed;
  }
  return model;
}

DotXModel loadModel(const std::string& path, const ConvertOptions& options) {
  const TextFile file(path, false);
  // Tested before the text is used, so an oversized input is not converted. The shift by 30 turns
  // the byte limit into GiB for the message.
  if (file.tooLarge()) {
    DotXModel model =
        failedModel("the input is larger than " + std::to_string(kMaxInputBytes >> 30) + " GiB");
    model.inputTooLarge = true;
    return model;
  }
  DotXModel model = convertModel(file.text(), options);
  // Set after the conversion because convertModel returns a whole new model.
  model.inputOpened = file.opened();
  return model;
}
