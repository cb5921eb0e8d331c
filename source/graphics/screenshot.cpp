// PNG writing through stb_image_write.
#include "screenshot.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

// Hands tightly packed rows to the stb PNG writer and turns its zero result into false.
bool WritePngBottomUp(const std::string& file, int width, int height, int channels,
                      const unsigned char* pixels) {
  if (width <= 0 || height <= 0 || pixels == nullptr) return false;
  // The flip flag is global to stb_image_write and stays set for later writes.
  stbi_flip_vertically_on_write(1);
  return stbi_write_png(file.c_str(), width, height, channels, pixels, width * channels) != 0;
}
