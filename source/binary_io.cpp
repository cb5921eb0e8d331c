// Field primitives over binary streams and the .mesh/.skeleton record readers and writers.
#include "binary_io.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <string_view>
#include <vector>

#include "engine_report.h"
#include "system.h"
#include "thread_parts.h"

namespace {

void report(int line, const char* message) {
  System::GetInstance().Error(RuleMessage(__FILE__, line, message));
}

// The stream buffer is used directly: the records are millions of four-byte fields, and the
// per-call sentry of istream::read/ostream::write costs more than the copy. A failed stream
// stays failed, so every later primitive on it fails too.
// The number of bytes put, up to n; a short write leaves the stream failed.
std::streamsize putSome(std::ostream& os, const char* bytes, std::streamsize n) {
  std::streambuf* buf = os ? os.rdbuf() : nullptr;
  std::streamsize put = 0;
  try {
    if (buf != nullptr) put = std::max<std::streamsize>(buf->sputn(bytes, n), 0);
  } catch (...) {
    // A buffer may throw on a device error; the stream would have caught it and so do we.
  }
  if (put != n) os.setstate(std::ios::badbit);
  return put;
}

bool putBytes(std::ostream& os, const char* bytes, std::streamsize n) {
  return putSome(os, bytes, n) == n;
}

// The number of bytes got, up to n; a short read leaves the stream failed.
std::streamsize getSome(std::istream& is, char* bytes, std::streamsize n) {
  std::streambuf* buf = is ? is.rdbuf() : nullptr;
  std::streamsize got = 0;
  try {
    if (buf != nullptr) got = std::max<std::streamsize>(buf->sgetn(bytes, n), 0);
  } catch (...) {
    // Reading a directory, for one, throws from the file buffer.
  }
  if (got != n) is.setstate(std::ios::eofbit | std::ios::failbit);
  return got;
}

bool getBytes(std::istream& is, char* bytes, std::streamsize n) {
  return getSome(is, bytes, n) == n;
}

uint32_t toLittle(uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(v);
  return v;
}

// Bytes left in a seekable stream; -1 when the stream cannot tell.
std::streamoff bytesLeft(std::istream& is) {
  std::streambuf* buf = is ? is.rdbuf() : nullptr;
  if (buf == nullptr) return 0;
  try {
    const std::streamoff here = buf->pubseekoff(0, std::ios::cur, std::ios::in);
    if (here < 0) return -1;
    const std::streamoff end = buf->pubseekoff(0, std::ios::end, std::ios::in);
    buf->pubseekpos(here, std::ios::in);
    return end < here ? 0 : end - here;
  } catch (...) {
    return -1;
  }
}

struct ListSize {
  uint32_t count;    // elements to read
  uint32_t reserve;  // room that is safe to allocate up front
  bool cut;          // the written count cannot fit: the stream is corrupt
};

// How many elements of at least minBytes each the rest of the stream can hold, up to count.
// A count that cannot fit is reported once. An unseekable stream cannot tell: its count is
// read element by element without reserving it.
ListSize fittingCount(std::istream& is, uint32_t count, std::streamoff minBytes, int line,
                      const char* message) {
  // What is already buffered answers most counts: a seek to the end and back would make the
  // stream drop its buffer and read it again, once per list (a file of 65 536 bones took
  // seconds, nearly all of it re-reading).
  if (is && static_cast<std::streamoff>(count) * minBytes <= is.rdbuf()->in_avail())
    return {count, count, false};
  const std::streamoff left = bytesLeft(is);
  if (left < 0) return {count, std::min<uint32_t>(count, 1024), false};
  if (static_cast<std::streamoff>(count) * minBytes <= left) return {count, count, false};
  report(line, message);
  const auto fit = static_cast<uint32_t>(left / minBytes);
  return {fit, fit, true};
}

// Reads up to count elements; the list ends early at the first element whose read failed
// (that element is kept with what it got, as a slot read from a short file would be). After a
// cut list the stream is failed: nothing after it can be trusted.
template <class T, class ReadOne>
void readList(std::istream& is, ListSize size, std::vector<T>& out, ReadOne readOne) {
  const uint32_t count = size.count;
  out.reserve(size.reserve);
  for (uint32_t i = 0; i < count; ++i) {
    out.push_back(readOne(is));
    if (!is) break;
  }
  if (size.cut) is.setstate(std::ios::failbit);
}

}  // namespace

