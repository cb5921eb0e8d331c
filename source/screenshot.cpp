// PNG writing: stb_image_write encodes into memory, the file is written as a whole.
#include "screenshot.h"

#include "file_io.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {
// The context is the std::string that WritePngBottomUp passes in; appending keeps what came before
// if the encoder delivers its output in pieces.
void appendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<size_t>(size));
}
}  // namespace

bool WritePngBottomUp(const std::string& file, int width, int height, int channels,
                      const unsigned char* pixels, std::string& error) {
  if (width <= 0 || height <= 0 || pixels == nullptr) {
    error = "cannot write " + file + ": no image to save";
    return false;
  }
  // A global switch of stb_image_write that stays on for later writes; the rows come bottom first
  // and PNG stores the top row first.
  stbi_flip_vertically_on_write(1);
  std::string png;
  // The stride leaves no room for padding between rows: 101 pixels of 3 channels must take exactly
  // 303 bytes.
  if (stbi_write_png_to_func(appendBytes, &png, width, height, channels, pixels,
                             width * channels) == 0) {
    error = "cannot write " + file + ": the image could not be encoded";
    return false;
  }
  return WriteFileReplacing(file, png, error);
}
