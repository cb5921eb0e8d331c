// A hidden 800 x 600 window with a GL 2.0 context for the rendering benchmarks, and the
// renderer pointed at the shaders of this source tree. Run under xvfb-run without a display.
#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdio>
#include <filesystem>

#include "program_options.h"

// Null when no window can be had; the context is current and unsynchronised otherwise.
inline GLFWwindow* OpenBenchWindow(const char* title, int samples) {
  if (glfwInit() != GLFW_TRUE) {
    std::fprintf(stderr, "%s: no display to open a window on (run under xvfb-run -a)\n", title);
    return nullptr;
  }
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  if (samples > 0) glfwWindowHint(GLFW_SAMPLES, samples);
  glfwWindowHint(GLFW_DEPTH_BITS, 24);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  GLFWwindow* window = glfwCreateWindow(800, 600, title, nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "no window (run under xvfb-run)\n");
    return nullptr;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);
  if (glewInit() != GLEW_OK) return nullptr;

  ProgramOptions options;
  options.shaderDir =
      (std::filesystem::path(__FILE__).parent_path().parent_path() / "shaders").string();
  SetRunOptions(options);
  return window;
}
