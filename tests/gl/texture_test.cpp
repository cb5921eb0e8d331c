// Texture upload into a real GL context: one GL texture per image, refills, and images
// without pixels.
#include "texture.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "system.h"

namespace {

class TextureUpload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!glfwInit()) return;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window = glfwCreateWindow(64, 64, "texture test", nullptr, nullptr);
    if (!window) return;
    glfwMakeContextCurrent(window);
    glewExperimental = GL_TRUE;
    ready = glewInit() == GLEW_OK;
  }
  static void TearDownTestSuite() {
    if (window) glfwDestroyWindow(window);
    window = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ready) << "no GL context";
    while (glGetError() != GL_NO_ERROR) {
    }
  }

  static std::vector<uint8_t> levelZero(const Texture& t) {
    std::vector<uint8_t> out(size_t(t.width) * t.height * 4, 0);
    glBindTexture(GL_TEXTURE_2D, GLuint(t.glName));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
  }

  static inline GLFWwindow* window = nullptr;
  static inline bool ready = false;
};

TEST_F(TextureUpload, UploadingTwiceKeepsOneTextureAndReuploadRefillsIt) {
  Texture t(3, 1, 4);  // a row of 3 pixels: 12 bytes, not a multiple of 4-byte rows alignment
  for (size_t i = 0; i < t.data.size(); ++i) t.data[i] = uint8_t(i * 10);

  t.reupload();  // before upload: nothing to refill
  EXPECT_EQ(t.glName, -1);

  t.upload();
  ASSERT_NE(t.glName, -1);
  const int32_t first = t.glName;
  EXPECT_TRUE(glIsTexture(GLuint(first)));
  EXPECT_EQ(levelZero(t), t.data);

  t.data[0] = 255;
  t.upload();  // already uploaded: neither a new name nor new contents
  EXPECT_EQ(t.glName, first);
  EXPECT_NE(levelZero(t)[0], 255);

  t.reupload();
  EXPECT_EQ(t.glName, first);
  EXPECT_EQ(levelZero(t), t.data);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TextureUpload, ImageWithoutPixelsIsNotHandedToGl) {
  std::ostringstream out;
  std::istringstream in;
  System::GetInstance().SetOutput(&out);
  System::GetInstance().SetInput(&in);
  Texture empty;
  empty.width = 4;  // sizes without pixels: GL would read 64 bytes from nowhere
  empty.height = 4;
  empty.bytesPerPixel = 4;
  empty.upload();
  empty.upload();
  System::GetInstance().SetOutput(&std::cout);
  System::GetInstance().SetInput(&std::cin);
  EXPECT_EQ(empty.glName, -1);
  const std::string text = out.str();
  const size_t at = text.find("texture without RGBA pixels not uploaded");
  EXPECT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("texture without RGBA pixels", at + 1), std::string::npos) << "said once";
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
