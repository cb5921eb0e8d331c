// Little-endian field primitives of the .mesh and .skeleton files, and the readers and writers
// of every record stored in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "math3d.h"
#include "mesh.h"
#include "skeleton.h"

// Each primitive moves one field over an already opened binary stream. A failed read or write
// is reported once through System::Error and the primitive returns normally (a failed read
// yields 0, false or what was read so far); the stream keeps its failed state, so every later
// primitive on it fails and reports as well.
void WriteUint32(std::ostream& os, uint32_t value);
uint32_t ReadUint32(std::istream& is);
void WriteFloat32(std::ostream& os, float value);
float ReadFloat32(std::istream& is);
void WriteByte(std::ostream& os, uint8_t value);
uint8_t ReadByte(std::istream& is);
// Four bytes: 1 or 0. Any non-zero value reads as true; values other than 0 and 1 are reported.
void WriteBool(std::ostream& os, bool value);
bool ReadBool(std::istream& is);
// A Uint32 byte count followed by the bytes, no terminator.
void WriteString32(std::ostream& os, const std::string& text);
std::string ReadString32(std::istream& is);

void WriteVector(std::ostream& os, const Vector& v);
Vector ReadVector(std::istream& is);
// Scalar, then the vector part.
void WriteQuaternion(std::ostream& os, const Quaternion& q);
Quaternion ReadQuaternion(std::istream& is);
// Sixteen floats in storage (column-major) order.
void WriteMatrix(std::ostream& os, const Matrix& m);
Matrix ReadMatrix(std::istream& is);

// 52 bytes: position, a slot holding the bits of boneIndex[0], indices, weights, numBones.
void WriteVertex(std::ostream& os, const Vertex& vertex);
Vertex ReadVertex(std::istream& is);
// 180 bytes: indices, then per corner normals, colours, texture coordinates and the two
// reserved triples.
void WriteTriangle(std::ostream& os, const Triangle& triangle);
Triangle ReadTriangle(std::istream& is);
// Time as Float32 (narrowed), rotation, translation: 40 bytes.
void WriteAnimKey(std::ostream& os, const AnimKey& key);
AnimKey ReadAnimKey(std::istream& is);
// Duration (narrowed) and the key list; curTime is not stored.
void WriteAnimTrack(std::ostream& os, const AnimTrack& track);
AnimTrack ReadAnimTrack(std::istream& is);
// Id, name, child indices, offset matrix and its inverse; the pose is not stored.
void WriteBone(std::ostream& os, const Bone& bone);
Bone ReadBone(std::istream& is);

// List counts are checked against what the rest of a seekable stream can hold: a count that
// cannot fit is reported once, only the elements that fit are read and the stream is left
// failed, so a corrupt file never makes the reader allocate its count. A list also ends at
// its first failed element (an unseekable stream cannot be checked ahead).
void WriteMesh(std::ostream& os, const Mesh& mesh);
// The texture id of the result is always "no texture".
Mesh ReadMesh(std::istream& is);
void WriteSkeleton(std::ostream& os, const Skeleton& skeleton);
Skeleton ReadSkeleton(std::istream& is);

// The first broken invariant of a record read from a file, in plain words, or the empty text
// when there is none: corner and bone indices inside their lists, at most four influences with
// unused slots clear and no negative weight, finite values and coordinates within 1e18, ids
// equal to indices, children forming one tree from the root, at most maxBones bones (the
// skinning palette, unless the reader skins more another way), and key times strictly
// ascending within their track's duration.
std::string FindMeshInconsistency(const Mesh& mesh);
std::string FindSkeletonInconsistency(const Skeleton& skeleton,
                                      size_t maxBones = Skeleton::kMaxBones);
