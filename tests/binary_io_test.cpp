// The file primitives byte by byte, the record layouts and sizes, round trips, and readers fed
// short, corrupt and unseekable streams.
#include "binary_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Taking ints rather than chars lets a list hold values such as 0xFF without a narrowing error.
// Each is cut to one char, and zero bytes stay in the string because push_back never stops at a
// terminator.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// The search resumes one character after the start of the last match, so overlapping matches count
// as well. The tests use it to count "ERROR: " marks and report names in a captured log.
size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Runs any callable that takes an ostream and returns the exact bytes it wrote, so a test can
// compare a record or just its size without a file.
template <class Write>
std::string written(Write write) {
  std::ostringstream os(std::ios::binary);
  write(os);
  return os.str();
}

// A stream buffer that cannot seek, like a pipe.
class PipeBuffer : public std::streambuf {
 public:
  // The parameter hides the member of the same name, and by the time the body runs it has been
  // moved from; hence `this->data`. The get area points into the member string, which must
  // therefore stay unchanged while the buffer is read. Neither seek function is overridden, so the
  // base class answers each seek with -1.
  explicit PipeBuffer(std::string data) : data(std::move(data)) {
    setg(this->data.data(), this->data.data(), this->data.data() + this->data.size());
  }

 private:
  std::string data;
};

// A file that shrank after its size was taken: seeking tells the whole size, reading stops
// after the first `keep` bytes.
class ShrunkBuffer : public std::streambuf {
 public:
  // The whole string is stored but the get area ends after `keep` bytes. No underflow is
  // overridden, so reading on from there gives end of file. `keep` must not exceed the size of the
  // data.
  ShrunkBuffer(std::string data, size_t keep) : data(std::move(data)) {
    setg(this->data.data(), this->data.data(), this->data.data() + keep);
  }

 private:
  // Seeking to the end returns the full stored size but leaves the read pointer where it was. With
  // 601 bytes and a `keep` of 300 the answer is still 601. Offset 0 from the current place reports
  // the read position, and other requests fail with -1.
  pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override {
    if (dir == std::ios::end) return static_cast<off_type>(data.size()) + off;
    if (dir == std::ios::cur && off == 0) return gptr() - eback();
    return pos_type(off_type(-1));
  }
  // Only the position the buffer already has is accepted. That is enough for going back after
  // asking for the end, since asking never moved the read pointer.
  pos_type seekpos(pos_type pos, std::ios::openmode) override {
    return pos == pos_type(gptr() - eback()) ? pos : pos_type(off_type(-1));
  }
  std::string data;
};

Mesh populatedMesh() {
  Mesh mesh;
  mesh.name = "crate";
  mesh.textured = false;
  mesh.reservedFlagB = true;
  mesh.reservedVectors[1] = Vector(1, 2, 3, 4);
  mesh.reservedScalar = 0.5f;
  mesh.textureId = 7;
  for (int i = 0; i < 3; ++i) {
    Vertex v(static_cast<float>(i), 2.0f * i, -1.0f * i);
    // Two influences are counted and slots 0 and 1 are filled to match. Slots 2 and 3 stay
    // untouched, because FindMeshInconsistency reports an unused slot that is not clear.
    v.numBones = 2;
    v.boneIndex[0] = uint32_t(i), v.boneIndex[1] = 5;
    v.skinWeights[0] = 0.25f, v.skinWeights[1] = 0.75f;
    mesh.verts.push_back(v);
  }
  Triangle t(0, 1, 2);
  // The counter rises by one for each of the 42 floats of the triangle, from 1.5 to 42.5. All
  // values differ and are exact in a float, so a swapped or shifted field shows up in the byte
  // comparisons.
  float value = 0.5f;
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 3; ++k) {
      t.normals[c][k] = value += 1;
      t.colors[c][k] = value += 1;
      t.reservedA[c][k] = value += 1;
      t.reservedB[c][k] = value += 1;
    }
    t.texCoords[c][0] = value += 1;
    t.texCoords[c][1] = value += 1;
  }
  mesh.tris.push_back(t);
  mesh.tris.push_back(Triangle(2, 1, 0));
  return mesh;
}

// Track b gets b keys, so one skeleton covers a track with no keys, one with a single key and one
// with two. Bone 1 is the root and the parent of bones 0 and 2, which puts each bone in the tree
// exactly once, as FindSkeletonInconsistency demands.
Skeleton populatedSkeleton() {
  Skeleton skeleton;
  skeleton.rootBone = 1;
  for (uint32_t b = 0; b < 3; ++b) {
    Bone bone;
    bone.id = b;
    bone.name = "bone" + std::to_string(b);
    bone.setOffsetMatrix(Matrix::Translation(float(b), 2, 3));
    skeleton.bones.push_back(bone);
    AnimTrack track;
    track.duration = 1.5 * b;
    // Set to something other than 0 so that the round trip can show that the current time is not
    // carried through the file.
    track.curTime = 0.25;
    for (uint32_t k = 0; k < b; ++k) {
      AnimKey key;
      // Key times of 0 and 0.5 and durations of 0, 1.5 and 3 are exact in a float. They survive
      // the narrowing on writing, and the round trip can compare them with plain equality.
      key.time = 0.5 * k;
      key.rot = Quaternion(0.5f, Vector(0.5f, -0.5f, 0.5f, 0));
      key.trans = Vector(float(k), 1, 2, 0);
      track.keyFrames.push_back(key);
    }
    skeleton.boneAnimTracks.push_back(track);
  }
  skeleton.bones[1].children = {0, 2};
  return skeleton;
}

void expectSameMatrix(const Matrix& a, const Matrix& b) {
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a.m[i], b.m[i]) << "element " << i;
}

}  // namespace

