// A hidden 800 x 600 GLFW window with an OpenGL 2.0 context, made once per test binary and
// shared by every GL test, with small helpers to read pixels back.
#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace gltest {

constexpr int kWidth = 800;
constexpr int kHeight = 600;

// Null when no display or no GL 2.0 is available; every GL test then fails.
inline GLFWwindow* SharedWindow() {
  static GLFWwindow* window = [] {
    if (glfwInit() != GLFW_TRUE) return static_cast<GLFWwindow*>(nullptr);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_STENCIL_BITS, 8);
    glfwWindowHint(GLFW_ALPHA_BITS, 8);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* w = glfwCreateWindow(kWidth, kHeight, "gl_tests", nullptr, nullptr);
    if (!w) return w;
    glfwMakeContextCurrent(w);
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK || !GLEW_VERSION_2_0) {
      glfwDestroyWindow(w);
      return static_cast<GLFWwindow*>(nullptr);
    }
    return w;
  }();
  return window;
}

using Rgba = std::array<int, 4>;

// The pixel at window coordinates (x, y), y counted from the bottom row, from the back buffer.
inline Rgba ReadPixel(int x, int y) {
  std::uint8_t p[4] = {0, 0, 0, 0};
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  return {p[0], p[1], p[2], p[3]};
}

// The whole back buffer as RGBA rows, bottom row first.
inline std::vector<std::uint8_t> ReadFrame() {
  std::vector<std::uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

// Largest per-channel difference of the colour channels.
inline int ColorDistance(const Rgba& a, const Rgba& b) {
  int d = 0;
  for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

// Every GL test derives from this: the shared context is current and the error flag clear.
class GlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GLFWwindow* w = SharedWindow();
    ASSERT_NE(w, nullptr) << "no OpenGL 2.0 context (run under xvfb-run)";
    glfwMakeContextCurrent(w);
    while (glGetError() != GL_NO_ERROR) {
    }
  }
};

}  // namespace gltest
