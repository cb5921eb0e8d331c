// .x mesh sub-blocks: per-vertex normals, texture coordinates and colours copied to the
// triangle corners, material lists passed over, and skin weights.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "dotx_internal.h"
#include "dotx_parser.h"
#include "dotx_text.h"
#include "engine_report.h"
#include "system.h"

namespace {

struct AttributeBlock {
  const char* logLine;
  ReaderReport countWarning;
  const char* countName;
  bool checkAfterReading;  // normals are counted after their records are read
  size_t piece[3];         // piece positions of the values, cut at ";"
  int valueCount;
};

constexpr AttributeBlock kNormals{
    "Parsing Normals", ReaderReport::kNormalCount, "numNormals", true, {0, 2, 4}, 3};
constexpr AttributeBlock kTexCoords{
    "Parsing TextureCoords", ReaderReport::kTexCoordCount, "numTexCoords", false, {0, 2, 0}, 2};
constexpr AttributeBlock kColors{
    "Parsing VertexColors", ReaderReport::kColorCount, "numColors", false, {2, 4, 6}, 3};

void warnCount(const AttributeBlock& block, size_t vertexCount, size_t recordCount) {
  System& system = System::GetInstance();
  system.Warning(readerReport(block.countWarning));
  system.Log(DebugLine("mesh.verts.size()", vertexCount));
  system.Log(DebugLine(block.countName, recordCount));
}

// The values are given per vertex, in vertex order; each corner takes the record of its vertex.
// A vertex without a record (a short block, already warned about) leaves its corners alone.
template <class CopyToCorner>
size_t parseAttributeBlock(const TokenList& tokens, size_t i, Mesh& mesh, const MeshBlock& range,
                           const AttributeBlock& block, CopyToCorner copy) {
  System::GetInstance().Log(block.logLine);
  const size_t n = countAt(tokens, i + 1, i + 2);
  const size_t vertexCount = mesh.verts.size() - range.firstVertex;
  if (!block.checkAfterReading && vertexCount != n) warnCount(block, vertexCount, n);
  std::vector<Vector> values(n);
  parallelRanges(n, [&](size_t begin, size_t end) {
    for (size_t r = begin; r < end; ++r) {
      const Pieces p(tokens[i + 2 + r], ";");
      for (int k = 0; k < block.valueCount; ++k)
        values[r][k] = static_cast<float>(p.number(block.piece[k]));
    }
  });
  if (block.checkAfterReading && vertexCount != n) warnCount(block, vertexCount, n);
  parallelRanges(mesh.tris.size() - range.firstTriangle, [&](size_t begin, size_t end) {
    for (size_t t = range.firstTriangle + begin; t < range.firstTriangle + end; ++t) {
      Triangle& tri = mesh.tris[t];
      for (int c = 0; c < 3; ++c) {
        const size_t v = tri.indices[c] - range.firstVertex;
        if (v < values.size()) copy(tri, c, values[v]);
      }
    }
  });
  return skipBlock(tokens, i + 2 + n);
}

}  // namespace

size_t parseMeshNormals(const TokenList& tokens, size_t i, Mesh& mesh, const MeshBlock& block) {
  return parseAttributeBlock(tokens, i, mesh, block, kNormals,
                             [](Triangle& tri, int c, const Vector& n) {
                               tri.normals[c][0] = n.x, tri.normals[c][1] = n.y;
                               tri.normals[c][2] = n.z;
                             });
}

size_t parseMeshTextureCoords(const TokenList& tokens, size_t i, Mesh& mesh,
                              const MeshBlock& block) {
  return parseAttributeBlock(tokens, i, mesh, block, kTexCoords,
                             [](Triangle& tri, int c, const Vector& uv) {
                               tri.texCoords[c][0] = uv.x, tri.texCoords[c][1] = uv.y;
                             });
}