TEST(BinaryPrimitives, WriteTheDocumentedBytes) {
  // One row per primitive: a label for failure messages, the call to run, and the bytes it must
  // produce.
  struct Case {
    const char* what;
    std::function<void(std::ostream&)> write;
    std::string expected;
  };
  // Numbers are stored with the low byte first, so 0x12345678 becomes 78 56 34 12 and 1.0f, whose
  // bits are 0x3F800000, becomes 00 00 80 3F. A string is a four-byte length followed by its
  // characters without a terminator, and a bool takes four bytes, not one.
  const Case cases[] = {
      {"uint32 1", [](std::ostream& os) { WriteUint32(os, 1); }, bytes({1, 0, 0, 0})},
      {"uint32 0x12345678", [](std::ostream& os) { WriteUint32(os, 0x12345678); },
       bytes({0x78, 0x56, 0x34, 0x12})},
      {"float 1.0", [](std::ostream& os) { WriteFloat32(os, 1.0f); }, bytes({0, 0, 0x80, 0x3F})},
      {"string abc", [](std::ostream& os) { WriteString32(os, "abc"); },
       bytes({3, 0, 0, 0, 'a', 'b', 'c'})},
      {"empty string", [](std::ostream& os) { WriteString32(os, ""); }, bytes({0, 0, 0, 0})},
      {"bool true", [](std::ostream& os) { WriteBool(os, true); }, bytes({1, 0, 0, 0})},
      {"bool false", [](std::ostream& os) { WriteBool(os, false); }, bytes({0, 0, 0, 0})},
      {"byte 0xAB", [](std::ostream& os) { WriteByte(os, 0xAB); }, bytes({0xAB})},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.write), c.expected) << c.what;
}

TEST(BinaryPrimitives, ReadsAndTheirReports) {
  struct Case {
    const char* what;
    std::string input;
    std::function<std::string(std::istream&)> read;  // the value read, as text
    std::string value;
    std::string report;  // the one expected report, or empty for none
  };
  // Turns numbers and bools into text so that a single table can hold readers of different return
  // types. A bool goes through the int overload and gives "0" or "1".
  auto asText = [](auto v) { return std::to_string(v); };
  // The rows fix what a reader returns on bad input. A number cut short reads as 0, a string cut
  // short keeps the characters it got, and a bool other than 0 or 1 counts as true but is
  // reported. The lambdas hold `asText` by reference, so it must outlive the table.
  const Case cases[] = {
      {"uint32", bytes({1, 0, 0, 0}), [&](std::istream& is) { return asText(ReadUint32(is)); }, "1",
       ""},
      {"float", bytes({0, 0, 0x80, 0x3F}),
       [&](std::istream& is) { return asText(ReadFloat32(is)); }, asText(1.0f), ""},
      {"bool 0", bytes({0, 0, 0, 0}), [&](std::istream& is) { return asText(ReadBool(is)); }, "0",
       ""},
      {"bool 2", bytes({2, 0, 0, 0}), [&](std::istream& is) { return asText(ReadBool(is)); }, "1",
       "Read invalid bool value"},
      {"string", bytes({3, 0, 0, 0, 'a', 'b', 'c'}),
       [](std::istream& is) { return ReadString32(is); }, "abc", ""},
      {"short string", bytes({5, 0, 0, 0, 'a', 'b', 'c'}),
       [](std::istream& is) { return ReadString32(is); }, "abc", "ReadString32 failed"},
      {"uint32 past the end", bytes({1, 2}),
       [&](std::istream& is) { return asText(ReadUint32(is)); }, "0", "ReadUint32 failed"},
      {"float past the end", "", [&](std::istream& is) { return asText(ReadFloat32(is)); },
       asText(0.0f), "ReadFloat32 failed"},
      {"byte past the end", "", [&](std::istream& is) { return asText(int(ReadByte(is))); }, "0",
       "ReadByte failed"},
      // The failed length read is the length primitive's report.
      {"string past the end", "", [](std::istream& is) { return ReadString32(is); }, "",
       "ReadUint32 failed"},
  };
  for (const Case& c : cases) {
    // A new log for each row keeps the count of reports from including those of earlier rows.
    CapturedLog log;
    std::istringstream is(c.input, std::ios::binary);
    EXPECT_EQ(c.read(is), c.value) << c.what;
    if (c.report.empty()) {
      EXPECT_EQ(log.Text(), "") << c.what;
    } else {
      // Exactly one report is expected per failure, and it must name binary_io.cpp as its place. A
      // string whose length cannot be read must not add a second report of its own.
      EXPECT_EQ(countOf(log.Text(), "ERROR: "), 1u) << c.what << "\n" << log.Text();
      EXPECT_NE(log.Text().find("binary_io.cpp:"), std::string::npos) << c.what;
      EXPECT_NE(log.Text().find(c.report), std::string::npos) << c.what << "\n" << log.Text();
    }
  }
}

