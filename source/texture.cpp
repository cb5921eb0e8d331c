// Texture pixels, channel reordering, mip chains and image decoding (no GL: display-free core).
// Its reports keep the name graphics/texture.cpp, by which logs have always known the loader.
#include "texture.h"

#include <cstring>

// The decoder is third-party code: its own warnings are not ours to fix.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#pragma GCC diagnostic pop

#include "engine_report.h"
#include "system.h"

Texture::Texture(uint32_t w, uint32_t h, uint32_t bpp)
    : width(w), height(h), bytesPerPixel(bpp), data(size_t(w) * h * bpp, 0) {}

uint32_t Texture::pixel(uint32_t x, uint32_t y) const {
  if (x >= width || y >= height || bytesPerPixel < 1 || bytesPerPixel > 4 || !hasData()) return 0;
  const uint8_t* p = &data[offset(x, y)];
  uint32_t value = 0;
  for (uint32_t i = 0; i < bytesPerPixel; ++i) value = (value << 8) | p[i];
  return value;
}

void Texture::setPixel(uint32_t x, uint32_t y, uint32_t value) {
  if (x >= width || y >= height || !hasData()) return;
  // Never more bytes than the value has, whatever the pixel size claims.
  const size_t n = bytesPerPixel < sizeof value ? bytesPerPixel : sizeof value;
  std::memcpy(&data[offset(x, y)], &value, n);
}

void Texture::swizzle(int i0, int i1, int i2, int i3) {
  const int order[4] = {i0, i1, i2, i3};
  for (int k : order)
    if (k < 0 || k > 3) return;
  if (bytesPerPixel != 4) return;
  for (size_t at = 0; at + 4 <= data.size(); at += 4) {
    uint8_t before[4];
    std::memcpy(before, &data[at], 4);
    for (int k = 0; k < 4; ++k) data[at + order[k]] = before[k];
  }
}

Texture LoadTexture(const std::string& fileName) {
  Texture texture;
  int w = 0, h = 0, channels = 0;
  unsigned char* pixels = stbi_load(fileName.c_str(), &w, &h, &channels, 4);
  if (!pixels) {
    System& system = System::GetInstance();
    system.Log(DebugLine("filename", fileName));
    system.Error(RuleMessage("graphics/texture.cpp", __LINE__, "Unable to load texture!"));
    return texture;
  }
  texture.width = uint32_t(w);
  texture.height = uint32_t(h);
  texture.bytesPerPixel = 4;
  texture.data.assign(pixels, pixels + size_t(w) * h * 4);
  stbi_image_free(pixels);
  return texture;
}

void buildMipChain(std::vector<Texture>& list, const Texture& texture) {
  const Texture* t = &texture;
  // A side of 0 would halve to 0 forever; only 4-byte images with data are reduced.
  while (t->width > 1 && t->height > 1 && t->bytesPerPixel == 4 && t->hasData()) {
    const uint32_t w = t->width, h = t->height;
    Texture n(w / 2, h / 2, 4);
    for (uint32_t y = 0; y < n.height; ++y) {
      for (uint32_t x = 0; x < n.width; ++x) {
        const uint8_t* a = &t->data[(size_t(2 * y) * w + 2 * x) * 4];
        const uint8_t* b = &t->data[(size_t((2 * y + 1) % h) * w + (2 * x + 1) % w) * 4];
        const uint8_t* c = &t->data[(size_t(2 * y) * w + (2 * x + 1) % w) * 4];
        const uint8_t* d = &t->data[(size_t((2 * y + 1) % h) * w + 2 * x) * 4];
        uint8_t* out = &n.data[(size_t(y) * n.width + x) * 4];
        for (int k = 0; k < 4; ++k) out[k] = uint8_t((a[k] + b[k] + c[k] + d[k]) / 4);
      }
    }
    list.push_back(std::move(n));
    t = &list.back();
  }
}