void WriteUint32(std::ostream& os, uint32_t value) {
  const uint32_t le = toLittle(value);
  char bytes[4];
  std::memcpy(bytes, &le, 4);
  if (!putBytes(os, bytes, 4)) report(__LINE__, "WriteUint32 failed");
}

uint32_t ReadUint32(std::istream& is) {
  char bytes[4] = {0, 0, 0, 0};
  if (!getBytes(is, bytes, 4)) {
    report(__LINE__, "ReadUint32 failed");
    return 0;
  }
  uint32_t le;
  std::memcpy(&le, bytes, 4);
  return toLittle(le);
}

void WriteFloat32(std::ostream& os, float value) {
  const uint32_t le = toLittle(std::bit_cast<uint32_t>(value));
  char bytes[4];
  std::memcpy(bytes, &le, 4);
  if (!putBytes(os, bytes, 4)) report(__LINE__, "WriteFloat32 failed");
}

float ReadFloat32(std::istream& is) {
  char bytes[4] = {0, 0, 0, 0};
  if (!getBytes(is, bytes, 4)) {
    report(__LINE__, "ReadFloat32 failed");
    return 0;
  }
  uint32_t le;
  std::memcpy(&le, bytes, 4);
  return std::bit_cast<float>(toLittle(le));
}

void WriteByte(std::ostream& os, uint8_t value) {
  const char byte = static_cast<char>(value);
  if (!putBytes(os, &byte, 1)) report(__LINE__, "WriteByte failed");
}

uint8_t ReadByte(std::istream& is) {
  char byte = 0;
  if (!getBytes(is, &byte, 1)) {
    report(__LINE__, "ReadByte failed");
    return 0;
  }
  return static_cast<uint8_t>(byte);
}

void WriteBool(std::ostream& os, bool value) { WriteUint32(os, value ? 1 : 0); }

bool ReadBool(std::istream& is) {
  const uint32_t v = ReadUint32(is);
  if (v != 0 && v != 1) report(__LINE__, "Read invalid bool value");
  return v != 0;
}

void WriteString32(std::ostream& os, const std::string& text) {
  WriteUint32(os, static_cast<uint32_t>(text.size()));
  if (text.empty()) return;
  if (!putBytes(os, text.data(), static_cast<std::streamsize>(text.size())))
    report(__LINE__, "WriteString32 failed");
}

std::string ReadString32(std::istream& is) {
  uint32_t left = ReadUint32(is);
  std::string text;
  // In chunks, so that a corrupt length never allocates more than the stream holds.
  constexpr uint32_t kChunk = 4096;
  while (left > 0) {
    const uint32_t want = std::min(left, kChunk);
    const size_t at = text.size();
    text.resize(at + want);
    const std::streamsize got = getSome(is, &text[at], want);
    if (got != want) {
      text.resize(at + static_cast<size_t>(got));
      report(__LINE__, "ReadString32 failed");
      break;
    }
    left -= want;
  }
  return text;
}

void WriteVector(std::ostream& os, const Vector& v) {
  WriteFloat32(os, v.x);
  WriteFloat32(os, v.y);
  WriteFloat32(os, v.z);
  WriteFloat32(os, v.w);
}

Vector ReadVector(std::istream& is) {
  Vector v;
  v.x = ReadFloat32(is);
  v.y = ReadFloat32(is);
  v.z = ReadFloat32(is);
  v.w = ReadFloat32(is);
  return v;
}

