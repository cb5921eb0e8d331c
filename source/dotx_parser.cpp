// .x reader: the text, its tokens, the top-level walk, frames, transform matrices and the
// vertex and face lists of a mesh.
#include "dotx_parser.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <stdexcept>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if __has_include(<sys/mman.h>) && __has_include(<fcntl.h>) && __has_include(<unistd.h>)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define DOTX_CAN_MAP 1
#endif

#include "dotx_internal.h"
#include "dotx_text.h"
#include "engine_report.h"
#include "system.h"
#include "thread_parts.h"

std::string readTextFile(const std::string& path, bool* opened, bool* tooLarge) {
  std::string text = readFileBytes(path, opened, tooLarge);
  dropCarriageReturns(text);
  return text;
}

void dropCarriageReturns(std::string& text) {
  // Text mode on every platform: a carriage return before a line feed is dropped.
  if (std::memchr(text.data(), '\r', text.size()) == nullptr) return;
  size_t out = 0;
  for (size_t in = 0; in < text.size(); ++in) {
    if (text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n') continue;
    text[out++] = text[in];
  }
  text.resize(out);
}

std::string readFileBytes(const std::string& path, bool* opened, bool* tooLarge, size_t limit) {
  if (tooLarge != nullptr) *tooLarge = false;
  std::error_code ec;
  // A directory opens as a stream on some systems and reports an absurd size.
  std::ifstream file;
  if (!std::filesystem::is_directory(path, ec)) file.open(path, std::ios::in | std::ios::binary);
  if (opened != nullptr) *opened = file.is_open();
  if (!file.is_open()) return {};
  std::string text;
  if (std::filesystem::is_regular_file(path, ec)) {
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > limit) {
      if (tooLarge != nullptr) *tooLarge = true;
      return {};
    }
    if (!ec && size > 0) {
      text.resize(static_cast<size_t>(size));
      file.read(text.data(), static_cast<std::streamsize>(size));
      text.resize(static_cast<size_t>(file.gcount()));
    }
  }
  // Whatever the size did not announce (a pipe, a growing file) is read in chunks.
  char chunk[1 << 16];
  // An endless source (a device, a pipe that never closes) stops at the size limit.
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    if (text.size() + static_cast<size_t>(file.gcount()) > limit) {
      if (tooLarge != nullptr) *tooLarge = true;
      return {};
    }
    text.append(chunk, static_cast<size_t>(file.gcount()));
  }
  return text;
}

TextFile::TextFile(const std::string& path, bool asText) {
#if defined(DOTX_CAN_MAP)
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
      struct stat info {};
      if (::fstat(fd, &info) == 0 && info.st_size > 0 &&
          static_cast<uint64_t>(info.st_size) <= kMaxInputBytes) {
        int flags = MAP_PRIVATE;
#if defined(MAP_POPULATE)
        flags |= MAP_POPULATE;  // one call maps the pages instead of a fault for each
#endif
        void* p = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, flags, fd, 0);
        if (p != MAP_FAILED) {
          const auto size = static_cast<size_t>(info.st_size);
          if (!asText || std::memchr(p, '\r', size) == nullptr) {
            mapping = p;
            mappedSize = size;
            view = std::string_view(static_cast<const char*>(p), size);
            wasOpened = true;
            ::close(fd);
            return;
          }
          ::munmap(p, size);
        }
      }
      ::close(fd);
    }
  }
#endif
  copy = readFileBytes(path, &wasOpened, &wasTooLarge);
  if (asText) dropCarriageReturns(copy);
  view = copy;
}

TextFile::~TextFile() {
#if defined(DOTX_CAN_MAP)
  if (mapping != nullptr) ::munmap(mapping, mappedSize);
#endif
}

std::vector<std::string> tokenize(std::string_view text,
                                  const std::vector<std::string>& delimiters) {
  std::vector<size_t> cuts{0};
  for (const std::string& d : delimiters) {
    if (d.empty()) continue;  // an empty delimiter would match everywhere and cut nothing
    for (size_t at = text.find(d); at != std::string_view::npos; at = text.find(d, at + d.size())) {
      cuts.push_back(at);
      cuts.push_back(at + d.size());
    }
  }
  cuts.push_back(text.size());
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::string> pieces;
  for (size_t k = 0; k + 1 < cuts.size(); ++k)
    if (cuts[k] != cuts[k + 1]) pieces.emplace_back(text.substr(cuts[k], cuts[k + 1] - cuts[k]));
  return pieces;
}

