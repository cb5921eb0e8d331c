// .x grammar reader: data objects from lexemes, then frames, meshes and their sub-objects,
// animation sets and the tick rate read from the objects' numbers and strings.
#include "dotx_scene.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_map>

#include "dotx_internal.h"
#include "dotx_lexer.h"

namespace {

// One data object: its template name, its own name (may be empty), the numbers and strings
// of its members in order, the names it references and the objects nested in it.
struct XObject {
  // The views own no characters, so whatever they point into has to outlive the object tree. The
  // scene gets std::string copies instead.
  std::string_view type;
  std::string_view name;
  // Numbers of all members run together with no member boundaries. Readers recover the layout from
  // the counts found among them, so reading order matters.
  std::vector<double> numbers;
  std::vector<std::string_view> strings;
  std::vector<std::string_view> references;
  std::vector<XObject> children;
};

// Objects nest as deep as the bone chains they hold (a rope or a tail of a hundred segments);
// a file deeper than this is refused rather than read with recursion that has no bound.
constexpr int kMaxDepth = 256;

// Recursive descent over the lexemes with one cursor shared by every nesting level. When a nested
// call returns true, the cursor already stands past that block's "}", and the outer level simply
// goes on from there.
class ObjectParser {
 public:
  explicit ObjectParser(const std::vector<XLexeme>& lexemes) : lx(lexemes) {}

  // Members of the object whose "{" was just passed, up to its "}" (or the end at the top).
  bool body(XObject& object, int depth, bool top) {
    while (at < lx.size()) {
      const XLexeme& l = lx[at];
      switch (l.kind) {
        case XLexeme::kNumber:
          object.numbers.push_back(l.number);
          ++at;
          break;
        case XLexeme::kString:
          object.strings.push_back(l.text());
          ++at;
          break;
        case XLexeme::kCloseBrace:
          ++at;
          if (top) return fail("a \"}\" closes no block");
          return true;
        case XLexeme::kOpenBrace:
          // A reference: "{", a name (and perhaps a GUID), "}".
          ++at;
          // Every name before the "}" becomes a reference and other lexemes are passed over, so a
          // GUID after the name does no harm.
          while (at < lx.size() && lx[at].kind != XLexeme::kCloseBrace) {
            if (lx[at].kind == XLexeme::kName) object.references.push_back(lx[at].text());
            if (lx[at].kind == XLexeme::kOpenBrace) return fail("a reference holds a block");
            ++at;
          }
          if (at == lx.size()) return fail("a reference never closes");
          ++at;
          break;
        case XLexeme::kName: {
          const std::string_view type = l.text();
          std::string_view name;
          // With "Frame Body {" the type is Frame, the name is Body and open ends on the brace;
          // with "Mesh {" the name stays empty.
          size_t open = at + 1;
          if (open < lx.size() && lx[open].kind == XLexeme::kName) name = lx[open++].text();
          if (open >= lx.size() || lx[open].kind != XLexeme::kOpenBrace) {
            // Only the first word is dropped, because the next one may start an object: in "a b c
            // {" the word a is passed over, then b becomes the type and c the name.
            ++at;  // a lone word (a value some exporters write unquoted)
            break;
          }
          at = open + 1;
          if (type == "template") {
            if (!skip()) return false;
            break;
          }
          // The top is depth 0, so the deepest object accepted is at depth 255. The check comes
          // before the recursive call, which keeps the stack use bounded here and later in the
          // frame walk over the same tree.
          if (depth + 1 >= kMaxDepth)
            return fail("objects nested deeper than " + std::to_string(kMaxDepth) + " levels");
          XObject child;
          child.type = type;
          child.name = name;
          if (!body(child, depth + 1, false)) return false;
          object.children.push_back(std::move(child));
          break;
        }
        default:
          ++at;
          break;
      }
    }
    // The lexemes ran out. That is the normal end for the top level, but inside a block it means
    // the "}" is missing.
    if (!top) return fail("a block never closes");
    return true;
  }

  std::string error;

