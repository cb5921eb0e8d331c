// The reader of DirectX text (.x) models: tokens, frames, the skinned mesh with its sub-blocks,
// animation sets, and the assembly of one Mesh and one Skeleton from them.
//
// It is no grammar: the text is cut into whitespace-separated tokens and the parsers look for
// keywords, relying on the layout of one exporter (one whole vertex, face, key or matrix per
// token). Every parse function takes the whole token list and the index of a block's "{" and
// returns the index of the "}" that ends what it read; the caller goes on after it. A missing
// token reads as the empty text and a count larger than what follows is cut to what follows,
// so no parser reads outside the token list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "animation_stuff.h"
#include "math3d.h"
#include "mesh.h"
#include "skeleton.h"

// The tokens of one text, handed out as views into it: the text must outlive the list. Each is
// kept as its place and length in the text, eight bytes instead of a view's sixteen: a large
// export is millions of tokens, and every page of the list is memory the system must clear.
class TokenList {
 public:
  TokenList() = default;
  TokenList(const TokenList& other);
  TokenList& operator=(const TokenList& other);
  TokenList(TokenList&&) noexcept = default;
  TokenList& operator=(TokenList&&) noexcept = default;

  std::string_view operator[](size_t i) const {
    return std::string_view(text + spans[i].start, spans[i].length);
  }
  size_t size() const { return count; }
  bool empty() const { return count == 0; }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    const_iterator(const TokenList* list, size_t at) : list(list), at(at) {}
    std::string_view operator*() const { return (*list)[at]; }
    const_iterator& operator++() {
      ++at;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++at;
      return before;
    }
    bool operator==(const const_iterator& other) const { return at == other.at; }

   private:
    const TokenList* list;
    size_t at;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count}; }

  // The longest text whose places fit the eight bytes.
  static constexpr size_t kMaxText = UINT32_MAX;

 private:
  friend TokenList tokenizeFile(std::string_view text);
  struct Span {
    uint32_t start;
    uint32_t length;
  };
  const char* text = nullptr;
  std::unique_ptr<Span[]> spans;  // left uninitialised when made: every slot is written once
  size_t count = 0;
};

// Records by name, kept in the order their names were first seen, so that children and bone
// ids come out the same on every platform. Access by name creates an empty record.
template <class T>
class NamedList {
 public:
  T& operator[](std::string_view name) {
    const auto found = index.find(std::string(name));
    if (found != index.end()) return entries[found->second].second;
    index.emplace(std::string(name), entries.size());
    entries.emplace_back(std::string(name), T{});
    return entries.back().second;
  }
  const T* find(std::string_view name) const {
    const auto found = index.find(std::string(name));
    return found == index.end() ? nullptr : &entries[found->second].second;
  }
  size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }
  auto begin() { return entries.begin(); }
  auto end() { return entries.end(); }
  auto begin() const { return entries.begin(); }
  auto end() const { return entries.end(); }

 private:
  std::vector<std::pair<std::string, T>> entries;
  std::unordered_map<std::string, size_t> index;
};

struct DotXFrame {
  std::string name;
  Mesh mesh;      // empty when the frame has none
  Matrix matrix;  // as read: no axis or handedness change
  NamedList<DotXFrame> children;
  std::vector<BoneInfo> boneInfos;  // one per skin-weight block of the frame's mesh
  int32_t boneID = 0;
  std::vector<AnimKey> animKeys;
};

struct DotXAnimation {
  std::string targetFrame;
  std::vector<AnimKey> keys;  // file time units, not sorted
};

struct DotXAnimationSet {
  std::string name;
  NamedList<DotXAnimation> animations;
};

struct DotXFile {
  NamedList<DotXFrame> frameList;
  NamedList<DotXAnimationSet> animationSetList;
};

// Inputs larger than this (an endless pipe, a device) are refused.
constexpr size_t kMaxInputBytes = size_t{2} << 30;

// The whole file, a carriage return before a line feed dropped; empty when it cannot be opened
// (then *opened, when given, is false) or holds more than kMaxInputBytes (then *tooLarge).
std::string readTextFile(const std::string& path, bool* opened = nullptr, bool* tooLarge = nullptr);
// The same without dropping anything (binary and compressed files hold any byte).
std::string readFileBytes(const std::string& path, bool* opened = nullptr, bool* tooLarge = nullptr,
                          size_t limit = kMaxInputBytes);
void dropCarriageReturns(std::string& text);

// The same text without a copy where the system can map the file (and the file has no
// carriage return to drop); otherwise the text of readTextFile. With asText false, the bytes
// as they are.
class TextFile {
 public:
  explicit TextFile(const std::string& path, bool asText = true);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  std::string_view text() const { return view; }
  bool opened() const { return wasOpened; }
  bool tooLarge() const { return wasTooLarge; }

 private:
  std::string copy;
  void* mapping = nullptr;
  size_t mappedSize = 0;
  std::string_view view;
  bool wasOpened = false;
  bool wasTooLarge = false;
};

// Cuts the text before and after every occurrence of every delimiter and keeps the pieces,
// delimiters included; adjacent cuts give no empty piece.
std::vector<std::string> tokenize(std::string_view text,
                                  const std::vector<std::string>& delimiters);
std::vector<std::string> stripDelimiters(std::vector<std::string> tokens,
                                         const std::vector<std::string>& delimiters);