std::vector<std::string> stripDelimiters(std::vector<std::string> tokens,
                                         const std::vector<std::string>& delimiters) {
  std::erase_if(tokens, [&](const std::string& t) {
    return std::find(delimiters.begin(), delimiters.end(), t) != delimiters.end();
  });
  return tokens;
}

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Bit k set when byte k of the 64 at p is a blank, tab or line feed.
uint64_t separatorMask(const char* p) {
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), feed = _mm_set1_epi8('\n');
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, tab)),
                                     _mm_cmpeq_epi8(v, feed));
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hit))) << (16 * k);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) mask |= static_cast<uint64_t>(isSeparator(p[k])) << k;
  return mask;
#endif
}

}  // namespace

void prefaultPages(const void* start, size_t bytes) {
#if defined(DOTX_CAN_MAP) && defined(MADV_POPULATE_WRITE)
  constexpr size_t kWorthACall = size_t{1} << 20;
  if (bytes < kWorthACall) return;
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
  const auto to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(page - 1);
  if (to <= from) return;
  // The system clears each fresh page (and on some machines first sets it up): tens of
  // megabytes take tens of milliseconds on one thread, and the work divides across threads.
  constexpr size_t kPerThread = size_t{8} << 20;
  const size_t parts = std::min<size_t>(
      {std::max(1u, std::thread::hardware_concurrency()), 8, (to - from) / kPerThread});
  auto populate = [&](size_t p) {
    const uintptr_t a = (from + (to - from) * p / parts) & ~(page - 1);
    const uintptr_t b = p + 1 == parts ? to : (from + (to - from) * (p + 1) / parts) & ~(page - 1);
    if (b > a) ::madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
  };
  if (parts <= 1) {
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    return;
  }
  RunParts(parts, populate);
#else
  (void)start, (void)bytes;
#endif
}

void parallelRanges(size_t n, const std::function<void(size_t, size_t)>& body) {
  // Below this many records a thread costs more than it saves.
  constexpr size_t kMinPerThread = 32768;
  const size_t threads =
      std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, n / kMinPerThread});
  if (threads <= 1) {
    body(0, n);
    return;
  }
  RunParts(threads, [&](size_t t) { body(n * t / threads, n * (t + 1) / threads); });
}

bool containsChar(std::string_view text, char c) {
  auto holds = [&](size_t begin, size_t end) {
    return std::memchr(text.data() + begin, c, end - begin) != nullptr;
  };
  // One pass is gigabytes a second: only parts of megabytes pay for a thread.
  constexpr size_t kMinPart = size_t{8} << 20;
  const size_t n = text.size();
  const size_t parts =
      std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, n / kMinPart});
  if (parts <= 1) return holds(0, n);
  std::atomic<bool> found{false};
  auto part = [&](size_t p) {
    if (holds(n * p / parts, n * (p + 1) / parts)) found.store(true, std::memory_order_relaxed);
  };
  RunParts(parts, part);
  return found.load();
}

namespace {

// Calls emit(start, length) for each token of the text, in order.
template <class Emit>
void tokenizeRange(std::string_view text, Emit emit) {
  // Whole files are megabytes of short tokens: the separators of 64 bytes are found at once and
  // the token starts and ends read off the bit mask, instead of a branch per character.
  const char* const data = text.data();
  const size_t n = text.size();
  bool inToken = false;
  size_t start = 0;
  for (size_t base = 0; base < n; base += 64) {
    uint64_t separators;
    if (n - base >= 64) {
      separators = separatorMask(data + base);
    } else {
      separators = ~uint64_t{0};  // past the end counts as a separator
      for (size_t k = 0; k < n - base; ++k)
        if (!isSeparator(data[base + k])) separators &= ~(uint64_t{1} << k);
    }
    const uint64_t before = (separators << 1) | (inToken ? 0 : 1);  // byte k - 1 separates
    const uint64_t starts = ~separators & before;
    uint64_t events = starts | (separators & ~before);
    while (events != 0) {
      const int bit = std::countr_zero(events);
      if ((starts >> bit) & 1) {
        start = base + static_cast<size_t>(bit);
      } else {
        emit(data + start, base + static_cast<size_t>(bit) - start);
      }
      events &= events - 1;
    }
    inToken = ((separators >> 63) & 1) == 0;
  }
  if (inToken) emit(data + start, n - start);
}

}  // namespace