 private:
  // Returns false so that a caller can report and leave in one statement; outer levels pass the
  // false on and keep the innermost message.
  bool fail(const std::string& why) {
    error = why;
    return false;
  }
  // Past the "}" that closes the block whose "{" was just passed.
  bool skip() {
    int depth = 0;
    for (; at < lx.size(); ++at) {
      if (lx[at].kind == XLexeme::kOpenBrace) ++depth;
      // The decrement happens only on a "}". For "a { b } c }" the inner "{" raises depth to 1,
      // the inner "}" finds 1 and lowers it to 0, and the last "}" finds 0 and ends the block.
      if (lx[at].kind == XLexeme::kCloseBrace && depth-- == 0) {
        ++at;
        return true;
      }
    }
    return fail("a block never closes");
  }

  const std::vector<XLexeme>& lx;
  size_t at = 0;
};

// Reads an object's numbers in order; asking past the end marks the object short.
class Numbers {
 public:
  explicit Numbers(const XObject& o) : v(o.numbers) {}
  // Past the end this gives 0 and clears ok, which nothing sets again. Callers can therefore
  // finish a whole run of reads and test ok once afterwards.
  double next() {
    if (at < v.size()) return v[at++];
    ok = false;
    return 0;
  }
  // A count, cut to the numbers that remain for records of the given size.
  size_t count(size_t perRecord) {
    const double n = next();
    // Refuses fractions such as 2.5 as well as negatives and NaN. Infinity equals its own floor
    // and passes here, but the comparison with the remaining numbers catches it.
    if (NanOrBelow(n, 0) || n != std::floor(n)) {
      ok = false;
      return 0;
    }
    // Callers resize vectors by the result, so it must never exceed what the data can fill. For
    // the numbers 5, 1, 2, 3, 4, 5, 6 and records of 3, the count 5 is cut to 6 / 3 = 2 and ok is
    // cleared. The max keeps a record size of 0 from dividing by zero.
    const size_t remaining = (v.size() - at) / std::max<size_t>(perRecord, 1);
    if (n > static_cast<double>(remaining)) {
      ok = false;
      return remaining;
    }
    return static_cast<size_t>(n);
  }
  size_t left() const { return v.size() - at; }
  bool ok = true;

 private:
  const std::vector<double>& v;
  size_t at = 0;
};

// Fills the elements in storage order. A short object yields zeros for the rest, so the caller has
// to test n.ok before relying on the matrix.
Matrix readMatrix(Numbers& n) {
  Matrix m;
  for (float& e : m.m) e = static_cast<float>(n.next());
  return m;
}

// Reads a face count, then for each face its corner count and indices: 1, 3, 0, 1, 2 is one
// triangle. It serves both vertex faces and normal faces, with vertexCount as the length of the
// list indexed. On false the faces may be partly filled.
bool readFaces(Numbers& n, size_t vertexCount, std::vector<std::vector<uint32_t>>& faces) {
  // The size of a face is not known yet, but each takes at least its own corner count, hence one
  // number per record.
  const size_t count = n.count(1);
  faces.resize(count);
  for (auto& face : faces) {
    const size_t corners = n.count(1);
    face.resize(corners);
    for (uint32_t& c : face) {
      const double index = n.next();
      // The range is tested while the index is still a double, since converting a value that
      // uint32_t cannot hold is undefined.
      if (NanOrBelow(index, 0) || index >= static_cast<double>(vertexCount)) return false;
      c = static_cast<uint32_t>(index);
    }
  }
  return n.ok;
}

// Converts parsed objects into scene structures. One builder must serve the whole file, because
// the memory charge adds up over its meshes. After a false return the output is only partly
// filled, and error, place and rule describe the failure.
class SceneBuilder {
 public:
  explicit SceneBuilder(size_t budget) : budget(budget) {}
  std::string error, place, rule;