// The tokens of a whole file: the runs of characters other than blank, tab and line feed (what
// stripDelimiters of tokenize with those three gives, in one pass and without copies). A text
// longer than TokenList::kMaxText throws std::length_error (inputs are bounded well below it).
TokenList tokenizeFile(std::string_view text);

// The index of the "}" closing the block entered at i (a "{" or the first token inside it,
// which is stepped over uncounted); the token count when the block never closes.
size_t skipBlock(const TokenList& tokens, size_t i);

DotXFile parseDotX(const TokenList& tokens);
// depth counts the enclosing frames: frames nested beyond kMaxFrameDepth are skipped whole.
constexpr int kMaxFrameDepth = 64;
size_t parseFrame(const TokenList& tokens, size_t i, DotXFrame& frame, int depth = 0);
size_t parseFrameTransformMatrix(const TokenList& tokens, size_t i, Matrix& matrix);
size_t parseMesh(const TokenList& tokens, size_t i, DotXFrame& frame);

// Where the mesh block being read starts in a mesh that may already hold earlier blocks.
struct MeshBlock {
  size_t firstVertex = 0;
  size_t firstTriangle = 0;
};
size_t parseMeshNormals(const TokenList& tokens, size_t i, Mesh& mesh, const MeshBlock& block = {});
size_t parseMeshTextureCoords(const TokenList& tokens, size_t i, Mesh& mesh,
                              const MeshBlock& block = {});
size_t parseMeshVertexColors(const TokenList& tokens, size_t i, Mesh& mesh,
                             const MeshBlock& block = {});
size_t parseMeshMaterialList(const TokenList& tokens, size_t i, Mesh& mesh);
size_t parseSkinWeights(const TokenList& tokens, size_t i, Mesh& mesh,
                        std::vector<BoneInfo>& boneInfos, const MeshBlock& block = {});

size_t parseAnimationSet(const TokenList& tokens, size_t i, DotXAnimationSet& set);
size_t parseAnimation(const TokenList& tokens, size_t i, DotXAnimation& animation);
size_t parseAnimationKey(const TokenList& tokens, size_t i, DotXAnimation& animation);
// Key types of an AnimationKey block.
enum AnimKeyType { kRotationKey = 0, kScaleKey = 1, kPositionKey = 2, kMatrixKey = 4 };
// Adds a key, merging it into a key of the same time (within 1e-8) or inserting it before
// the closest one.
void mergeAnimKey(std::vector<AnimKey>& keys, const AnimKey& key, int type);
// Gives the frame and every named frame below it the keys of the animation that targets it.
void attachAnimation(DotXFrame& frame, const DotXAnimationSet& set);

// Bone ids: the skin-weight bones keep the ids of their blocks, the other frames of the tree
// are numbered after them, parent before children.
void assignBoneIds(DotXFrame& frame, std::vector<BoneInfo>& boneInfos);
// Key times are file ticks: by default milliseconds, unless the file states its tick rate.
struct TrackTiming {
  double secondsPerTick = 0.001;
  bool log = true;  // the per-bone and per-key lines
};
void buildSkeleton(Skeleton& skeleton, const DotXFrame& root,
                   const std::vector<BoneInfo>& boneInfos, const TrackTiming& timing = {});
uint32_t buildBone(Skeleton& skeleton, const DotXFrame& frame,
                   const std::vector<BoneInfo>& boneInfos, const TrackTiming& timing = {});

struct DotXModel {
  Mesh mesh;
  Skeleton skeleton;
  bool inputOpened = true;      // false when the file could not be opened
  bool inputTooLarge = false;   // the input passed kMaxInputBytes and was not read
  std::string error;            // why nothing usable was converted; empty on success
  size_t weightedBones = 0;     // bones named by skin weights (grammar reader)
  bool isStatic = false;        // no skin weights: every vertex bound to the root bone
  bool exporterLayout = false;  // read by the exporter-layout reader
};
// Reads the file and converts the mesh of meshFrame and the bone tree under rootFrame, with
// the animations of animSet.
DotXModel loadDotX(const std::string& path, const std::string& meshFrame = "Box01",
                   const std::string& rootFrame = "Dummy01", const std::string& animSet = "Anim-1");
// The same from text already in memory.
DotXModel convertDotX(std::string_view text, const std::string& meshFrame = "Box01",
                      const std::string& rootFrame = "Dummy01",
                      const std::string& animSet = "Anim-1");

struct ConvertOptions {
  std::string meshFrame = "Box01";
  std::string rootFrame = "Dummy01";
  std::string animSet = "Anim-1";
  // Names given by the user rather than defaults: one that the file lacks (or, for the root,
  // that is not above the bones) fails the conversion instead of being chosen around.
  bool meshFrameGiven = false;
  bool rootFrameGiven = false;
  bool animSetGiven = false;
  double ticksPerSecond = 0;  // key times of files that state no rate; 0: milliseconds
};
// True when the text is the one exporter's layout this reader follows to the byte: top-level
// frames named meshFrame and rootFrame, and every vertex written as one token.
bool isExporterLayout(const TokenList& tokens, const ConvertOptions& options);
// Any .x file, text, binary or compressed: the exporter layout through the reader above,
// everything else through the grammar reader (dotx_scene.h), whose frames, meshes and set are
// found by the names of the options or chosen when the names are absent.
DotXModel convertModel(std::string_view bytes, const ConvertOptions& options);
DotXModel loadModel(const std::string& path, const ConvertOptions& options);

struct XScene;
DotXModel convertXScene(const XScene& scene, const ConvertOptions& options);