TEST(BinaryPrimitives, EveryFailedPrimitiveReportsOnce) {
  CapturedLog log;
  // Two bytes are too few for the first uint32. The stream then stays failed, so the three later
  // reads fail as well, each with its own report: three from uint32 reads, one of them inside
  // ReadBool, and one from the float read.
  std::istringstream is(bytes({9, 0}), std::ios::binary);
  ReadUint32(is);
  ReadFloat32(is);
  ReadUint32(is);
  ReadBool(is);  // its failed read is reported by the uint32 read inside it
  EXPECT_EQ(countOf(log.Text(), "ERROR: "), 4u) << log.Text();
  EXPECT_EQ(countOf(log.Text(), "ReadUint32 failed"), 3u);
  EXPECT_EQ(countOf(log.Text(), "ReadFloat32 failed"), 1u);
  // The failed read inside ReadBool yields 0, which is a valid false, so no complaint about the
  // value follows.
  EXPECT_EQ(countOf(log.Text(), "Read invalid bool value"), 0u);

  // A stream already marked bad refuses each write. The log still holds the read reports from
  // above, so the checks below count only the names of the write functions.
  std::ostringstream os;
  os.setstate(std::ios::badbit);
  WriteUint32(os, 1);
  WriteFloat32(os, 1);
  WriteString32(os, "xy");  // the length write fails first, then the bytes
  EXPECT_EQ(countOf(log.Text(), "WriteUint32 failed"), 2u);
  EXPECT_EQ(countOf(log.Text(), "WriteFloat32 failed"), 1u);
  EXPECT_EQ(countOf(log.Text(), "WriteString32 failed"), 1u);
}

// Records move whole, but a short stream still gets one report per field it could not hold.
TEST(BinaryPrimitives, ShortRecordsReportEveryMissingField) {
  const std::string vertex = written([](std::ostream& os) { WriteVertex(os, Vertex(1, 2, 3)); });
  // A vertex is 13 fields of 4 bytes, 52 in all. A field counts as read only when all four bytes
  // are there: 10 bytes hold 2 whole fields and leave 11 reports, while 51 bytes hold 12 and leave
  // 1. The lengths include the exact boundaries 4 and 48.
  for (size_t n : {0, 3, 4, 10, 48, 51}) {
    CapturedLog log;
    std::istringstream is(vertex.substr(0, n), std::ios::binary);
    const Vertex back = ReadVertex(is);
    EXPECT_EQ(countOf(log.Text(), "ERROR: "), 13 - n / 4) << n;
    // The first field is a position coordinate. It survives once four bytes are present and is 0
    // otherwise, so three bytes of it are not kept as a partial value.
    EXPECT_EQ(back.pos[0], n >= 4 ? 1.0f : 0.0f) << n;
  }
  CapturedLog log;
  std::ostringstream failed;
  failed.setstate(std::ios::badbit);
  // A triangle has 45 fields: 3 indices and 42 floats, that is 14 for each corner.
  WriteTriangle(failed, Triangle(0, 1, 2));
  EXPECT_EQ(countOf(log.Text(), "WriteUint32 failed"), 3u);
  EXPECT_EQ(countOf(log.Text(), "WriteFloat32 failed"), 42u);
  WriteAnimKey(failed, AnimKey());
  // The log is shared with the triangle above, so the 10 floats of one key bring the count from 42
  // to 52.
  EXPECT_EQ(countOf(log.Text(), "WriteFloat32 failed"), 52u);
}

TEST(BinaryPrimitives, FloatsKeepTheirBits) {
  const float values[] = {0.0f,
                          -0.0f,
                          0.1f,
                          -1e-38f,
                          std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::quiet_NaN()};
  for (float v : values) {
    std::stringstream ss(std::ios::in | std::ios::out | std::ios::binary);
    WriteFloat32(ss, v);
    const float back = ReadFloat32(ss);
    // The bits are compared through integers because float equality would accept 0.0 for -0.0 and
    // would reject a NaN that came back unchanged.
    uint32_t a, b;
    std::memcpy(&a, &v, 4);
    std::memcpy(&b, &back, 4);
    EXPECT_EQ(a, b) << v;
  }
}

TEST(RecordFiles, SizesFollowTheLayout) {
  // An empty mesh still has its fixed parts: name length 4, four bools 16, three vectors 48,
  // scalar 4, vertex count 4 and triangle count 4, which makes 80.
  EXPECT_EQ(written([](std::ostream& os) { WriteMesh(os, Mesh()); }).size(), 80u);

  AnimTrack track;
  track.duration = 1.5;
  // The duration goes out as a four-byte float, 1.5 being 0x3FC00000, and is followed by a key
  // count of 0.
  EXPECT_EQ(written([&](std::ostream& os) { WriteAnimTrack(os, track); }),
            bytes({0, 0, 0xC0, 0x3F, 0, 0, 0, 0}));

  Bone bone;
  bone.name = "Bone01";
  bone.children = {1, 2};
  // 12 bytes for the three integers, 6 for the name, 8 for two children and 128 for the two
  // matrices make 154.
  EXPECT_EQ(written([&](std::ostream& os) { WriteBone(os, bone); }).size(), 154u);

  // 4 + L + 16 + 48 + 4 + 4 + 52 V + 4 + 180 T and 4 + 4 + sum(8 + 40 N) + 4 + sum(12 + L + 4 Nc +
  // 128)
  const Mesh mesh = populatedMesh();
  // Five name characters, three vertices and two triangles on top of the empty mesh: 80 + 5 + 156
  // + 360 = 601.
  EXPECT_EQ(written([&](std::ostream& os) { WriteMesh(os, mesh); }).size(),
            80u + 5 + 52 * 3 + 180 * 2);
  const Skeleton skeleton = populatedSkeleton();
  // The tracks hold 0, 1 and 2 keys of 40 bytes, the three names have five characters each, and
  // the last 8 bytes are the two children of bone 1. In all 12 + 144 + 435 + 8 = 599.
  EXPECT_EQ(written([&](std::ostream& os) { WriteSkeleton(os, skeleton); }).size(),
            12u + (8 + 0) + (8 + 40) + (8 + 80) + 3 * (12 + 5 + 128) + 8);
}