void WriteQuaternion(std::ostream& os, const Quaternion& q) {
  WriteFloat32(os, q.s);
  WriteVector(os, q.v);
}

Quaternion ReadQuaternion(std::istream& is) {
  Quaternion q;
  q.s = ReadFloat32(is);
  q.v = ReadVector(is);
  return q;
}

namespace {

// Fixed-size records move with one buffer call: a mesh is millions of fields. When the call
// comes up short, every field it did not complete goes through its own primitive on the now
// failed stream, so the reports (and the zero values read) are exactly those of moving the
// record field by field. kinds names each four-byte field: 'u' Uint32, 'f' Float32.
void swapFieldsIfBigEndian(char* bytes, size_t fields) {
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t f = 0; f < fields; ++f) {
      uint32_t v;
      std::memcpy(&v, bytes + 4 * f, 4);
      v = toLittle(v);
      std::memcpy(bytes + 4 * f, &v, 4);
    }
  }
}

void putRecord(std::ostream& os, char* bytes, std::string_view kinds) {
  swapFieldsIfBigEndian(bytes, kinds.size());
  const auto done =
      static_cast<size_t>(putSome(os, bytes, static_cast<std::streamsize>(4 * kinds.size())));
  for (size_t f = done / 4; f < kinds.size(); ++f) {
    if (kinds[f] == 'u')
      WriteUint32(os, 0);
    else
      WriteFloat32(os, 0);
  }
}

// The fields of a record after its first complete ones are read one by one: on a stream that
// ended each is reported and reads as 0, as a field of its own would.
void finishRecord(std::istream& is, char* bytes, std::string_view kinds, size_t complete) {
  swapFieldsIfBigEndian(bytes, complete);
  for (size_t f = complete; f < kinds.size(); ++f) {
    const uint32_t v = kinds[f] == 'u' ? ReadUint32(is) : std::bit_cast<uint32_t>(ReadFloat32(is));
    std::memcpy(bytes + 4 * f, &v, 4);
  }
}

void getRecord(std::istream& is, char* bytes, std::string_view kinds) {
  const auto complete =
      static_cast<size_t>(getSome(is, bytes, static_cast<std::streamsize>(4 * kinds.size()))) / 4;
  finishRecord(is, bytes, kinds, complete);
}

constexpr std::string_view kVertexKinds = "fffuuuuuffffu";
constexpr std::string_view kTriangleKinds = "uuuffffffffffffffffffffffffffffffffffffffffff";
constexpr std::string_view kSixteenFloats = "ffffffffffffffff";
constexpr std::string_view kKeyKinds = "ffffffffff";

// A triangle in memory is its file record: three indices, then the corner triples and pairs.
static_assert(sizeof(Triangle) == 180 && offsetof(Triangle, normals) == 12 &&
              offsetof(Triangle, colors) == 48 && offsetof(Triangle, texCoords) == 84 &&
              offsetof(Triangle, reservedA) == 108 && offsetof(Triangle, reservedB) == 144);
static_assert(kTriangleKinds.size() == 45);
static_assert(sizeof(Vertex) == 48 && offsetof(Vertex, boneIndex) == 12 &&
              offsetof(Vertex, skinWeights) == 28 && offsetof(Vertex, numBones) == 44);
static_assert(sizeof(Matrix) == 64);

// A vertex record: position, a slot holding the bits of the first bone index (read back it is
// passed over: the index itself follows), indices, weights and numBones.
void packVertex(const Vertex& vertex, char* bytes) {
  std::memcpy(bytes, vertex.pos, 12);
  std::memcpy(bytes + 12, &vertex.boneIndex[0], 4);
  std::memcpy(bytes + 16, vertex.boneIndex, 36);
}