  bool mesh(const XObject& o, XMesh& mesh) {
    mesh.name = std::string(o.name);
    Numbers n(o);
    const size_t vertexCount = n.count(3);
    mesh.positions.resize(vertexCount);
    // Each read is sequenced before the next by the comma operator or the semicolon, which keeps
    // x, y and z in file order.
    for (Vector& p : mesh.positions) {
      p.x = static_cast<float>(n.next()), p.y = static_cast<float>(n.next());
      p.z = static_cast<float>(n.next());
    }
    if (!readFaces(n, vertexCount, mesh.faces))
      return fail("mesh", o, "a face is cut short or names a vertex outside the mesh");
    for (const XObject& c : o.children) {
      Numbers m(c);
      if (c.type == "MeshNormals") {
        const size_t count = m.count(3);
        mesh.normals.resize(count);
        for (Vector& v : mesh.normals) {
          v.x = static_cast<float>(m.next()), v.y = static_cast<float>(m.next());
          v.z = static_cast<float>(m.next());
        }
        // Normals with no face list after them are accepted, and normalFaces then stays empty.
        if (m.left() > 0 && !readFaces(m, count, mesh.normalFaces))
          return fail("normals of mesh", o,
                      "a normal face is cut short or names a normal outside the list");
      } else if (c.type == "MeshTextureCoords") {
        const size_t count = m.count(2);
        mesh.texCoords.resize(count);
        for (Vector& v : mesh.texCoords) {
          v.x = static_cast<float>(m.next());
          v.y = static_cast<float>(m.next());
        }
      } else if (c.type == "MeshVertexColors") {
        const size_t count = m.count(5);
        // Vertices that no entry names keep white.
        mesh.colors.assign(mesh.positions.size(), Vector(1, 1, 1, 0));
        for (size_t k = 0; k < count; ++k) {
          const double index = m.next();
          Vector rgb(static_cast<float>(m.next()), static_cast<float>(m.next()),
                     static_cast<float>(m.next()), 0);
          m.next();  // alpha
          if (index >= 0 && index < static_cast<double>(mesh.colors.size()))
            mesh.colors[static_cast<size_t>(index)] = rgb;
        }
      } else if (c.type == "SkinWeights") {
        XSkinWeights& skin = mesh.skins.emplace_back();
        skin.bone = c.strings.empty() ? std::string() : std::string(c.strings[0]);
        // A weight takes two numbers, but they are not side by side: all indices come first, then
        // all weights, then the 16 matrix numbers. With count 2, the numbers 4, 7, 0.25, 0.75 give
        // (4, 0.25) and (7, 0.75), which is why there are two loops.
        const size_t count = m.count(2);
        skin.weights.resize(count);
        for (auto& w : skin.weights) {
          const double index = m.next();
          if (NanOrBelow(index, 0) || index >= static_cast<double>(vertexCount))
            return fail("skin weights of mesh", o, "a weight names a vertex outside the mesh");
          w.first = static_cast<uint32_t>(index);
        }
        for (auto& w : skin.weights) w.second = static_cast<float>(m.next());
        skin.offset = readMatrix(m);
      } else {
        continue;  // materials, the skin header, duplication indices: nothing the files keep
      }
      // One test covers all reads of the block above, as a short block only produced zeros until
      // now.
      if (!m.ok)
        return fail(std::string(c.type) + " of mesh", o,
                    "the block holds fewer numbers than its counts");
    }
    // Charged last, because the sum includes the skins read from the children.
    return charge(o, mesh);
  }

  bool frame(const XObject& o, XFrameNode& frame,
             const std::unordered_map<std::string_view, const XObject*>& topMeshes) {
    frame.name = std::string(o.name);
    for (const XObject& c : o.children) {
      if (c.type == "FrameTransformMatrix") {
        Numbers n(c);
        frame.matrix = readMatrix(n);
        // The matrix block is usually unnamed, so the error names the frame that holds it.
        if (!n.ok) return fail("matrix of frame", o, "fewer than 16 numbers");
      } else if (c.type == "Mesh") {
        if (!mesh(c, frame.meshes.emplace_back())) return false;
      } else if (c.type == "Frame") {
        // The parameter hides the method of the same name, hence this->. The reference from
        // emplace_back stays valid during the call, which adds only to the child's own vectors.
        if (!this->frame(c, frame.children.emplace_back(), topMeshes)) return false;
      }
    }
    // A mesh written at the top and placed by a reference.
    for (std::string_view ref : o.references) {
      // A reference that matches no named top-level mesh is ignored rather than refused.
      const auto found = topMeshes.find(ref);
      if (found != topMeshes.end() && !mesh(*found->second, frame.meshes.emplace_back()))
        return false;
    }
    return true;
  }

