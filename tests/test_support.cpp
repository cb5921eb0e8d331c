/*
 * Detaches System from the helpers' streams and clock before those members are destroyed.
 */
#include "test_support.h"

#include <iostream>

CapturedLog::~CapturedLog() {
  System::GetInstance().SetOutput(&std::cout);
  System::GetInstance().SetErrorOutput(&std::cerr);
  System::GetInstance().SetInput(&std::cin);
}

ManualTime::~ManualTime() { System::GetInstance().SetClock(nullptr); }
