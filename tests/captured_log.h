// Test helper: routes the System log into a string and feeds Error's one-character wait from
// an empty input, restoring the console streams afterwards.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

#include "system.h"

class CapturedLog {
public:
  CapturedLog() {
    System::GetInstance().SetOutput(&out);
    System::GetInstance().SetInput(&in);
  }
  ~CapturedLog() {
    System::GetInstance().SetOutput(&std::cout);
    System::GetInstance().SetInput(&std::cin);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::string Text() const { return out.str(); }

private:
  std::ostringstream out;
  std::istringstream in;
};