TokenList::TokenList(const TokenList& other) : text(other.text), count(other.count) {
  if (count == 0) return;
  spans.reset(new Span[count]);
  std::copy(other.spans.get(), other.spans.get() + count, spans.get());
}

TokenList& TokenList::operator=(const TokenList& other) {
  if (this != &other) *this = TokenList(other);
  return *this;
}

static_assert(kMaxInputBytes <= TokenList::kMaxText, "an input's token places must fit");

TokenList tokenizeFile(std::string_view text) {
  if (text.size() > TokenList::kMaxText) throw std::length_error("text too long to tokenise");
  // Large texts are cut at separators into a few parts, tokenised side by side and joined in
  // order: no token spans a cut, so the list is the one a single pass gives.
  constexpr size_t kMinPart = size_t{4} << 20;
  const size_t parts =
      std::clamp<size_t>(std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 8), 1,
                         std::max<size_t>(1, text.size() / kMinPart));
  std::vector<size_t> cuts{0};
  for (size_t p = 1; p < parts; ++p) {
    size_t at = std::max(cuts.back(), text.size() * p / parts);
    while (at < text.size() && !isSeparator(text[at])) ++at;
    cuts.push_back(at);
  }
  cuts.push_back(text.size());
  auto part = [&](size_t p) { return text.substr(cuts[p], cuts[p + 1] - cuts[p]); };
  // Two passes, each part on its own thread: count, then write into the part's own slots.
  std::vector<size_t> first(parts + 1, 0);
  auto eachPart = [&](const auto& work) { RunParts(parts, work); };
  eachPart([&](size_t p) {
    size_t count = 0;
    tokenizeRange(part(p), [&](const char*, size_t) { ++count; });
    first[p + 1] = count;
  });
  for (size_t p = 0; p < parts; ++p) first[p + 1] += first[p];
  TokenList tokens;
  tokens.text = text.data();
  tokens.count = first[parts];
  if (tokens.count == 0) return tokens;
  tokens.spans.reset(new TokenList::Span[tokens.count]);
  prefaultPages(tokens.spans.get(), tokens.count * sizeof(TokenList::Span));
  TokenList::Span* const spans = tokens.spans.get();
  const char* const base = text.data();
  eachPart([&](size_t p) {
    size_t at = first[p];
    tokenizeRange(part(p), [&](const char* s, size_t n) {
      spans[at++] = {static_cast<uint32_t>(s - base), static_cast<uint32_t>(n)};
    });
  });
  return tokens;
}

std::string readerReport(ReaderReport which) {
  switch (which) {
    case ReaderReport::kNormalCount:
      return RuleMessage(__FILE__, __LINE__, "vert count not equal to normal count");
    case ReaderReport::kTexCoordCount:
      return RuleMessage(__FILE__, __LINE__, "vert count not equal to tex coord count");
    case ReaderReport::kColorCount:
      return RuleMessage(__FILE__, __LINE__, "vert count not equal to vert color count");
    case ReaderReport::kUnmatchedFrame:
      return RuleMessage(__FILE__, __LINE__, "Could not match frame to an animation set!");
  }
  return {};
}

size_t skipBlock(const TokenList& tokens, size_t i) {
  if (token(tokens, i) != "}") ++i;
  int depth = 0;
  for (; i < tokens.size(); ++i) {
    const std::string_view t = tokens[i];
    if (t == "}") {
      if (depth == 0) return i;
      --depth;
    } else if (t == "{") {
      ++depth;
    }
  }
  return tokens.size();
}