Vertex unpackVertex(const char* bytes) {
  Vertex vertex(0, 0, 0);
  std::memcpy(vertex.pos, bytes, 12);
  std::memcpy(vertex.boneIndex, bytes + 16, 36);
  return vertex;
}

}  // namespace

void WriteMatrix(std::ostream& os, const Matrix& m) {
  char bytes[64];
  std::memcpy(bytes, m.m, 64);
  putRecord(os, bytes, kSixteenFloats);
}

Matrix ReadMatrix(std::istream& is) {
  char bytes[64];
  getRecord(is, bytes, kSixteenFloats);
  Matrix m;
  std::memcpy(m.m, bytes, 64);
  return m;
}

void WriteVertex(std::ostream& os, const Vertex& vertex) {
  char bytes[52];
  packVertex(vertex, bytes);
  putRecord(os, bytes, kVertexKinds);
}

Vertex ReadVertex(std::istream& is) {
  char bytes[52];
  getRecord(is, bytes, kVertexKinds);
  return unpackVertex(bytes);
}

void WriteTriangle(std::ostream& os, const Triangle& triangle) {
  char bytes[180];
  std::memcpy(bytes, &triangle, 180);
  putRecord(os, bytes, kTriangleKinds);
}

Triangle ReadTriangle(std::istream& is) {
  char bytes[180];
  getRecord(is, bytes, kTriangleKinds);
  Triangle triangle(0, 0, 0);
  std::memcpy(&triangle, bytes, 180);
  return triangle;
}

void WriteAnimKey(std::ostream& os, const AnimKey& key) {
  const float fields[10] = {static_cast<float>(key.time),
                            key.rot.s,
                            key.rot.v.x,
                            key.rot.v.y,
                            key.rot.v.z,
                            key.rot.v.w,
                            key.trans.x,
                            key.trans.y,
                            key.trans.z,
                            key.trans.w};
  char bytes[40];
  std::memcpy(bytes, fields, 40);
  putRecord(os, bytes, kKeyKinds);
}

AnimKey ReadAnimKey(std::istream& is) {
  char bytes[40];
  getRecord(is, bytes, kKeyKinds);
  float f[10];
  std::memcpy(f, bytes, 40);
  AnimKey key;
  key.time = f[0];
  key.rot = Quaternion(f[1], Vector(f[2], f[3], f[4], f[5]));
  key.trans = Vector(f[6], f[7], f[8], f[9]);
  return key;
}

void WriteAnimTrack(std::ostream& os, const AnimTrack& track) {
  WriteFloat32(os, static_cast<float>(track.duration));
  WriteUint32(os, static_cast<uint32_t>(track.keyFrames.size()));
  for (const AnimKey& key : track.keyFrames) WriteAnimKey(os, key);
}

AnimTrack ReadAnimTrack(std::istream& is) {
  AnimTrack track;
  track.duration = ReadFloat32(is);
  const ListSize n = fittingCount(is, ReadUint32(is), 40, __LINE__,
                                  "ReadAnimTrack: key count larger than the rest of the file");
  readList(is, n, track.keyFrames, ReadAnimKey);
  return track;
}

void WriteBone(std::ostream& os, const Bone& bone) {
  WriteUint32(os, bone.id);
  WriteString32(os, bone.name);
  WriteUint32(os, static_cast<uint32_t>(bone.children.size()));
  for (uint32_t child : bone.children) WriteUint32(os, child);
  WriteMatrix(os, bone.offsetMatrix);
  WriteMatrix(os, bone.invOffsetMatrix);
}

Bone ReadBone(std::istream& is) {
  Bone bone;
  bone.id = ReadUint32(is);
  bone.name = ReadString32(is);
  const ListSize n = fittingCount(is, ReadUint32(is), 4, __LINE__,
                                  "ReadBone: child count larger than the rest of the file");
  readList(is, n, bone.children, ReadUint32);
  bone.offsetMatrix = ReadMatrix(is);
  bone.invOffsetMatrix = ReadMatrix(is);
  return bone;
}

