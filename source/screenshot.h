// PNG files of captured frames.
#pragma once

#include <string>

// Writes rows given bottom row first (as GL reads them) top-down into a PNG file, which is
// replaced only once the whole image is on the disk. False, with the reason in error ("cannot
// write FILE: ..."), when the image cannot be encoded or the file written.
bool WritePngBottomUp(const std::string& file, int width, int height, int channels,
                      const unsigned char* pixels, std::string& error);