  bool animationSet(const XObject& o, XAnimationSet& set) {
    set.name = std::string(o.name);
    for (const XObject& a : o.children) {
      if (a.type != "Animation") continue;
      XChannel& channel = set.channels.emplace_back();
      // The first reference names the animated frame. Without one, the name of a Frame nested in
      // the animation is used, wherever it stands among the keys.
      if (!a.references.empty()) channel.target = std::string(a.references[0]);
      for (const XObject& k : a.children) {
        if (k.type == "Frame" && channel.target.empty()) channel.target = std::string(k.name);
        if (k.type != "AnimationKey") continue;
        Numbers n(k);
        const double typeValue = n.next();
        // The range is tested before the cast, which would be undefined for huge values or NaN.
        // Anything outside becomes -1.
        const int type = typeValue >= 0 && typeValue < 16 ? static_cast<int>(typeValue) : -1;
        // A record holds at least a time and a value count, so two numbers is the least it can
        // take.
        const size_t count = n.count(2);
        for (size_t r = 0; r < count && n.ok; ++r) {
          const double time = n.next();
          // No writer gives such a time, and sorting by it would have no order.
          if (!std::isfinite(time))
            return fail("animation key of set", o, "a key time that is not finite");
          const size_t values = n.count(1);
          // Values a record does not give stay zero. Those beyond 16 are still read below, so that
          // the next record starts at the right number, but they are not stored.
          double v[16] = {};
          for (size_t e = 0; e < values; ++e) {
            const double value = n.next();
            if (e < 16) v[e] = value;
          }
          // The file's w, x, y, z is kept as -w, x, y, z. That is the conjugate w, -x, -y, -z with
          // every sign flipped, and both stand for the same rotation, the inverse for a unit
          // quaternion.
          if (type == kRotationKey) {
            // Stored as the engine keeps rotations: the file's quaternion inverted.
            const Quaternion q(static_cast<float>(-v[0]),
                               Vector(static_cast<float>(v[1]), static_cast<float>(v[2]),
                                      static_cast<float>(v[3]), 0));
            channel.rotations.emplace_back(time, normalizedOrKept(q));
          } else if (type == kPositionKey) {
            channel.positions.emplace_back(
                time, Vector(static_cast<float>(v[0]), static_cast<float>(v[1]),
                             static_cast<float>(v[2]), 0));
          } else if (type == kMatrixKey) {
            Matrix m;
            for (int e = 0; e < 16; ++e) m.m[e] = static_cast<float>(v[e]);
            // A quaternion cannot hold a mirror. Negating one column flips the sign of the
            // determinant: a diagonal of 1, 1, -1 becomes 1, 1, 1. This has to happen before the
            // pose is taken from the matrix.
            if (determinant3(m) < 0) {
              for (int r = 0; r < 3; ++r) m(r, 2) = -m(r, 2);
              channel.mirroredMatrices = true;
            }
            // Scale has to go before the rotation is extracted, since QuatVec holds only a
            // rotation and a translation.
            orthonormalizeColumns(m);
            QuatVec pose(m);
            pose.q = normalizedOrKept(pose.q);
            channel.matrices.emplace_back(time, pose);
          }
        }
        // Catches a count that was cut as well as a last record that ran short, after which the
        // loop has no further turn to notice it.
        if (!n.ok)
          return fail("animation key of set", o, "the block holds fewer numbers than its counts");
      }
    }
    return true;
  }