TEST(RecordFiles, VertexSlotFourCarriesTheFirstBoneIndex) {
  Vertex v(1, 2, 3);
  v.boneIndex[0] = 3;
  v.boneIndex[1] = 9;
  const std::string data = written([&](std::ostream& os) { WriteVertex(os, v); });
  ASSERT_EQ(data.size(), 52u);
  // Bytes 12 to 15, right after the position, repeat the first bone index; bytes 16 to 19 are the
  // index field itself. Both hold 3 here.
  EXPECT_EQ(data.substr(12, 4), bytes({3, 0, 0, 0}));
  EXPECT_EQ(data.substr(16, 4), bytes({3, 0, 0, 0}));
  // The reader takes the indices from their own fields, not from slot four.
  std::string changed = data;
  // Only the copy is changed, to 7. If the reader used it, the first index would come back as 7
  // and not 3. The checks on the second index and on the last coordinate show that the fields
  // around it are still read from their own places.
  changed[12] = 7;
  std::istringstream is(changed, std::ios::binary);
  const Vertex back = ReadVertex(is);
  EXPECT_EQ(back.boneIndex[0], 3u);
  EXPECT_EQ(back.boneIndex[1], 9u);
  EXPECT_EQ(back.pos[2], 3.0f);
}

TEST(RecordFiles, KeyTimesAreNarrowedToFloat) {
  // 0.1 has no exact binary form, so its nearest float widened back to double differs from the
  // double 0.1. A value such as 0.5 could not show the narrowing.
  AnimKey key;
  key.time = 0.1;
  std::istringstream is(written([&](std::ostream& os) { WriteAnimKey(os, key); }),
                        std::ios::binary);
  const AnimKey back = ReadAnimKey(is);
  EXPECT_EQ(back.time, static_cast<double>(0.1f));
  EXPECT_NE(back.time, 0.1);
}

TEST(RecordFiles, MeshRoundTrip) {
  const Mesh mesh = populatedMesh();
  std::istringstream is(written([&](std::ostream& os) { WriteMesh(os, mesh); }), std::ios::binary);
  CapturedLog log;
  const Mesh back = ReadMesh(is);
  // A well-formed file must be read without a single report, so an empty log is part of the round
  // trip.
  EXPECT_EQ(log.Text(), "");
  EXPECT_EQ(back.name, mesh.name);
  EXPECT_EQ(back.textured, mesh.textured);
  EXPECT_EQ(back.colored, mesh.colored);
  EXPECT_EQ(back.reservedFlagA, mesh.reservedFlagA);
  EXPECT_EQ(back.reservedFlagB, mesh.reservedFlagB);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(back.reservedVectors[k], mesh.reservedVectors[k]);
  EXPECT_EQ(back.reservedScalar, mesh.reservedScalar);
  EXPECT_EQ(back.textureId, Mesh::kNoTexture);  // never stored
  ASSERT_EQ(back.verts.size(), mesh.verts.size());
  // Vertices and triangles are compared as raw memory, which covers every member at once and tells
  // -0.0 from 0.0.
  for (size_t v = 0; v < mesh.verts.size(); ++v)
    EXPECT_EQ(std::memcmp(&back.verts[v], &mesh.verts[v], sizeof(Vertex)), 0) << "vertex " << v;
  ASSERT_EQ(back.tris.size(), mesh.tris.size());
  for (size_t t = 0; t < mesh.tris.size(); ++t)
    EXPECT_EQ(std::memcmp(&back.tris[t], &mesh.tris[t], sizeof(Triangle)), 0) << "triangle " << t;
}

TEST(RecordFiles, SkeletonRoundTrip) {
  const Skeleton skeleton = populatedSkeleton();
  std::istringstream is(written([&](std::ostream& os) { WriteSkeleton(os, skeleton); }),
                        std::ios::binary);
  CapturedLog log;
  const Skeleton back = ReadSkeleton(is);
  EXPECT_EQ(log.Text(), "");
  EXPECT_EQ(back.rootBone, skeleton.rootBone);
  ASSERT_EQ(back.bones.size(), skeleton.bones.size());
  ASSERT_EQ(back.boneAnimTracks.size(), skeleton.boneAnimTracks.size());
  // Track b belongs to bone b, so one index walks both lists. The size checks before the loop stop
  // the test if either list came back shorter, as the loop would otherwise read past its end.
  for (size_t b = 0; b < skeleton.bones.size(); ++b) {
    EXPECT_EQ(back.bones[b].id, skeleton.bones[b].id);
    EXPECT_EQ(back.bones[b].name, skeleton.bones[b].name);
    EXPECT_EQ(back.bones[b].children, skeleton.bones[b].children);
    expectSameMatrix(back.bones[b].offsetMatrix, skeleton.bones[b].offsetMatrix);
    expectSameMatrix(back.bones[b].invOffsetMatrix, skeleton.bones[b].invOffsetMatrix);
    const AnimTrack& t = back.boneAnimTracks[b];
    EXPECT_EQ(t.duration, skeleton.boneAnimTracks[b].duration);
    EXPECT_EQ(t.curTime, 0.0);  // not stored
    ASSERT_EQ(t.keyFrames.size(), skeleton.boneAnimTracks[b].keyFrames.size());
    for (size_t k = 0; k < t.keyFrames.size(); ++k) {
      const AnimKey& want = skeleton.boneAnimTracks[b].keyFrames[k];
      EXPECT_EQ(t.keyFrames[k].time, want.time);
      EXPECT_EQ(t.keyFrames[k].rot, want.rot);
      EXPECT_EQ(t.keyFrames[k].trans, want.trans);
    }
  }
}