namespace {

void logFrameNames(const NamedList<DotXFrame>& frames) {
  System& system = System::GetInstance();
  for (const auto& [name, frame] : frames) {
    system.Log(DebugLine("iter->first", name));
    logFrameNames(frame.children);
  }
}

}  // namespace

DotXFile parseDotX(const TokenList& tokens) {
  System& system = System::GetInstance();
  // The exporter's axes differ from OpenGL's by this quarter turn; frame matrices are kept as
  // read, and the matrix is only logged for whoever lines a model up by hand.
  const Matrix dotXToOpenGLMat = Matrix::RotationZYX(0, 0, std::numbers::pi_v<float> / 2);
  system.Log(DebugLine("dotXToOpenGLMat", dotXToOpenGLMat));

  DotXFile file;
  for (size_t u = 1; u + 2 < tokens.size(); ++u) {
    if (tokens[u - 1] == "template" || tokens[u + 2] != "{") continue;
    if (tokens[u] == "Frame") {
      const std::string name(tokens[u + 1]);
      DotXFrame& frame = file.frameList[name];
      frame.name = name;
      system.Log("parsing top level frame");
      system.Log(DebugLine("name", name));
      u = parseFrame(tokens, u + 2, frame);
      system.Log(DebugLine("name", name));
      system.Log(DebugLine("frameList[name].matrix", frame.matrix));
    } else if (tokens[u] == "AnimationSet") {
      DotXAnimationSet& set = file.animationSetList[tokens[u + 1]];
      set.name = std::string(tokens[u + 1]);
      u = parseAnimationSet(tokens, u + 2, set);
    }
  }
  logFrameNames(file.frameList);
  return file;
}

size_t parseFrame(const TokenList& tokens, size_t i, DotXFrame& frame, int depth) {
  if (depth >= kMaxFrameDepth) {
    // Deeper trees come only from broken files; recursing on would exhaust the stack.
    // An error: the bones of the skipped frames are lost, so the conversion must not succeed.
    System::GetInstance().Error(
        RuleMessage(__FILE__, __LINE__, "frames nested too deeply; the inner frame is skipped"));
    return skipBlock(tokens, i);
  }
  for (; i < tokens.size(); ++i) {
    const std::string_view t = tokens[i];
    const std::string_view next = token(tokens, i + 1);
    // Exporters name most data blocks ("Mesh body {"): a name changes nothing.
    const bool named = next != "{" && token(tokens, i + 2) == "{";
    if (t == "FrameTransformMatrix" && (next == "{" || named)) {
      i = parseFrameTransformMatrix(tokens, named ? i + 2 : i + 1, frame.matrix);
    } else if (t == "Mesh" && (next == "{" || named)) {
      i = parseMesh(tokens, named ? i + 2 : i + 1, frame);
    } else if (t == "Frame" && next == "{") {
      // An unnamed frame cannot be found by name later: it is read and dropped.
      DotXFrame scratch;
      i = parseFrame(tokens, i + 1, scratch, depth + 1);
    } else if (t == "Frame" && token(tokens, i + 2) == "{") {
      DotXFrame& child = frame.children[next];
      System& system = System::GetInstance();
      system.Log("parsing sub-frame");
      system.Log(DebugLine("name", next));
      child.name = std::string(next);
      i = parseFrame(tokens, i + 2, child, depth + 1);
    } else if (t == "}") {
      return i;
    }
  }
  return tokens.size();
}

size_t parseFrameTransformMatrix(const TokenList& tokens, size_t i, Matrix& matrix) {
  // Sixteen numbers joined by commas in one token; the commas are stripped, so an empty
  // element ("1,,2") does not take a place, however many there are.
  const std::string_view text = token(tokens, i + 1);
  size_t k = 0;
  for (size_t start = 0; start < text.size() && k < 16;) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    if (comma > start)
      matrix.m[k++] = static_cast<float>(parseDouble(text.substr(start, comma - start)));
    start = comma + 1;
  }
  for (; k < 16; ++k) matrix.m[k] = 0;  // missing elements read as 0
  return skipBlock(tokens, i + 1);
}