namespace {

// A triangle record is the triangle as it lies in memory: on a little-endian machine a list
// the stream is known to hold is read in one call straight into place, with the result
// readList gives (a read that ends early keeps the triangles before it and the one it cut).
void readTriangles(std::istream& is, ListSize size, std::vector<Triangle>& out) {
  if (std::endian::native != std::endian::little || size.cut || size.reserve != size.count) {
    readList(is, size, out, ReadTriangle);
    return;
  }
  constexpr size_t kRecord = sizeof(Triangle);
  out.resize(size.count);
  const auto want = static_cast<std::streamsize>(size.count * kRecord);
  const auto got = static_cast<size_t>(getSome(is, reinterpret_cast<char*>(out.data()), want));
  if (got == static_cast<size_t>(want)) return;
  const size_t whole = got / kRecord;
  char* cut = reinterpret_cast<char*>(out.data() + whole);
  finishRecord(is, cut, kTriangleKinds, (got - whole * kRecord) / 4);
  out.resize(whole + 1);
}

}  // namespace

namespace {

// Vertices move in blocks of records, converted to and from memory a block at a time (a mesh
// has hundreds of thousands). On a little-endian machine only; a stream that fails part way
// gets the reports, and a short one leaves the list, that moving the records one by one gives.
constexpr size_t kVertexRecord = 52;
constexpr size_t kVertexBlock = 4096;

void writeVertices(std::ostream& os, const std::vector<Vertex>& verts) {
  if (std::endian::native != std::endian::little) {
    for (const Vertex& vertex : verts) WriteVertex(os, vertex);
    return;
  }
  std::vector<char> block(std::min(verts.size(), kVertexBlock) * kVertexRecord);
  for (size_t first = 0; first < verts.size(); first += kVertexBlock) {
    const size_t count = std::min(kVertexBlock, verts.size() - first);
    for (size_t k = 0; k < count; ++k) packVertex(verts[first + k], &block[k * kVertexRecord]);
    const auto want = static_cast<std::streamsize>(count * kVertexRecord);
    const auto done = static_cast<size_t>(putSome(os, block.data(), want));
    if (done == static_cast<size_t>(want)) continue;
    const size_t whole = done / kVertexRecord;
    for (size_t f = (done - whole * kVertexRecord) / 4; f < kVertexKinds.size(); ++f) {
      if (kVertexKinds[f] == 'u')
        WriteUint32(os, 0);
      else
        WriteFloat32(os, 0);
    }
    for (size_t v = first + whole + 1; v < verts.size(); ++v) WriteVertex(os, verts[v]);
    return;
  }
}

void readVertices(std::istream& is, ListSize size, std::vector<Vertex>& out) {
  if (std::endian::native != std::endian::little || size.cut || size.reserve != size.count) {
    readList(is, size, out, ReadVertex);
    return;
  }
  out.reserve(size.count);
  std::vector<char> block(std::min<size_t>(size.count, kVertexBlock) * kVertexRecord);
  for (size_t first = 0; first < size.count; first += kVertexBlock) {
    const size_t count = std::min<size_t>(kVertexBlock, size.count - first);
    const auto want = static_cast<std::streamsize>(count * kVertexRecord);
    const auto got = static_cast<size_t>(getSome(is, block.data(), want));
    const size_t whole = got / kVertexRecord;
    for (size_t k = 0; k < whole; ++k) out.push_back(unpackVertex(&block[k * kVertexRecord]));
    if (got == static_cast<size_t>(want)) continue;
    char* cut = &block[whole * kVertexRecord];
    finishRecord(is, cut, kVertexKinds, (got - whole * kVertexRecord) / 4);
    out.push_back(unpackVertex(cut));
    return;
  }
}

}  // namespace

