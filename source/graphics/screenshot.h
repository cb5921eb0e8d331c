// PNG files of captured frames.
#pragma once

#include <string>

// Writes rows given bottom row first (as GL reads them) top-down into a PNG file; false when
// the file could not be written.
bool WritePngBottomUp(const std::string& file, int width, int height, int channels,
                      const unsigned char* pixels);
