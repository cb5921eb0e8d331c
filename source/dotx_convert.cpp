// Conversion of a .x scene read by the grammar reader: the mesh, root frame and animation set
// found by name or chosen, every mesh under the mesh frame joined in its place, the skeleton
// from the root frame's tree; and the choice between that reader and the exporter-layout one.
#include <algorithm>
#include <cmath>
#include <sstream>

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

// The bone tree: frames in the form the skeleton builder takes, with their keys attached.
void toBoneFrame(const XFrameNode& from, const XAnimationSet* set, DotXFrame& to) {
  // Recursive: fills this node and then its children, which are stored under their names. Without
  // a set, or for an unnamed frame, the bone gets only its rest key.
  to.name = from.name;
  to.matrix = from.matrix;
  const AnimKey rest = restKey(from.matrix);
  const XChannel* channel = nullptr;
  if (set != nullptr && !from.name.empty())
    for (const XChannel& c : set->channels)
      if (c.target == from.name) {
        // The first channel aimed at this frame is used; later ones with the same target are not
        // merged in.
        channel = &c;
        break;
      }
  to.animKeys = channel != nullptr ? channelKeys(*channel, rest) : std::vector<AnimKey>{rest};
  // A channel can exist without a single key. The rest key then stands in, so each bone leaves
  // here with at least one key.
  if (to.animKeys.empty()) to.animKeys.push_back(rest);
  for (const XFrameNode& c : from.children) toBoneFrame(c, set, to.children[c.name]);
}

std::string shown(const std::string& name) { return name.empty() ? "(the top of the file)" : name; }