void WriteMesh(std::ostream& os, const Mesh& mesh) {
  WriteString32(os, mesh.name);
  WriteBool(os, mesh.textured);
  WriteBool(os, mesh.colored);
  WriteBool(os, mesh.reservedFlagA);
  WriteBool(os, mesh.reservedFlagB);
  for (const Vector& v : mesh.reservedVectors) WriteVector(os, v);
  WriteFloat32(os, mesh.reservedScalar);
  WriteUint32(os, static_cast<uint32_t>(mesh.verts.size()));
  writeVertices(os, mesh.verts);
  WriteUint32(os, static_cast<uint32_t>(mesh.tris.size()));
  for (const Triangle& triangle : mesh.tris) WriteTriangle(os, triangle);
}

Mesh ReadMesh(std::istream& is) {
  Mesh mesh;
  mesh.name = ReadString32(is);
  mesh.textured = ReadBool(is);
  mesh.colored = ReadBool(is);
  mesh.reservedFlagA = ReadBool(is);
  mesh.reservedFlagB = ReadBool(is);
  for (Vector& v : mesh.reservedVectors) v = ReadVector(is);
  mesh.reservedScalar = ReadFloat32(is);
  mesh.textureId = Mesh::kNoTexture;
  const ListSize v = fittingCount(is, ReadUint32(is), 52, __LINE__,
                                  "ReadMesh: vertex count larger than the rest of the file");
  readVertices(is, v, mesh.verts);
  const ListSize t = fittingCount(is, ReadUint32(is), 180, __LINE__,
                                  "ReadMesh: triangle count larger than the rest of the file");
  readTriangles(is, t, mesh.tris);
  return mesh;
}

void WriteSkeleton(std::ostream& os, const Skeleton& skeleton) {
  WriteUint32(os, skeleton.rootBone);
  WriteUint32(os, static_cast<uint32_t>(skeleton.boneAnimTracks.size()));
  for (const AnimTrack& track : skeleton.boneAnimTracks) WriteAnimTrack(os, track);
  WriteUint32(os, static_cast<uint32_t>(skeleton.bones.size()));
  for (const Bone& bone : skeleton.bones) WriteBone(os, bone);
}

Skeleton ReadSkeleton(std::istream& is) {
  Skeleton skeleton;
  skeleton.rootBone = ReadUint32(is);
  const ListSize k = fittingCount(is, ReadUint32(is), 8, __LINE__,
                                  "ReadSkeleton: track count larger than the rest of the file");
  readList(is, k, skeleton.boneAnimTracks, ReadAnimTrack);
  // A bone holds at least its id, name length, child count and two matrices.
  const ListSize b = fittingCount(is, ReadUint32(is), 140, __LINE__,
                                  "ReadSkeleton: bone count larger than the rest of the file");
  readList(is, b, skeleton.bones, ReadBone);
  return skeleton;
}

