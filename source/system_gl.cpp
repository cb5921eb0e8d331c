// The window, its GL context and the window events, through GLFW 3 and GLEW.
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstring>
#include <string>

#include "program_options.h"
#include "system.h"

namespace {
// Mesa's rasterizers on the CPU (llvmpipe, softpipe, swrast) name themselves so.
bool drawsInSoftware() {
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (!renderer) return false;
  for (const char* name : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
    if (std::strstr(renderer, name)) return true;
  return false;
}

void onCloseRequest(GLFWwindow* window) {
  // The window stays open until the process ends; the frame loops see the cleared flag.
  System::GetInstance().running = false;
  glfwSetWindowShouldClose(window, GLFW_FALSE);
}
}  // namespace

bool System::OpenWindow() {
  bool ok = true;
  if (glfwInit() != GLFW_TRUE) {
    Error("glfwInit failed");
    ok = false;
  }
  glfwWindowHint(GLFW_SAMPLES, 4);
  glfwWindowHint(GLFW_RED_BITS, 8);
  glfwWindowHint(GLFW_GREEN_BITS, 8);
  glfwWindowHint(GLFW_BLUE_BITS, 8);
  glfwWindowHint(GLFW_ALPHA_BITS, 8);
  glfwWindowHint(GLFW_DEPTH_BITS, 24);
  glfwWindowHint(GLFW_STENCIL_BITS, 8);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  window = ok ? glfwCreateWindow(width, height, "", nullptr, nullptr) : nullptr;
  if (!window) {
    Error("glfwOpenWindow failed");
    return false;
  }
  glfwMakeContextCurrent(window);
  softwareRenderer = drawsInSoftware();
  if (softwareRenderer && !multisampleInSoftware) {
    // The samples are the framebuffer's, chosen with the window: it is made again without.
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(window);
    glfwWindowHint(GLFW_SAMPLES, 0);
    window = glfwCreateWindow(width, height, "", nullptr, nullptr);
    if (!window) {
      Error("glfwOpenWindow failed");
      return false;
    }
    glfwMakeContextCurrent(window);
    if (RunOptions().verbose) Log("System: software renderer, no multisampling");
  }
  if (glewInit() != GLEW_OK) {
    Error("glewInit failed");
    ok = false;
  }
  if (ok && !GLEW_VERSION_2_0) {
    Error("OpenGL 2.0 extensions not supported!");
    ok = false;
  }
  glfwSetWindowCloseCallback(window, onCloseRequest);
  glfwSwapInterval(1);
  titleSink = [this](const std::string& title) { glfwSetWindowTitle(window, title.c_str()); };
  return ok;
}

void System::followFramebufferSize() {
  int w = 0, h = 0;
  glfwGetFramebufferSize(window, &w, &h);
  // A minimised window has no pixels: the last size stays until it comes back.
  if (w <= 0 || h <= 0 || (w == width && h == height)) return;
  width = w;
  height = h;
  if (RunOptions().verbose)
    Log("System: view size " + std::to_string(w) + " x " + std::to_string(h));
}

void System::SwapBuffers() {
  if (window) {
    glfwSwapBuffers(window);
    glfwPollEvents();
    followFramebufferSize();
  }
  countSwap();
}