// Appends one mesh to the joined one, with positions and normals moved by world, and merges its
// skin into the bone list shared by the meshes.
void addMesh(const XMesh& source, const Matrix& world, Mesh& mesh, std::vector<BoneInfo>& infos) {
  // Face and skin indices count from the start of their own mesh. When 100 vertices are already
  // joined, index 3 of this mesh becomes 103.
  const auto base = static_cast<uint32_t>(mesh.verts.size());
  for (const Vector& p : source.positions) {
    const Vector w = world * Vector(p.x, p.y, p.z, 1);
    mesh.verts.emplace_back(w.x, w.y, w.z);
  }
  // The fourth component of 0 keeps the frame's translation out of a normal. Scale in the frame
  // would change the length, so it is set back to 1; a zero normal stays zero.
  auto direction = [&](const Vector& n) {
    Vector d = world * Vector(n.x, n.y, n.z, 0);
    d.w = 0;
    const float length = Length(d);
    return length > 0 ? d * (1.0f / length) : d;
  };
  // Normals have their own index list per face when that list covers the faces; otherwise the
  // vertex index also picks the normal.
  const bool normalsPerCorner = source.normalFaces.size() == source.faces.size();
  for (size_t f = 0; f < source.faces.size(); ++f) {
    const std::vector<uint32_t>& face = source.faces[f];
    // Polygons become fans around their first corner.
    for (size_t k = 1; k + 1 < face.size(); ++k) {
      // A quad gives the corner triples 0 1 2 and 0 2 3; a face with fewer than three corners
      // gives no triangle. These are places within the face, needed because normal indices are
      // stored by corner.
      const size_t corner[3] = {0, k, k + 1};
      Triangle& tri = mesh.tris.emplace_back(base + face[0], base + face[k], base + face[k + 1]);
      for (int c = 0; c < 3; ++c) {
        const uint32_t v = face[corner[c]];
        const Vector* normal = nullptr;
        // The corner counts must agree too, or the corner could lie outside the normal list of
        // this face. Such a face falls back to the normal of its vertex, and a corner with neither
        // keeps the triangle's initial normal.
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
  // Bones are matched by name across meshes, so two meshes weighted to one bone share a single
  // entry. The offset comes from the first mesh that names it.
  for (const XSkinWeights& skin : source.skins) {
    auto found = std::find_if(infos.begin(), infos.end(),
                              [&](const BoneInfo& b) { return b.name == skin.bone; });
    if (found == infos.end()) {
      BoneInfo& info = infos.emplace_back();
      info.name = skin.bone;
      info.id = static_cast<int32_t>(infos.size() - 1);
      Matrix offset = skin.offset;
      orthonormalizeColumns(offset);
      // Read from right to left: a joined vertex goes back to its mesh's space, then on to the
      // bone's. Columns are brought to unit length before and after, so neither the file's offset
      // nor the frames leave scale in the result.
      info.offsetMatrix = offset * fromWorld;
      orthonormalizeColumns(info.offsetMatrix);
      // emplace_back may move the list and leave the old iterator dangling, so it is taken anew.
      found = infos.end() - 1;
    }
    for (const auto& [v, w] : skin.weights) {
      // Negligible weights are passed over before the slot test, so they do not use up one of the
      // vertex's four places.
      if (std::fabs(w) < 0.0001f) continue;
      Vertex& vertex = mesh.verts[base + v];
      if (vertex.numBones >= 4) continue;  // a fifth influence is dropped
      vertex.boneIndex[vertex.numBones] = static_cast<uint32_t>(found->id);
      vertex.skinWeights[vertex.numBones] = w;
      ++vertex.numBones;
      // The influence is recorded on both sides, vertex and bone, under the joined vertex number.
      // The two must stay in step, which is why the skips come before either is written.
      found->weights.emplace_back(static_cast<int32_t>(base + v), w);
    }
  }
}

// The world passed in already includes this frame's own matrix; only the children's matrices are
// multiplied on here.
void collectMeshes(const XFrameNode& frame, const Matrix& world, Mesh& mesh,
                   std::vector<BoneInfo>& infos, size_t& count) {
  for (const XMesh& m : frame.meshes) addMesh(m, world, mesh, infos), ++count;
  for (const XFrameNode& c : frame.children) collectMeshes(c, world * c.matrix, mesh, infos, count);
}

}  // namespace

DotXModel convertXScene(const XScene& scene, const ConvertOptions& options) {
  System& system = System::GetInstance();
  DotXModel model;

  // The mesh frame: the named one when it holds a mesh, else the frame holding the skinned
  // meshes (their nearest common ancestor), else the one holding every mesh.
  FramePath meshPath;
  std::vector<FramePath> holders;
  FramePath scratch;
  // A failed search leaves meshPath empty, which leads to the same fallback as a named frame
  // without meshes. A mesh anywhere below the named frame is enough to keep it.
  if (findFrame(scene.top, options.meshFrame, meshPath)) {
    framesWithMeshes(*meshPath.back(), false, scratch, holders);
    if (holders.empty()) meshPath.clear();
  }
  if (meshPath.empty()) {
    holders.clear();
    framesWithMeshes(scene.top, true, scratch, holders);
    const char* why = "the frame holding the skinned meshes";
    if (holders.empty()) {
      framesWithMeshes(scene.top, false, scratch, holders);
      why = "the frame holding the meshes";
    }
    if (holders.empty()) {
      model.error = "no mesh in the file";
      // Even the failed model carries one bone and one track, so the skeleton is not empty.
      model.skeleton.bones.assign(1, Bone());
      model.skeleton.boneAnimTracks.assign(1, AnimTrack());
      model.skeleton.bones[0].id = 0;
      return model;
    }
    // With skinned meshes in Root/Body and Root/Head this is Root. Everything below it is joined
    // afterwards, including unskinned meshes that had no part in the choice.
    meshPath = commonAncestor(holders);
    system.Log("mesh frame = " + shown(meshPath.back()->name) + " (" + options.meshFrame +
               " is not a frame with a mesh; chosen: " + why + ")");
  }

  std::vector<BoneInfo> infos;
  size_t meshCount = 0;
  collectMeshes(*meshPath.back(), worldOf(meshPath), model.mesh, infos, meshCount);
  model.mesh.name = meshPath.back()->name;
  // Counted before the static case adds its own bone, so a model without skin weights reports 0
  // here.
  model.weightedBones = infos.size();

  // The root frame: the named one, else the top of the tree holding every frame the skin
  // weights name; a model without weights is static and its skeleton is its frame tree.
  FramePath rootPath;
  std::string rootWhy;
  if (!findFrame(scene.top, options.rootFrame, rootPath)) {
    rootPath.clear();
    std::vector<FramePath> named;
    for (const BoneInfo& info : infos) {
      FramePath p;
      if (findFrame(scene.top, info.name, p)) named.push_back(p);
    }
    if (!named.empty()) {
      rootPath = commonAncestor(named);
      // Keeps the file's top and one frame below it. A common ancestor top/Scene/Hips becomes
      // top/Scene, so the frames above the weighted bones stay in the skeleton.
      if (rootPath.size() > 2) rootPath.resize(2);
      rootWhy = "the top of the frames the skin weights name";
    } else {
      rootPath = {&scene.top};
      // A lone frame under the top is the natural root. With several, or none, the top itself has
      // to serve.
      if (scene.top.children.size() == 1) rootPath.push_back(&scene.top.children[0]);
      rootWhy = infos.empty() ? "the frame tree of a static model"
                              : "no frame is named by the skin weights";
    }
    system.Log("root frame = " + shown(rootPath.back()->name) + " (" + options.rootFrame +
               " is not in the file; chosen: " + rootWhy + ")");
  }

  const XAnimationSet* set = nullptr;
  // There is no break, so of several sets with the wanted name the last is used. A file without
  // sets leaves the pointer null and the bones keep their rest keys.
  for (const XAnimationSet& s : scene.sets)
    if (s.name == options.animSet) set = &s;
  if (set == nullptr && !scene.sets.empty()) {
    set = &scene.sets[0];
    system.Log("animation set = " + shown(set->name) + " (" + options.animSet +
               " is not in the file; chosen: the first set)");
  }

  DotXFrame root;
  toBoneFrame(*rootPath.back(), set, root);
  const Matrix rootWorld = worldOf(rootPath);

  // Has to be read before the next block adds a bone to infos, after which the list is no longer
  // empty.
  model.isStatic = infos.empty();
  if (model.isStatic) {
    BoneInfo& info = infos.emplace_back();
    info.name = root.name;
    // The vertices stand in the space of the file's top, so the inverse of the root's world matrix
    // takes them to the root bone's space.
    Matrix offset = inverseAffine(rootWorld);
    orthonormalizeColumns(offset);
    info.offsetMatrix = offset;
    for (Vertex& v : model.mesh.verts) {
      v.boneIndex[0] = 0, v.skinWeights[0] = 1, v.numBones = 1;
      // The vertex number is its distance from the start of the array.
      info.weights.emplace_back(static_cast<int32_t>(&v - model.mesh.verts.data()), 1.0f);
    }
    system.Log("static model = no skin weights; every vertex is bound to the root bone " +
               shown(root.name) + " with weight 1");
  }
  // Bones the weights name without a frame of their own hang under the root at their bind pose.
  std::vector<std::string> inTree;
  // Walks the tree with a list of open nodes and gathers the names before orphans are added. Bone
  // names are unique in infos, so the list need not grow during the loop below.
  std::vector<const DotXFrame*> open{&root};
  while (!open.empty()) {
    const DotXFrame* f = open.back();
    open.pop_back();
    inTree.push_back(f->name);
    for (const auto& [name, c] : f->children) open.push_back(&c);
  }
  for (const BoneInfo& info : infos) {
    if (std::find(inTree.begin(), inTree.end(), info.name) != inTree.end()) continue;
    DotXFrame& orphan = root.children[info.name];
    orphan.name = info.name;
    // The inverse of the offset is the bone's bind pose in the file's space; the root's inverse
    // makes it relative to the root. A root at y = 10 and a bone bound at y = 15 give a local y of
    // 5.
    orphan.matrix = inverseAffine(rootWorld) * inverseAffine(info.offsetMatrix);
    // A single key holds the bone still relative to the root, which it then follows.
    orphan.animKeys = {restKey(orphan.matrix)};
    system.Log("bone without a frame = " + info.name +
               " (placed under the root bone at its bind pose)");
  }

  TrackTiming timing;
  // The time unit is reported here, from the file's own rate.
  timing.log = false;
  if (scene.ticksPerSecond > 0) {
    // At 4800 ticks per second a key at 2400 falls at half a second. Without a stated rate, timing
    // keeps its initial unit.
    timing.secondsPerTick = 1.0 / scene.ticksPerSecond;
    std::ostringstream os;
    os << "key time unit = 1/" << scene.ticksPerSecond << " s (the file's AnimTicksPerSecond)";
    system.Log(os.str());
  }
  // The tree must be complete by now: both calls take root and infos together, so the orphans have
  // to be in place first.
  assignBoneIds(root, infos);
  buildSkeleton(model.skeleton, root, infos, timing);
  model.mesh.normalizeSkinWeights();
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
  // The frame was chosen for holding meshes, not vertices, so the joined result can still be
  // empty.
  if (model.mesh.verts.empty()) model.error = "no mesh in the file";
  return model;
}

// True when both wanted frames open at the outermost level and no mesh with vertices is written in
// another style. One mesh that differs is enough to send the file to the grammar reader.
bool isExporterLayout(const TokenList& tokens, const ConvertOptions& options) {
  bool meshFrame = false, rootFrame = false;
  int depth = 0;
  for (size_t u = 0; u < tokens.size(); ++u) {
    const std::string_view t = tokens[u];
    if (t == "{") ++depth;
    if (t == "}") --depth;
    // As the layout reader walks: a frame at the very first token is no block start.
    if (depth == 0 && u > 0 && t == "Frame" && token(tokens, u + 2) == "{" &&
        tokens[u - 1] != "template") {
      meshFrame |= token(tokens, u + 1) == options.meshFrame;
      rootFrame |= token(tokens, u + 1) == options.rootFrame;
    }
    if (t == "Mesh" && (u == 0 || tokens[u - 1] != "template")) {
      // "Mesh {" or "Mesh name {", the vertex count, then the first vertex "x;y;z;,".
      const size_t open = token(tokens, u + 1) == "{" ? u + 1 : u + 2;
      if (token(tokens, open) != "{") continue;
      const std::string_view first = token(tokens, open + 2);
      // A first vertex cut as "1.0;2.0;3.0;," has three semicolons in one token; with spaces
      // inside it the token has fewer. A mesh with a count of 0 has no first vertex to judge by.
      if (parseInteger(token(tokens, open + 1)) > 0 &&
          std::count(first.begin(), first.end(), ';') < 3)
        return false;
    }
  }
  return meshFrame && rootFrame;
}

namespace {

// The tick rate an exporter-layout file states, or 0.
double statedTicksPerSecond(const TokenList& tokens) {
  for (size_t u = 0; u + 2 < tokens.size(); ++u) {
    // The template declaration uses the same word without giving a rate, so it is passed over.
    if (tokens[u] != "AnimTicksPerSecond" || (u > 0 && tokens[u - 1] == "template")) continue;
    const size_t open = tokens[u + 1] == "{" ? u + 1 : u + 2;
    if (token(tokens, open) != "{") continue;
    const double rate = parseDouble(token(tokens, open + 1));
    // The first positive rate is taken; a zero or negative one lets the search go on.
    if (rate > 0) return rate;
  }
  return 0;
}

DotXModel failedModel(const std::string& error) {
  DotXModel model;
  model.error = error;
  model.skeleton.bones.assign(1, Bone());
  model.skeleton.boneAnimTracks.assign(1, AnimTrack());
  return model;
}

}  // namespace

DotXModel convertModel(std::string_view bytes, const ConvertOptions& options) {
  // The format word stands at bytes 8 to 11. Input too short or without the magic counts as text
  // here and is left for the readers to judge.
  const bool encoded =
      bytes.size() >= 16 && bytes.substr(0, 4) == "xof " && bytes.substr(8, 4) != "txt ";
  // Declared at function level because bytes may be pointed at it, and both readers below use
  // bytes.
  std::string text;
  if (!encoded && bytes.find('\r') != std::string_view::npos) {
    text.assign(bytes);
    dropCarriageReturns(text);
    bytes = text;
  }
  if (!encoded) {
    const TokenList tokens = tokenizeFile(bytes);
    if (isExporterLayout(tokens, options)) {
      TrackTiming timing;
      if (const double rate = statedTicksPerSecond(tokens); rate > 0) {
        timing.secondsPerTick = 1.0 / rate;
        std::ostringstream os;
        os << "key time unit = 1/" << rate << " s (the file's AnimTicksPerSecond)";
        System::GetInstance().Log(os.str());
      }
      // Without a set of the given name, the first set gives the tracks.
      std::string animSet = options.animSet;
      // An animation set counts only when a name and an opening brace follow the keyword. The
      // search starts at token 1 so that the token before can be compared.
      std::string firstSet;
      bool named = false;
      for (size_t u = 1; u + 2 < tokens.size(); ++u) {
        if (tokens[u] != "AnimationSet" || tokens[u - 1] == "template" || tokens[u + 2] != "{")
          continue;
        if (firstSet.empty()) firstSet = std::string(tokens[u + 1]);
        named |= tokens[u + 1] == options.animSet;
      }
      if (!named && !firstSet.empty()) {
        animSet = firstSet;
        System::GetInstance().Log("animation set = " + firstSet + " (" + options.animSet +
                                  " is not in the file; chosen: the first set)");
      }
      DotXModel model =
          convertDotXTokens(tokens, options.meshFrame, options.rootFrame, animSet, timing);
      // Here only the error text is set; the converted skeleton and tracks stay in the model.
      if (model.mesh.verts.empty()) model.error = "no mesh in frame " + options.meshFrame;
      return model;
    }
  }
  XScene scene;
  std::string error;
  if (!readXScene(bytes, scene, error)) return failedModel(error);
  DotXModel model = convertXScene(scene, options);
  if (!model.error.empty()) {
    // Drops the partly converted model, so a failure on this path returns just the message and a
    // one-bone skeleton.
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