namespace {

template <class... Parts>
std::string describe(const Parts&... parts) {
  std::ostringstream os;
  (os << ... << parts);
  return os.str();
}

bool finite(const Vector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

template <size_t N>
bool allFinite(const float (&values)[N]) {
  return std::all_of(values, values + N, [](float f) { return std::isfinite(f); });
}

// Beyond this a coordinate is no model's: squared, as every length and bound takes it, it
// leaves the float range.
constexpr float kMaxCoordinate = 1e18f;

bool placeable(const float* p, size_t n) {
  return std::all_of(p, p + n, [](float f) { return std::fabs(f) <= kMaxCoordinate; });
}

}  // namespace

namespace {

// The first fault of a vertex or a triangle, or the empty text.
std::string vertexFault(const Vertex& vertex, size_t v) {
  if (vertex.numBones > 4)
    return describe("vertex ", v, " has ", vertex.numBones, " bone influences (at most 4)");
  for (uint32_t s = vertex.numBones; s < 4; ++s)
    if (vertex.boneIndex[s] != 0 || vertex.skinWeights[s] != 0)
      return describe("vertex ", v, " has an unused influence slot ", s, " that is not clear");
  if (!allFinite(vertex.pos)) return describe("vertex ", v, " has a position that is not finite");
  if (!placeable(vertex.pos, 3))
    return describe("vertex ", v, " has a coordinate beyond ", kMaxCoordinate);
  for (float w : vertex.skinWeights) {
    if (!std::isfinite(w)) return describe("vertex ", v, " has a weight that is not finite");
    if (w < 0) return describe("vertex ", v, " has a negative weight");
  }
  return {};
}

std::string triangleFault(const Triangle& tri, size_t t, size_t vertexCount) {
  for (int c = 0; c < 3; ++c)
    if (tri.indices[c] >= vertexCount)
      return describe("triangle ", t, " corner ", c, " uses vertex ", tri.indices[c], " of ",
                      vertexCount);
  for (int c = 0; c < 3; ++c)
    if (!allFinite(tri.normals[c]) || !allFinite(tri.colors[c]) || !allFinite(tri.texCoords[c]) ||
        !allFinite(tri.reservedA[c]) || !allFinite(tri.reservedB[c]))
      return describe("triangle ", t, " corner ", c, " has a value that is not finite");
  return {};
}

// The quick forms of the two checks, for the millions of records that pass them: the same
// conditions, tested without a branch per value (a float is finite unless its exponent bits
// are all set).
template <size_t N>
uint32_t nonFiniteBits(const float* values) {
  uint32_t bits[N];
  std::memcpy(bits, values, sizeof bits);
  uint32_t any = 0;
  for (uint32_t b : bits) any |= static_cast<uint32_t>((b & 0x7f800000u) == 0x7f800000u);
  return any;
}

bool vertexSound(const Vertex& vertex) {
  if (vertex.numBones > 4 || nonFiniteBits<3>(vertex.pos) != 0 ||
      nonFiniteBits<4>(vertex.skinWeights) != 0 || !placeable(vertex.pos, 3))
    return false;
  for (uint32_t s = 0; s < 4; ++s) {
    if (vertex.skinWeights[s] < 0) return false;
    if (s >= vertex.numBones && (vertex.boneIndex[s] != 0 || vertex.skinWeights[s] != 0))
      return false;
  }
  return true;
}

bool triangleSound(const Triangle& tri, size_t vertexCount) {
  static_assert(offsetof(Triangle, normals) == 12 && sizeof(Triangle) == 12 + 42 * 4,
                "the corner values follow the indices, 42 floats with no gap");
  return (tri.indices[0] < vertexCount) & (tri.indices[1] < vertexCount) &
         (tri.indices[2] < vertexCount) & (nonFiniteBits<42>(&tri.normals[0][0]) == 0);
}

// The first index below n that fails the check, or n. Large lists are looked through in parts
// side by side (the earliest part's first failure is the answer), each part stopping at its own.
template <class Sound>
size_t firstUnsound(size_t n, const Sound& sound) {
  constexpr size_t kMinPart = size_t{1} << 16;
  const size_t parts =
      std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, n / kMinPart});
  auto scan = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      if (!sound(i)) return i;
    return n;
  };
  if (parts <= 1) return scan(0, n);
  std::vector<size_t> found(parts, n);
  RunParts(parts, [&](size_t p) { found[p] = scan(n * p / parts, n * (p + 1) / parts); });
  return *std::min_element(found.begin(), found.end());
}

}  // namespace