size_t parseMesh(const TokenList& tokens, size_t i, DotXFrame& frame) {
  Mesh& mesh = frame.mesh;
  // A second mesh block of the frame is appended: its corners, attributes and weights refer
  // to its own vertices, which start here.
  const MeshBlock block{mesh.verts.size(), mesh.tris.size()};
  const size_t numVerts = countAt(tokens, i + 1, i + 2);
  std::cout << numVerts << '\n';
  mesh.verts.reserve(block.firstVertex + numVerts);
  prefaultPages(mesh.verts.data() + block.firstVertex, numVerts * sizeof(Vertex));
  mesh.verts.resize(block.firstVertex + numVerts);
  parallelRanges(numVerts, [&](size_t begin, size_t end) {
    for (size_t v = begin; v < end; ++v) {
      const Pieces p(tokens[i + 2 + v], ";");
      mesh.verts[block.firstVertex + v] =
          Vertex(static_cast<float>(p.number(0)), static_cast<float>(p.number(2)),
                 static_cast<float>(p.number(4)));
    }
  });

  const size_t faceCountAt = i + 2 + numVerts;
  const size_t numFaces = countAt(tokens, faceCountAt, faceCountAt + 1);
  std::cout << numFaces << '\n';
  // Faces are read in place; one naming a vertex outside the list is marked and dropped after.
  mesh.tris.reserve(block.firstTriangle + numFaces);
  prefaultPages(mesh.tris.data() + block.firstTriangle, numFaces * sizeof(Triangle));
  mesh.tris.resize(block.firstTriangle + numFaces);
  std::vector<char> outside(numFaces, 0);
  parallelRanges(numFaces, [&](size_t begin, size_t end) {
    const auto base = static_cast<uint32_t>(block.firstVertex);
    for (size_t f = begin; f < end; ++f) {
      const Pieces q(tokens[faceCountAt + 1 + f], ",");
      // The first piece is "count;index": the index starts after the count's ";".
      std::string_view first = q[0];
      const size_t semicolon = first.find(';');
      first.remove_prefix(semicolon != std::string_view::npos ? semicolon + 1
                                                              : std::min<size_t>(2, first.size()));
      uint32_t corner[3];
      const bool inside = vertexIndex(parseDouble(first), numVerts, corner[0]) &&
                          vertexIndex(q.number(2), numVerts, corner[1]) &&
                          vertexIndex(q.number(4), numVerts, corner[2]);
      if (!inside) {
        outside[f] = 1;
        continue;
      }
      uint32_t* indices = mesh.tris[block.firstTriangle + f].indices;
      indices[0] = base + corner[0], indices[1] = base + corner[1], indices[2] = base + corner[2];
    }
  });
  if (std::find(outside.begin(), outside.end(), 1) != outside.end()) {
    System::GetInstance().Warning(RuleMessage(
        __FILE__, __LINE__, "face corner outside the vertex list; such faces are skipped"));
    size_t kept = block.firstTriangle;
    for (size_t f = 0; f < numFaces; ++f)
      if (!outside[f]) mesh.tris[kept++] = mesh.tris[block.firstTriangle + f];
    mesh.tris.resize(kept);
  }

  for (i = faceCountAt + 1 + numFaces; i < tokens.size(); ++i) {
    const std::string_view t = tokens[i];
    if (t == "}") return i;
    size_t open = i + 1;
    if (token(tokens, open) != "{") {
      if (token(tokens, i + 2) != "{") continue;
      open = i + 2;  // a named sub-block
    }
    if (t == "MeshNormals") {
      i = parseMeshNormals(tokens, open, mesh, block);
    } else if (t == "MeshTextureCoords") {
      i = parseMeshTextureCoords(tokens, open, mesh, block);
    } else if (t == "MeshVertexColors") {
      i = parseMeshVertexColors(tokens, open, mesh, block);
    } else if (t == "MeshMaterialList") {
      i = parseMeshMaterialList(tokens, open, mesh);
    } else if (t == "XSkinMeshHeader") {
      i = skipBlock(tokens, open + 1);
    } else if (t == "SkinWeights") {
      i = parseSkinWeights(tokens, open, mesh, frame.boneInfos, block);
    }
  }
  return tokens.size();
}