 private:
  // What the meshes will take once converted (every mesh placed by a reference is a copy of
  // its own) stays within the input's budget: a small file naming one mesh thousands of
  // times would otherwise take gigabytes.
  bool charge(const XObject& o, const XMesh& mesh) {
    size_t bytes = mesh.positions.size() * sizeof(Vertex);
    // A polygon of n corners makes n - 2 triangles, so a quad counts as two. The guard keeps the
    // unsigned subtraction from wrapping for faces under two corners.
    for (const auto& face : mesh.faces)
      bytes += (face.size() > 2 ? face.size() - 2 : 0) * sizeof(Triangle);
    for (const XSkinWeights& skin : mesh.skins)
      bytes += sizeof(BoneInfo) + skin.weights.size() * sizeof(skin.weights[0]);
    // The total runs over all meshes of the file, so many small ones can exceed the budget
    // together. Reaching it exactly is still allowed.
    used += bytes;
    if (used <= budget) return true;
    return fail("mesh", o,
                "the model would take more than " + std::to_string(budget >> 20) +
                    " MiB, the most one input may expand to (64 times its size, at most 1 GiB)");
  }
  size_t budget;
  size_t used = 0;

  // The error names the block at fault ("mesh Body", "matrix of frame (unnamed)") as its place.
  bool fail(const std::string& what, const XObject& o, const std::string& why) {
    // Place and rule are kept apart for the caller's ReadError, and error joins them, as in "mesh
    // Body: a face is cut short or names a vertex outside the mesh".
    place = what;
    place += o.name.empty() ? std::string_view(" (unnamed)") : std::string_view(" ");
    place += o.name;
    rule = why;
    error = place + ": " + why;
    return false;
  }
};

}  // namespace

Expected<XScene> readXScene(std::string_view file) {
  XScene scene;
  std::string error;
  // A fault of the file as a whole: the text is the rule.
  auto refused = [&] { return ReadError{"", "", error, error}; };
  // Declared at function level because body may become a view of it, which must stay valid through
  // lexing and building.
  std::string inflated;
  std::string_view body = file;
  bool binary = false;
  int floatBits = 32;
  if (file.empty()) {
    error = "the file is empty";
    return refused();
  }
  // Without this mark the whole input is lexed as text and the format stays empty.
  if (file.substr(0, 4) == "xof ") {
    const auto header = readXHeader(file);
    if (!header) return header.error();
    scene.format = header->format;
    floatBits = header->floatBits;
    if (header->format == "tzip" || header->format == "bzip") {
      // Real exports compress text about ten times; a forged size may not take the memory.
      auto whole = inflateXFile(file, ExpansionBudget(file.size()));
      if (!whole) return whole.error();
      inflated = std::move(*whole);
      body = inflated;
    }
    binary = header->format == "bin " || header->format == "bzip";
    // Removed from inflated data too, so both kinds of input reach the lexer starting just after
    // the 16 header bytes.
    body.remove_prefix(16);
  }
  auto lexed = binary ? lexXBinary(body, floatBits) : lexXText(body);
  if (!lexed) return lexed.error();
  const std::vector<XLexeme> lexemes = std::move(*lexed);

  XObject top;
  ObjectParser parser(lexemes);
  if (!parser.body(top, 0, true)) {
    error = parser.error;
    return refused();
  }
  // The pointers aim into top.children, which must not change from here on. The map is filled
  // before any frame is built, so a frame can reference a mesh written after it. For a repeated
  // name emplace keeps the first mesh.
  std::unordered_map<std::string_view, const XObject*> topMeshes;
  for (const XObject& o : top.children)
    if (o.type == "Mesh" && !o.name.empty()) topMeshes.emplace(o.name, &o);

  // The budget follows the larger of the two sizes: a 1 MiB file that inflates to 10 MiB may grow
  // to 640 MiB.
  SceneBuilder builder(ExpansionBudget(std::max(file.size(), inflated.size())));
  for (const XObject& o : top.children) {
    bool ok = true;
    if (o.type == "Frame") {
      ok = builder.frame(o, scene.top.children.emplace_back(), topMeshes);
    } else if (o.type == "Mesh") {
      ok = builder.mesh(o, scene.top.meshes.emplace_back());
    } else if (o.type == "AnimationSet") {
      ok = builder.animationSet(o, scene.sets.emplace_back());
    } else if (o.type == "AnimTicksPerSecond" && !o.numbers.empty() && o.numbers[0] > 0) {
      // A rate of zero or less is ignored, leaving the 0 that means none was stated. If several
      // are given, the last positive one stands.
      scene.ticksPerSecond = o.numbers[0];
    }
    if (!ok) return ReadError{"", builder.place, builder.rule, builder.error};
  }
  // Meshes placed by reference are not also drawn at the top.
  if (!topMeshes.empty()) {
    std::vector<XMesh> kept;
    for (XMesh& m : scene.top.meshes) {
      bool referenced = false;
      // Walks the frame tree with an explicit stack and stops at the first match. Unnamed meshes
      // never match and so stay at the top.
      std::vector<const XFrameNode*> open;
      for (const XFrameNode& f : scene.top.children) open.push_back(&f);
      while (!open.empty() && !referenced) {
        const XFrameNode* f = open.back();
        open.pop_back();
        for (const XMesh& fm : f->meshes) referenced |= !m.name.empty() && fm.name == m.name;
        for (const XFrameNode& c : f->children) open.push_back(&c);
      }
      if (!referenced) kept.push_back(std::move(m));
    }
    scene.top.meshes = std::move(kept);
  }
  return scene;
}