size_t parseMeshVertexColors(const TokenList& tokens, size_t i, Mesh& mesh,
                             const MeshBlock& block) {
  return parseAttributeBlock(tokens, i, mesh, block, kColors,
                             [](Triangle& tri, int c, const Vector& rgb) {
                               tri.colors[c][0] = rgb.x, tri.colors[c][1] = rgb.y;
                               tri.colors[c][2] = rgb.z;
                             });
}

size_t parseMeshMaterialList(const TokenList& tokens, size_t i, Mesh& /*mesh*/) {
  // Materials do not reach the mesh: it keeps its default flags and has no texture.
  System::GetInstance().Log("Parsing MaterialList");
  int depth = 0;
  for (++i; i < tokens.size(); ++i) {
    const std::string_view t = tokens[i];
    if (t == "Material" && token(tokens, i + 1) == "{") {
      i = skipBlock(tokens, i + 1);
    } else if (t == "}") {
      if (depth == 0) return i;
      --depth;
    } else if (t == "{") {
      ++depth;  // a material reference "{", name, "}"
    }
  }
  return tokens.size();
}

size_t parseSkinWeights(const TokenList& tokens, size_t i, Mesh& mesh,
                        std::vector<BoneInfo>& boneInfos, const MeshBlock& block) {
  System& system = System::GetInstance();
  system.Log("Parsing SkinWeights");
  BoneInfo& info = boneInfos.emplace_back();
  info.id = static_cast<int32_t>(boneInfos.size() - 1);

  // The bone name in double quotes, then ";". A name with blanks in it spans several tokens:
  // they are joined by one blank up to the token with the closing quote.
  size_t at = i + 1;
  std::string quoted(token(tokens, at));
  if (quoted.size() >= 1 && quoted[0] == '"' && quoted.find('"', 1) == std::string::npos) {
    for (size_t k = at + 1; k < tokens.size() && tokens[k] != "}"; ++k) {
      if (tokens[k].find('"') == std::string_view::npos) continue;
      for (size_t j = at + 1; j <= k; ++j) quoted += ' ', quoted += tokens[j];
      at = k;
      break;
    }
  }
  info.name = std::string(Pieces(quoted, "\"")[1]);

  // Vertex indices, then as many weights.
  const size_t first = at + 2;
  const size_t available = first < tokens.size() ? tokens.size() - first : 0;
  const size_t pairs = std::min(countAt(tokens, at + 1, first), available / 2);
  info.weights.resize(pairs);
  bool badIndexReported = false;
  for (size_t k = 0; k < pairs; ++k) {
    const long long raw = parseInteger(tokens[first + k]);
    const auto base = static_cast<long long>(block.firstVertex);
    const long long v = raw > LLONG_MAX - base ? LLONG_MAX : raw + base;  // saturating: no overflow
    const double weight = parseDouble(tokens[first + pairs + k]);
    const auto w = static_cast<float>(weight);
    info.weights[k] = {static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX)), w};
    if (std::fabs(weight) < 0.0001) continue;
    if (v < static_cast<long long>(block.firstVertex) ||
        static_cast<unsigned long long>(v) >= mesh.verts.size()) {
      if (!badIndexReported)
        system.Warning(RuleMessage(__FILE__, __LINE__,
                                   "skin weight for a vertex outside the vertex list; ignored"));
      badIndexReported = true;
      continue;
    }
    Vertex& vertex = mesh.verts[static_cast<size_t>(v)];
    if (vertex.numBones >= 4) continue;  // a fifth influence is dropped
    vertex.boneIndex[vertex.numBones] = static_cast<uint32_t>(info.id);
    vertex.skinWeights[vertex.numBones] = w;
    ++vertex.numBones;
  }

  // The offset matrix, sixteen numbers joined by commas; any scale is removed from it.
  const size_t matrixAt = first + 2 * pairs;
  const Pieces p(token(tokens, matrixAt), ",");
  for (size_t k = 0; k < 16; ++k) info.offsetMatrix.m[k] = static_cast<float>(p.number(2 * k));
  orthonormalizeColumns(info.offsetMatrix);
  return skipBlock(tokens, matrixAt);
}
