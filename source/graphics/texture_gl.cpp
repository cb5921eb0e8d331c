// Texture upload to GL: kept apart from the pixel code so the core library needs no GL.
#include <GL/glew.h>

#include <atomic>

#include "engine_report.h"
#include "system.h"
#include "texture.h"

namespace {
void uploadLevelZero(const Texture& texture) {
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(texture.width), GLsizei(texture.height), 0,
               GL_RGBA, GL_UNSIGNED_BYTE, texture.data.data());
}

// GL would read width * height * 4 bytes from whatever it is handed.
bool uploadable(const Texture& texture) {
  if (texture.hasData() && texture.data.size() >= size_t(texture.width) * texture.height * 4)
    return true;
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true))
    System::GetInstance().Warning(
        RuleMessage(__FILE__, __LINE__, "texture without RGBA pixels not uploaded"));
  return false;
}
}  // namespace

void Texture::upload() {
  if (glName != -1) return;
  if (!uploadable(*this)) return;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  GLuint name = 0;
  glGenTextures(1, &name);
  glName = int32_t(name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  uploadLevelZero(*this);
}

void Texture::reupload() {
  if (glName == -1) return;
  if (!uploadable(*this)) return;
  glBindTexture(GL_TEXTURE_2D, GLuint(glName));
  uploadLevelZero(*this);
}