std::string FindMeshInconsistency(const Mesh& mesh) {
  const size_t vertexCount = mesh.verts.size();
  for (size_t v = firstUnsound(vertexCount, [&](size_t i) { return vertexSound(mesh.verts[i]); });
       v < vertexCount; ++v)
    if (std::string fault = vertexFault(mesh.verts[v], v); !fault.empty()) return fault;
  const size_t triangleCount = mesh.tris.size();
  for (size_t t = firstUnsound(triangleCount,
                               [&](size_t i) { return triangleSound(mesh.tris[i], vertexCount); });
       t < triangleCount; ++t)
    if (std::string fault = triangleFault(mesh.tris[t], t, vertexCount); !fault.empty())
      return fault;
  for (const Vector& v : mesh.reservedVectors)
    if (!finite(v)) return "a reserved vector is not finite";
  if (!std::isfinite(mesh.reservedScalar)) return "the reserved scalar is not finite";
  return {};
}

std::string FindSkeletonInconsistency(const Skeleton& skeleton, size_t maxBones) {
  const size_t n = skeleton.bones.size();
  if (skeleton.boneAnimTracks.size() != n)
    return describe(n, " bones but ", skeleton.boneAnimTracks.size(), " tracks");
  if (n > maxBones)
    return describe(n, " bones, more than the ", maxBones, " a skinned model can use");
  for (size_t b = 0; b < n; ++b) {
    const Bone& bone = skeleton.bones[b];
    if (bone.id != b) return describe("bone ", b, " has id ", bone.id);
    if (!allFinite(bone.offsetMatrix.m) || !allFinite(bone.invOffsetMatrix.m))
      return describe("bone ", b, " has a matrix that is not finite");
    if (!placeable(&bone.offsetMatrix.m[12], 3) || !placeable(&bone.invOffsetMatrix.m[12], 3))
      return describe("bone ", b, " has a translation beyond ", kMaxCoordinate);
  }
  if (n > 0) {
    if (skeleton.rootBone >= n)
      return describe("root bone ", skeleton.rootBone, " outside the ", n, " bones");
    std::vector<char> seen(n, 0);
    std::vector<uint32_t> open{skeleton.rootBone};
    seen[skeleton.rootBone] = 1;
    while (!open.empty()) {
      const uint32_t b = open.back();
      open.pop_back();
      for (uint32_t child : skeleton.bones[b].children) {
        if (child >= n) return describe("bone ", b, " has child ", child, " outside the bones");
        if (seen[child]) return describe("bone ", child, " appears twice in the bone tree");
        seen[child] = 1;
        open.push_back(child);
      }
    }
    for (size_t b = 0; b < n; ++b)
      if (!seen[b]) return describe("bone ", b, " is not in the tree under the root bone");
  }
  for (size_t t = 0; t < skeleton.boneAnimTracks.size(); ++t) {
    const AnimTrack& track = skeleton.boneAnimTracks[t];
    const auto& keys = track.keyFrames;
    if (!std::isfinite(track.duration) || track.duration < 0)
      return describe("track ", t, " has an invalid duration");
    if (keys.size() >= 2 && track.duration <= 0)
      return describe("track ", t, " has ", keys.size(), " keys but no duration");
    for (size_t k = 0; k < keys.size(); ++k) {
      if (!std::isfinite(keys[k].time) || !finite(keys[k].trans) || !finite(keys[k].rot.v) ||
          !std::isfinite(keys[k].rot.s))
        return describe("track ", t, " key ", k, " has a value that is not finite");
      const float trans[3] = {keys[k].trans.x, keys[k].trans.y, keys[k].trans.z};
      if (!placeable(trans, 3))
        return describe("track ", t, " key ", k, " has a translation beyond ", kMaxCoordinate);
      // A single key is the pose at every time, wherever it stands.
      if (keys.size() >= 2 && !(keys[k].time >= 0 && keys[k].time <= track.duration))
        return describe("track ", t, " key ", k, " at time ", keys[k].time,
                        " lies outside the duration ", track.duration);
      // Sampling finds the interval a time falls in: two keys at one time leave none.
      if (k > 0 && keys[k].time <= keys[k - 1].time)
        return describe("track ", t, " key ", k, " does not come after the key ahead of it");
    }
  }
  return {};
}