// Every truncated length of a valid file: the reader reports, returns, and never holds more
// elements than were written.
TEST(RecordFiles, TruncatedFilesAreReadSafely) {
  const std::string mesh = written([](std::ostream& os) { WriteMesh(os, populatedMesh()); });
  const std::string skeleton =
      written([](std::ostream& os) { WriteSkeleton(os, populatedSkeleton()); });
  CapturedLog log;
  // The loop stops one short of the full size, so every prefix lacks at least one byte and the
  // stream must end up failed. That state is how a caller can tell a cut file from a complete one.
  for (size_t n = 0; n < mesh.size(); ++n) {
    std::istringstream is(mesh.substr(0, n), std::ios::binary);
    const Mesh back = ReadMesh(is);
    EXPECT_FALSE(is) << n;
    EXPECT_LE(back.verts.size(), 3u) << n;
    EXPECT_LE(back.tris.size(), 2u) << n;
  }
  for (size_t n = 0; n < skeleton.size(); ++n) {
    std::istringstream is(skeleton.substr(0, n), std::ios::binary);
    const Skeleton back = ReadSkeleton(is);
    EXPECT_FALSE(is) << n;
    EXPECT_LE(back.bones.size(), 3u) << n;
    EXPECT_LE(back.boneAnimTracks.size(), 3u) << n;
  }
}

// The triangle list is read whole when the stream says it holds it; a read that still ends
// early keeps the triangles before the end and the cut one with the fields it got (the rest 0),
// as a list read triangle by triangle does.
TEST(RecordFiles, ATriangleListThatEndsEarlyKeepsWhatWasRead) {
  const Mesh mesh = populatedMesh();
  const std::string data = written([&](std::ostream& os) { WriteMesh(os, mesh); });
  // The triangles are the last thing in the file, so their start is found by counting back from
  // its end: 601 - 360 = 241.
  const size_t firstTriangle = data.size() - 180 * mesh.tris.size();
  for (size_t keep = firstTriangle; keep < data.size(); ++keep) {
    // The buffer still claims the full size, so the triangle count looks plausible and the
    // shortage appears only during the read itself. A string that was simply cut would be found
    // too short beforehand.
    ShrunkBuffer shrunk(data, keep);
    std::istream is(&shrunk);
    CapturedLog log;
    const Mesh back = ReadMesh(is);
    EXPECT_FALSE(is) << keep;
    // For a `keep` of 241 + 190, one triangle is whole and the remaining 10 bytes give two whole
    // fields of the next. The result then holds 2 triangles and the log 43 reports. A cut exactly
    // between triangles still adds one, with all its fields 0.
    const size_t whole = (keep - firstTriangle) / 180;
    ASSERT_EQ(back.tris.size(), whole + 1) << keep;
    for (size_t t = 0; t < whole; ++t)
      EXPECT_EQ(std::memcmp(&back.tris[t], &mesh.tris[t], 180), 0) << keep << " triangle " << t;
    const size_t fields = (keep - firstTriangle - 180 * whole) / 4;
    // The record is viewed as 45 words of 32 bits, so indices and floats are compared in the same
    // way and by their bits.
    uint32_t got[45], want[45];
    std::memcpy(got, &back.tris[whole], 180);
    std::memcpy(want, &mesh.tris[whole], 180);
    for (size_t f = 0; f < 45; ++f)
      EXPECT_EQ(got[f], f < fields ? want[f] : 0u) << keep << " field " << f;
    EXPECT_EQ(countOf(log.Text(), "ERROR: "), 45 - fields) << keep << "\n" << log.Text();
  }
}

// A mesh of more vertices than one block of records, each vertex's fields distinct.
Mesh manyVertices(size_t n) {
  Mesh mesh;
  for (size_t v = 0; v < n; ++v) {
    Vertex vertex(static_cast<float>(v), 0.5f * static_cast<float>(v), -1.0f);
    // The influence count runs through 1, 2, 3, 4 and repeats. Vertex 6 gets three influences with
    // the indices 6, 7 and 8; its fourth slot is left as constructed.
    vertex.numBones = 1 + v % 4;
    for (uint32_t s = 0; s < vertex.numBones; ++s)
      vertex.boneIndex[s] = static_cast<uint32_t>(v + s), vertex.skinWeights[s] = 0.25f;
    mesh.verts.push_back(vertex);
  }
  mesh.tris.push_back(Triangle(0, 1, 2));
  return mesh;
}

// The vertex list moves in blocks of records: a read that ends early, in any block and at any
// field, keeps the vertices before the end and the cut one with the fields it got, and reports
// each missing field, as a list read vertex by vertex does.
TEST(RecordFiles, AVertexListThatEndsEarlyKeepsWhatWasRead) {
  const Mesh mesh = manyVertices(5000);
  const std::string data = written([&](std::ostream& os) { WriteMesh(os, mesh); });
  // Counting back from the end of the file, past the one triangle, the triangle count and all the
  // vertices, gives the offset of the first vertex.
  const size_t firstVertex = data.size() - 180 - 4 - 52 * mesh.verts.size();
  // Checks that offset, and the layout far into the list, against a single vertex written on its
  // own, before the cuts below rely on them.
  const std::string reference =
      written([&](std::ostream& os) { WriteVertex(os, mesh.verts[4097]); });
  ASSERT_EQ(data.substr(firstVertex + 52 * 4097, 52), reference)
      << "the records as written one by one";
  // The cuts fall at the start of the list, inside the first field, inside vertex 3, exactly after
  // 4096 vertices, inside the vertex that follows, and in the last field of the last vertex. None
  // leaves exactly four whole fields: writing the cut vertex again would then derive slot 3 from
  // an index that was not read.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{52 * 3 + 7}, size_t{52 * 4096},
                     size_t{52 * 4096 + 4 * 5 + 2}, size_t{52 * 4999 + 48}}) {
    ShrunkBuffer shrunk(data, firstVertex + cut);
    std::istream is(&shrunk);
    CapturedLog log;
    const Mesh back = ReadMesh(is);
    EXPECT_FALSE(is) << cut;
    // A cut at 52 * 4096 + 22 gives 4096 whole vertices and 5 whole fields; the two bytes left
    // over belong to a field that counts as missing.
    const size_t whole = cut / 52, fields = cut % 52 / 4;
    ASSERT_EQ(back.verts.size(), whole + 1) << cut;
    for (size_t v = 0; v < whole; ++v)
      ASSERT_EQ(std::memcmp(&back.verts[v], &mesh.verts[v], sizeof(Vertex)), 0) << cut << " " << v;
    // Writing the cut vertex again turns it back into file order, so its fields can be compared
    // with the original bytes at the same offsets.
    const std::string record =
        written([&](std::ostream& os) { WriteVertex(os, back.verts[whole]); });
    const std::string expected = data.substr(firstVertex + 52 * whole, 4 * fields);
    EXPECT_EQ(record.substr(0, 4 * fields), expected) << cut;
    for (size_t f = std::max<size_t>(fields, 4); f < 13; ++f)  // slot 3 copies a field: skipped
      EXPECT_EQ(record.substr(4 * f, 4), std::string(4, '\0')) << cut << " field " << f;
    // The missing fields, then the triangle count that is not there either.
    EXPECT_EQ(countOf(log.Text(), "ERROR: "), 13 - fields + 1) << cut << "\n" << log.Text();
  }
}

