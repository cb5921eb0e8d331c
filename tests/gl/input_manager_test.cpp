// InputManager on a real window: the key notification it installs and the mouse it reads.
// Keys go straight to the installed notification: synthetic X key events depend on focus,
// which windows of parallel tests on one server take from each other.
#include "input_manager.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>

#include "system.h"

namespace {

GLFWwindow* openWindow() {
  System& system = System::GetInstance();
  if (!system.Window()) system.OpenWindow();
  return system.Window();
}

}  // namespace

TEST(InputManagerWindow, InitInstallsTheKeyNotification) {
  GLFWwindow* window = openWindow();
  ASSERT_NE(window, nullptr);
  InputManager& input = InputManager::GetInstance();
  input.Init();
  const GLFWkeyfun installed = glfwSetKeyCallback(window, nullptr);
  ASSERT_NE(installed, nullptr);
  glfwSetKeyCallback(window, installed);

  installed(window, GLFW_KEY_B, 0, GLFW_PRESS, 0);
  installed(window, GLFW_KEY_B, 0, GLFW_REPEAT, 0);
  EXPECT_TRUE(input.IsKeyDown('B'));
  EXPECT_TRUE(input.WasPressed('B'));
  EXPECT_FALSE(input.WasPressed('B'));
  installed(window, GLFW_KEY_B, 0, GLFW_RELEASE, 0);
  EXPECT_FALSE(input.IsKeyDown('B'));
  installed(window, GLFW_KEY_LEFT_SHIFT, 0, GLFW_PRESS, 0);
  EXPECT_TRUE(input.IsKeyDown(287));
}

TEST(InputManagerWindow, UpdateReadsTheWindowsCursorAndButtons) {
  GLFWwindow* window = openWindow();
  ASSERT_NE(window, nullptr);
  glfwSetCursorPos(window, 123.75, 45.25);
  glfwPollEvents();
  double x = 0, y = 0;
  glfwGetCursorPos(window, &x, &y);

  InputManager& input = InputManager::GetInstance();
  input.Update();
  // The same state handed over by hand, on whole pixels, must give the same result.
  InputManager reference;
  const bool buttons[3] = {glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS,
                           glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_RIGHT) == GLFW_PRESS,
                           glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_MIDDLE) == GLFW_PRESS};
  reference.OnMouse(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)), buttons);
  EXPECT_EQ(input.GetMousePos(), reference.GetMousePos()) << x << "," << y;
  EXPECT_NE(input.GetMousePos(), Vector()) << "Update did not read the cursor";
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(input.IsKeyDown(InputManager::kMouseLeft + i), buttons[i]) << i;
}
