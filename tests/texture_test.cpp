// Texture pixels: packing, writing, channel reordering, mip chains and loading image files.
#include "texture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include "test_support.h"

namespace {

Texture filled(uint32_t w, uint32_t h, std::initializer_list<uint8_t> bytes) {
  Texture t(w, h, 4);
  size_t i = 0;
  for (uint8_t b : bytes) t.data[i++] = b;
  return t;
}

TEST(TexturePixels, PackingPutsTheFirstByteHighest) {
  const struct {
    uint32_t bpp, expected;
  } cases[] = {{1, 0x01}, {2, 0x0102}, {3, (1u << 16) + (2u << 8) + 3}, {4, 0x01020304}, {5, 0}};
  for (const auto& c : cases) {
    Texture t(2, 1, c.bpp);
    for (uint32_t i = 0; i < c.bpp; ++i) t.data[c.bpp + i] = uint8_t(i + 1);  // pixel (1, 0)
    EXPECT_EQ(t.pixel(1, 0), c.expected) << c.bpp << " bytes";
    EXPECT_EQ(t.pixel(0, 0), 0u);
    EXPECT_EQ(t.pixel(2, 0), 0u) << "outside the row";
    EXPECT_EQ(t.pixel(0, 1), 0u) << "below the image";
  }
  EXPECT_EQ(Texture().pixel(0, 0), 0u);
}

TEST(TexturePixels, SetPixelCopiesTheValueInMemoryOrder) {
  for (uint32_t bpp = 1; bpp <= 4; ++bpp) {
    Texture t(2, 2, bpp);
    const uint32_t value = 0x04030201;
    t.setPixel(1, 1, value);
    const size_t at = (2 + 1) * bpp;
    for (uint32_t i = 0; i < bpp; ++i)
      EXPECT_EQ(t.data[at + i], reinterpret_cast<const uint8_t*>(&value)[i]) << bpp << " bytes";
    for (size_t i = 0; i < at; ++i) EXPECT_EQ(t.data[i], 0) << "byte " << i << " of " << bpp;
  }
  // Outside the image, or with a pixel size beyond the value's, nothing is written past it.
  Texture small(1, 1, 1);
  small.setPixel(1, 0, 0xFF);
  small.setPixel(0, 5, 0xFF);
  EXPECT_EQ(small.data[0], 0);
  Texture wide(1, 1, 6);
  wide.setPixel(0, 0, 0xFFFFFFFF);
  EXPECT_EQ(wide.data[4], 0);
  EXPECT_EQ(wide.data[3], 0xFF);
}

TEST(TexturePixels, SwizzleTurnsRgbaIntoBgra) {
  Texture t = filled(2, 1, {10, 20, 30, 40, 50, 60, 70, 80});
  t.swizzle(2, 1, 0, 3);
  EXPECT_EQ(t.data, (std::vector<uint8_t>{30, 20, 10, 40, 70, 60, 50, 80}));
  // A rotation shows that byte k moves to position i_k (not the other way round).
  Texture r = filled(1, 1, {1, 2, 3, 4});
  r.swizzle(1, 2, 3, 0);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{4, 1, 2, 3}));
  // An index outside the pixel would write into the next one: refused.
  r.swizzle(0, 1, 2, 4);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{4, 1, 2, 3}));
}

TEST(TextureMips, ChainsHalveUntilASideIsOne) {
  const struct {
    uint32_t w, h;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
  } cases[] = {
      {4, 2, {{2, 1}}},
      {8, 8, {{4, 4}, {2, 2}, {1, 1}}},
      {1, 8, {}},
      {0, 0, {}},  // halving 0 gives 0 again: nothing, and no endless chain
  };
  for (const auto& c : cases) {
    std::vector<Texture> chain;
    buildMipChain(chain, Texture(c.w, c.h, 4));
    ASSERT_EQ(chain.size(), c.sizes.size()) << c.w << "x" << c.h;
    for (size_t i = 0; i < chain.size(); ++i) {
      EXPECT_EQ(chain[i].width, c.sizes[i].first);
      EXPECT_EQ(chain[i].height, c.sizes[i].second);
      EXPECT_EQ(chain[i].bytesPerPixel, 4u);
    }
  }
}

TEST(TextureMips, EachTexelIsTheTruncatedMeanOfItsBlock) {
  // 2 x 2 -> 1 x 1: channel k of the four pixels, summed and quartered, rounded down.
  Texture t = filled(2, 2, {1, 0, 255, 9, 2, 0, 255, 9, 3, 1, 255, 9, 5, 2, 254, 10});
  std::vector<Texture> chain;
  buildMipChain(chain, t);
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].data, (std::vector<uint8_t>{2, 0, 254, 9}));

  // An odd width wraps: the texel at x = 1 of a 3-wide row reads columns 2 and 0.
  Texture odd(3, 2, 4);
  for (uint32_t x = 0; x < 3; ++x)
    for (uint32_t y = 0; y < 2; ++y) odd.data[(y * 3 + x) * 4] = uint8_t(40 * x + 4 * y);
  std::vector<Texture> oddChain;
  buildMipChain(oddChain, odd);
  ASSERT_EQ(oddChain.size(), 1u);
  ASSERT_EQ(oddChain[0].width, 1u);
  // (0,0)=0, (1,1)=44, (1,0)=40, (0,1)=4 -> 88 / 4.
  EXPECT_EQ(oddChain[0].data[0], 22);
}

TEST(TextureLoading, MissingFileIsReportedAndGivesAnEmptyTexture) {
  CapturedLog log;
  const Texture t = LoadTexture("/nonexistent/brick.png");
  EXPECT_EQ(t.width, 0u);
  EXPECT_EQ(t.height, 0u);
  EXPECT_FALSE(t.hasData());
  EXPECT_EQ(t.glName, -1);
  const std::string text = log.Text();
  EXPECT_NE(text.find("filename = /nonexistent/brick.png"), std::string::npos) << text;
  EXPECT_NE(text.find("graphics/texture.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find(" Unable to load texture!"), std::string::npos) << text;
  EXPECT_LT(text.find("filename"), text.find("Unable"));
}

TEST(TextureLoading, DecodesIntoFourBytesPerPixel) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string rgb = (dir / "texture_test_rgb.png").string();
  const uint8_t pixels[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};  // 2 x 2, RGB
  ASSERT_NE(stbi_write_png(rgb.c_str(), 2, 2, 3, pixels, 6), 0);
  CapturedLog log;
  const Texture t = LoadTexture(rgb);
  std::remove(rgb.c_str());
  EXPECT_EQ(log.Text(), "");
  ASSERT_EQ(t.width, 2u);
  ASSERT_EQ(t.height, 2u);
  EXPECT_EQ(t.bytesPerPixel, 4u);
  // Alpha is added opaque; rows stay in file order.
  EXPECT_EQ(t.pixel(0, 0), 0xFF0000FFu);
  EXPECT_EQ(t.pixel(1, 1), 0x0A141EFFu);
}

}  // namespace