// A stream that takes only so many bytes: writing a mesh into it gives the bytes and the
// reports that writing its records one by one gives, wherever the stream fills.
TEST(RecordFiles, AMeshWrittenIntoAFullStreamReportsAsRecordByRecord) {
  class FullAfter : public std::streambuf {
   public:
    explicit FullAfter(size_t room) : room(room) {}
    std::string taken;

   private:
    // Takes what still fits and returns that number. A result below n makes the ostream set
    // badbit, after which its later writes no longer reach the buffer. `taken` never grows beyond
    // `room`, so the subtraction cannot wrap.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      const auto put =
          std::min<std::streamsize>(n, static_cast<std::streamsize>(room - taken.size()));
      taken.append(s, static_cast<size_t>(put));
      return put;
    }
    // No put area is set, so single characters arrive here one at a time. They must obey the same
    // limit as whole blocks, or the two ways of writing could store different amounts.
    int overflow(int c) override {
      if (taken.size() >= room || c == traits_type::eof()) return traits_type::eof();
      taken += static_cast<char>(c);
      return c;
    }
    size_t room;
  };
  const Mesh mesh = manyVertices(4200);
  // Measures the bytes before the first vertex by writing fields of the same kinds. Only their
  // widths matter, so most of the values are placeholders; the name is the real one because its
  // length counts.
  const size_t header = written([&](std::ostream& os) {
                          WriteString32(os, mesh.name);
                          for (int k = 0; k < 4; ++k) WriteBool(os, true);
                          for (int k = 0; k < 3; ++k) WriteVector(os, Vector());
                          WriteFloat32(os, 0);
                          WriteUint32(os, 0);
                        }).size();
  // The stream fills 10 bytes into the first vertex, 3 bytes before the end of vertex 4095, and 8
  // bytes into vertex 4101. The last two lie on either side of the 4096th record's end.
  for (size_t room : {header + 10, header + 52 * 4096 - 3, header + 52 * 4096 + 52 * 5 + 8}) {
    // Each call gets its own buffer and log and returns copies of both, so the two ways of writing
    // start from the same state and cannot affect each other.
    auto writeInto = [&](const auto& writeRecords) {
      FullAfter full(room);
      std::ostream os(&full);
      CapturedLog log;
      writeRecords(os);
      return std::make_pair(full.taken, log.Text());
    };
    const auto blocks = writeInto([&](std::ostream& os) { WriteMesh(os, mesh); });
    // This sequence must follow the field order of WriteMesh exactly. A field added to the mesh
    // format has to be added here too, or the bytes and counts will no longer match.
    const auto oneByOne = writeInto([&](std::ostream& os) {
      WriteString32(os, mesh.name);
      WriteBool(os, mesh.textured);
      WriteBool(os, mesh.colored);
      WriteBool(os, mesh.reservedFlagA);
      WriteBool(os, mesh.reservedFlagB);
      for (const Vector& v : mesh.reservedVectors) WriteVector(os, v);
      WriteFloat32(os, mesh.reservedScalar);
      WriteUint32(os, static_cast<uint32_t>(mesh.verts.size()));
      for (const Vertex& v : mesh.verts) WriteVertex(os, v);
      WriteUint32(os, static_cast<uint32_t>(mesh.tris.size()));
      for (const Triangle& t : mesh.tris) WriteTriangle(os, t);
    });
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two binary strings of up to some
    // 200 KB.
    EXPECT_TRUE(blocks.first == oneByOne.first) << room;
    EXPECT_EQ(countOf(blocks.second, "ERROR: "), countOf(oneByOne.second, "ERROR: ")) << room;
    // The stream is full before the triangles begin, so the one triangle fails in all 45 fields
    // and the triangle count fails as well. That alone is more than 45 reports.
    EXPECT_GT(countOf(blocks.second, "ERROR: "), 45u) << room;  // the stream did fill
  }
}

