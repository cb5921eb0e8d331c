// Texture: an image in memory (pixels row after row, 1 to 4 bytes each) that can be read and
// written per pixel, reordered, reduced to a mip chain, and uploaded as a GL texture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Texture {
 public:
  Texture() = default;
  // Pixels start zeroed.
  Texture(uint32_t w, uint32_t h, uint32_t bpp);

  // The pixel's bytes as one number, first byte most significant; 0 outside the image or
  // for a pixel size other than 1 to 4.
  uint32_t pixel(uint32_t x, uint32_t y) const;
  // Copies bytesPerPixel bytes of the value's storage, in memory order; outside the image it
  // does nothing.
  void setPixel(uint32_t x, uint32_t y, uint32_t value);
  // For a 4-byte image: byte k of every pixel moves to position order[k]. Indices beyond 3
  // leave the image unchanged.
  void swizzle(int i0, int i1, int i2, int i3);
  bool hasData() const { return !data.empty(); }

  // GL side (engine only): create the GL texture once; refill an existing one.
  void upload();
  void reupload();

  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bytesPerPixel = 0;
  int32_t glName = -1;  // -1 while not uploaded
  std::vector<uint8_t> data;

 private:
  size_t offset(uint32_t x, uint32_t y) const { return (size_t(y) * width + x) * bytesPerPixel; }
};

// Decodes an image file into 4 bytes per pixel; after a failure (reported) the texture is
// 0 x 0 without data.
Texture LoadTexture(const std::string& fileName);

// Appends successively halved copies of a 4-byte image (each pixel the mean of a 2 x 2
// block, wrapping at the edges) until a side reaches 1.
void buildMipChain(std::vector<Texture>& list, const Texture& texture);
