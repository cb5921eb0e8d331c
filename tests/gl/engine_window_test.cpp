// The real window under an X server: size, title, and closing it as a window manager does.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "physdemo_process.h"
#include "process_util.h"
#include "x11_window.h"

TEST(Window, OpensAt800x600WithLoadTitleAndClosesCleanlyOnDeleteMessage) {
  // A server of the test's own: the shared one starts over when its last client leaves and
  // turns away a program that connects meanwhile.
  physdemo_test::PrivateDisplay display;
  ASSERT_TRUE(display.Ready()) << display.Log();
  auto run = std::async(std::launch::async, [] {
    // Bounded, so that a lost close message fails the test instead of hanging it.
    return RunProcess("timeout 60 " + std::string(PHYSDEMO_PATH) + " --verbose");
  });

  unsigned long window = 0;
  std::string title;
  // Wait until a frame has set the title (it is empty right after creation).
  physdemo_test::WaitFor([&] { return (window = x11::FindWindow("Load: ", title)) != 0; }, 60);
  ASSERT_NE(window, 0u) << "no physdemo window appeared";
  EXPECT_TRUE(std::regex_match(title, std::regex(R"(Load: \d+\.\d{6})"))) << title;
  int width = 0, height = 0;
  ASSERT_TRUE(x11::WindowSize(window, width, height));
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);

  x11::SendDeleteWindow(window);
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "physdemo did not end after the close message";
  const ProcessResult result = run.get();
  EXPECT_EQ(result.status, 0) << result.output;
  const std::string& out = result.output;
  const size_t frames = out.find("frames main ");
  ASSERT_NE(frames, std::string::npos) << out;
  const std::regex counts(
      R"(frames main (\d+) physics (\d+) collision (\d+), last title Load: .*)");
  std::smatch m;
  const std::string countLine = out.substr(frames, out.find('\n', frames) - frames);
  ASSERT_TRUE(std::regex_match(countLine, m, counts)) << countLine;
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(m[1], m[3]);
  size_t at = frames;
  for (const char* module : {"GameLogic", "Graphics", "InputManager", "CollisionManager", "Physics",
                             "AnimationManager", "InterfaceManager", "System", "EventManager"}) {
    const size_t next = out.find(std::string("shutdown ") + module, at);
    ASSERT_NE(next, std::string::npos) << module << " out of order in\n" << out;
    at = next;
  }
}