TEST(RecordFiles, CountsBeyondTheFileAreReportedOnceAndNotAllocated) {
  struct Case {
    // `mesh` chooses the reader for the row, ReadMesh or ReadSkeleton, and `report` is the message
    // that must appear exactly once.
    const char* what;
    std::string data;
    bool mesh;
    const char* report;
  };
  std::string meshHead = written([](std::ostream& os) { WriteMesh(os, Mesh()); });
  // An empty mesh takes 4 + 16 + 48 + 4 = 72 bytes before its vertex count, so a corrupt count can
  // be appended in its place.
  meshHead.resize(72);  // up to the vertex count
  // The skeleton rows begin with the root bone and the track count, since tracks come before bones
  // in the file. The key row has one track of duration 0 with a huge key count, and the bone row
  // has no tracks at all.
  const Case cases[] = {
      {"vertices", meshHead + bytes({0xFF, 0xFF, 0xFF, 0xFF}) + std::string(52 * 2, '\0'), true,
       "vertex count larger than the rest of the file"},
      {"tracks", bytes({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}) + std::string(20, '\0'), false,
       "track count larger than the rest of the file"},
      {"keys", bytes({0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), false,
       "key count larger than the rest of the file"},
      {"bones", bytes({0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), false,
       "bone count larger than the rest of the file"},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    std::istringstream is(c.data, std::ios::binary);
    size_t elements = 0;
    if (c.mesh) {
      const Mesh m = ReadMesh(is);
      elements = m.verts.size();
      EXPECT_EQ(elements, 2u) << c.what;  // the two that fit are read
    } else {
      const Skeleton s = ReadSkeleton(is);
      // Bones, tracks and keys are added up, so space taken in any of the lists would break the
      // small bound. The track row has 20 bytes after its count, enough for two and a half empty
      // tracks of 8 bytes.
      elements = s.bones.size() + s.boneAnimTracks.size();
      for (const AnimTrack& t : s.boneAnimTracks) elements += t.keyFrames.size();
      EXPECT_LE(elements, 3u) << c.what;
    }
    // Only this message is counted, because running into the end of the data may add reports for
    // single fields.
    EXPECT_EQ(countOf(log.Text(), c.report), 1u) << c.what << "\n" << log.Text();
  }
}

TEST(RecordFiles, AnUnseekableStreamWithACorruptCountStopsAtItsEnd) {
  std::string data = written([](std::ostream& os) { WriteMesh(os, Mesh()); });
  data.resize(72);
  data += bytes({0xFF, 0xFF, 0xFF, 0xFF});
  PipeBuffer pipe(data + std::string(10, '\0'));
  std::istream is(&pipe);
  CapturedLog log;
  const Mesh mesh = ReadMesh(is);
  // The pipe cannot tell its size, so the count cannot be checked in advance and the end of the
  // data has to stop the loop. Ten bytes hold two whole fields, which leaves one partial vertex.
  EXPECT_EQ(mesh.verts.size(), 1u);  // the partial vertex, then the list ends
  EXPECT_TRUE(mesh.tris.empty());
}

// Large lists are checked in parts side by side: the fault reported is still the first one in
// list order, whichever part finds its own first, and every condition holds in the quick pass.
TEST(RecordChecks, ALargeMeshReportsItsFirstFaultWhereverItLies) {
  constexpr size_t kCount = 300000;  // several parts of each list
  Mesh sound;
  sound.verts.assign(kCount, Vertex(1, 2, 3));
  sound.tris.assign(kCount, Triangle(0, 1, 2));
  // The unspoiled mesh must pass, otherwise a case below could match a fault that was there from
  // the start.
  ASSERT_EQ(FindMeshInconsistency(sound), "");
  struct Case {
    const char* expected;
    std::function<void(Mesh&)> spoil;
  };
  const Case cases[] = {
      {"triangle 140001 corner 1 uses vertex 300000 of 300000",
       [](Mesh& m) {
         // Three triangles are spoiled, and the expected one is neither the first written here nor
         // the last in the list. Its index 300000 is the lowest one out of range, as valid indices
         // end at 299999.
         m.tris[250000].reservedB[2][2] = NAN;
         m.tris[140001].indices[1] = kCount;
         m.tris[299999].indices[0] = kCount + 5;
       }},
      {"vertex 299999 has an unused influence slot 3",
       [](Mesh& m) {
         // The last vertex is reported ahead of the very first triangle, so vertex faults come
         // before triangle faults regardless of position.
         m.verts[kCount - 1].skinWeights[3] = 0.5f;
         m.tris[0].normals[0][0] = NAN;
       }},
      {"vertex 70000 has a coordinate beyond",
       [](Mesh& m) {
         m.verts[150000].numBones = 5;
         m.verts[70000].pos[1] = 2e18f;
       }},
      {"vertex 131072 has a negative weight",
       [](Mesh& m) {
         m.verts[131072].numBones = 1;
         m.verts[131072].skinWeights[0] = -0.25f;
       }},
      {"vertex 200000 has a weight that is not finite",
       [](Mesh& m) {
         // With two influences, slot 1 is in use and its infinite weight is reported as not
         // finite. Were the slot unused, the fault would be that it is not clear.
         m.verts[200000].numBones = 2;
         m.verts[200000].skinWeights[1] = INFINITY;
       }},
      {"triangle 299999 corner 0 has a value that is not finite",
       [](Mesh& m) { m.tris[kCount - 1].colors[0][0] = -INFINITY; }},
      {"triangle 150000 corner 2 has a value that is not finite",
       [](Mesh& m) { m.tris[150000].texCoords[2][1] = NAN; }},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh copy, so faults do not pile up from one case to the next.
    Mesh mesh = sound;
    c.spoil(mesh);
    EXPECT_NE(FindMeshInconsistency(mesh).find(c.expected), std::string::npos)
        << c.expected << ", got: " << FindMeshInconsistency(mesh);
  }
}

TEST(RecordChecks, FindTheFirstBrokenInvariant) {
  // The populated records and an empty skeleton must give an empty text. The spoiled cases below
  // start from these same records, so each fault they find comes from its own change.
  EXPECT_EQ(FindMeshInconsistency(populatedMesh()), "");
  EXPECT_EQ(FindSkeletonInconsistency(populatedSkeleton()), "");
  EXPECT_EQ(FindSkeletonInconsistency(Skeleton()), "");

  struct MeshCase {
    const char* expected;
    std::function<void(Mesh&)> spoil;
  };
  // Each row breaks one rule of the three-vertex mesh and expects part of the message. Vertex
  // index 3 is the first one outside 0 to 2, and -3e18 shows that a finite coordinate can be
  // refused for its size.
  const MeshCase meshCases[] = {
      {"uses vertex 3 of 3", [](Mesh& m) { m.tris[1].indices[2] = 3; }},
      {"5 bone influences", [](Mesh& m) { m.verts[0].numBones = 5; }},
      {"slot 2 that is not clear", [](Mesh& m) { m.verts[1].skinWeights[2] = 0.1f; }},
      {"position that is not finite", [](Mesh& m) { m.verts[2].pos[0] = NAN; }},
      {"position that is not finite", [](Mesh& m) { m.verts[2].pos[1] = INFINITY; }},
      {"coordinate beyond", [](Mesh& m) { m.verts[1].pos[2] = -3e18f; }},
      {"negative weight",
       [](Mesh& m) {
         m.verts[0].skinWeights[0] = -0.5f;
         // Slot 0 must count as an influence for the negative weight to be the fault found, so the
         // influence count is kept at 1 or more.
         m.verts[0].numBones = std::max(m.verts[0].numBones, 1u);
       }},
      {"triangle 1 corner 2 has a value that is not finite",
       [](Mesh& m) { m.tris[1].normals[2][1] = NAN; }},
      {"triangle 0 corner 1 has a value that is not finite",
       [](Mesh& m) { m.tris[0].texCoords[1][0] = INFINITY; }},
      {"reserved scalar", [](Mesh& m) { m.reservedScalar = NAN; }},
  };
  for (const MeshCase& c : meshCases) {
    Mesh mesh = populatedMesh();
    c.spoil(mesh);
    EXPECT_NE(FindMeshInconsistency(mesh).find(c.expected), std::string::npos) << c.expected;
  }

  struct SkeletonCase {
    const char* expected;
    std::function<void(Skeleton&)> spoil;
  };
  // The tree rows work against root 1 with children 0 and 2. Making 1 a child of 0 reaches the
  // root a second time, and dropping 2 from the children leaves it unreachable. The key rows use
  // track 2, whose keys lie at 0 and 0.5 within a duration of 3.
  const SkeletonCase skeletonCases[] = {
      {"3 bones but 2 tracks", [](Skeleton& s) { s.boneAnimTracks.pop_back(); }},
      {"bone 2 has id 0", [](Skeleton& s) { s.bones[2].id = 0; }},
      {"root bone 3 outside", [](Skeleton& s) { s.rootBone = 3; }},
      {"child 7 outside", [](Skeleton& s) { s.bones[1].children.push_back(7); }},
      {"appears twice", [](Skeleton& s) { s.bones[0].children.push_back(1); }},
      {"bone 2 is not in the tree", [](Skeleton& s) { s.bones[1].children = {0}; }},
      {"2 keys but no duration", [](Skeleton& s) { s.boneAnimTracks[2].duration = 0; }},
      {"lies outside the duration", [](Skeleton& s) { s.boneAnimTracks[2].keyFrames[1].time = 9; }},
      {"key 1 does not come after",
       [](Skeleton& s) {
         auto& keys = s.boneAnimTracks[2].keyFrames;
         // After the swap the times run 0.5, 0, both still within the duration, so only their
         // order is wrong.
         std::swap(keys[0], keys[1]);
       }},
      {"key 1 does not come after",
       [](Skeleton& s) {
         auto& keys = s.boneAnimTracks[2].keyFrames;
         // Equal times are refused as well: key times must strictly increase.
         keys[1].time = keys[0].time;
       }},
      {"key 0 has a value that is not finite",
       [](Skeleton& s) {
         auto& keys = s.boneAnimTracks[2].keyFrames;
         // With a single key left there is no pair to compare, so the NaN time has to be caught by
         // the check on the key's own values.
         keys.resize(1);
         keys[0].time = NAN;
       }},
      {"invalid duration", [](Skeleton& s) { s.boneAnimTracks[2].duration = INFINITY; }},
      {"key 1 has a translation beyond",
       [](Skeleton& s) { s.boneAnimTracks[2].keyFrames[1].trans.y = 2e18f; }},
      {"key 0 has a value that is not finite",
       [](Skeleton& s) { s.boneAnimTracks[2].keyFrames[0].rot.s = NAN; }},
      {"bone 1 has a matrix that is not finite",
       [](Skeleton& s) { s.bones[1].invOffsetMatrix.m[5] = NAN; }},
      {"bone 2 has a translation beyond",
       [](Skeleton& s) { s.bones[2].offsetMatrix.m[13] = 1e30f; }},
      {"more than the 40",
       [](Skeleton& s) {
         // Adds bones until there is one more than kMaxBones. Each gets the next id, a place under
         // the root and a track of its own, so the limit is the only rule broken.
         while (s.bones.size() <= Skeleton::kMaxBones) {
           Bone b;
           b.id = uint32_t(s.bones.size());
           s.bones[1].children.push_back(b.id);
           s.bones.push_back(b);
           s.boneAnimTracks.emplace_back();
         }
       }},
  };
  for (const SkeletonCase& c : skeletonCases) {
    Skeleton skeleton = populatedSkeleton();
    c.spoil(skeleton);
    EXPECT_NE(FindSkeletonInconsistency(skeleton).find(c.expected), std::string::npos)
        << c.expected << ": " << FindSkeletonInconsistency(skeleton);
  }
}