namespace {

void describeFrame(const XFrameNode& frame, int depth, std::ostringstream& os) {
  size_t weights = 0;
  // Counts the skin blocks, one per bone and mesh, not the single vertex weights in them.
  for (const XMesh& m : frame.meshes) weights += m.skins.size();
  // Indents two spaces per level after the first two: depth 0 gets 2 and depth 2 gets 6.
  os << std::string(2 + 2 * depth, ' ') << (frame.name.empty() ? "(unnamed)" : frame.name);
  if (!frame.meshes.empty())
    os << "  [" << frame.meshes.size() << (frame.meshes.size() == 1 ? " mesh, " : " meshes, ")
       << weights << " skin weight blocks]";
  os << "\n";
  for (const XFrameNode& c : frame.children) describeFrame(c, depth + 1, os);
}

void describeMeshes(const XFrameNode& frame, const std::string& where, std::ostringstream& os) {
  for (const XMesh& m : frame.meshes) {
    size_t triangles = 0;
    for (const auto& f : m.faces) triangles += f.size() >= 3 ? f.size() - 2 : 0;
    os << "  " << (m.name.empty() ? "(unnamed)" : m.name) << " in " << where << ": "
       << m.positions.size() << " vertices, " << m.faces.size() << " faces (" << triangles
       << " triangles), " << m.skins.size() << " skin weight blocks\n";
  }
  for (const XFrameNode& c : frame.children)
    describeMeshes(c, c.name.empty() ? "(unnamed)" : c.name, os);
}

}  // namespace

std::string describeXScene(const XScene& scene) {
  std::ostringstream os;
  os << "frames:\n";
  if (scene.top.children.empty()) os << "  (none)\n";
  for (const XFrameNode& f : scene.top.children) describeFrame(f, 0, os);
  os << "meshes:\n";
  // Gathered in a stream of its own, because whether the tree holds any mesh at all is known only
  // after the full walk.
  std::ostringstream meshes;
  describeMeshes(scene.top, "(top level)", meshes);
  os << (meshes.str().empty() ? "  (none)\n" : meshes.str());
  os << "animation sets:\n";
  if (scene.sets.empty()) os << "  (none)\n";
  for (const XAnimationSet& s : scene.sets) {
    // Keys as the conversion makes them: one per time of any of an animation's streams.
    size_t keys = 0;
    for (const XChannel& c : s.channels) {
      std::vector<double> times;
      for (const auto& k : c.rotations) times.push_back(k.first);
      for (const auto& k : c.positions) times.push_back(k.first);
      for (const auto& k : c.matrices) times.push_back(k.first);
      // unique removes only neighbours, so equal times must be brought together first. Rotations
      // at 0 and 10 with positions at 0, 5 and 10 count as three keys.
      std::sort(times.begin(), times.end());
      keys += static_cast<size_t>(std::unique(times.begin(), times.end()) - times.begin());
    }
    os << "  " << (s.name.empty() ? "(unnamed)" : s.name) << ": " << s.channels.size()
       << " animations, " << keys << " keys\n";
  }
  if (scene.ticksPerSecond > 0) os << "ticks per second: " << scene.ticksPerSecond << "\n";
  return os.str();
}
