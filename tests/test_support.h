// Shared test helpers: a manual clock and a captured log.
#pragma once

#include <sstream>

#include "system.h"

class ManualClock : public FrameClock {
 public:
  double Now() override { return now; }
  void Sleep(double seconds) override {
    slept += seconds;
    lastSleep = seconds;
    now += seconds;
  }
  void Restart() override { now = 0; }

  double now = 0;
  double slept = 0;
  double lastSleep = 0;
};

// Captures System's log (and its failure reports) and feeds Error's wait from an empty input
// while alive.
class CapturedLog {
 public:
  CapturedLog() {
    System::GetInstance().SetOutput(&out);
    System::GetInstance().SetErrorOutput(&out);
    System::GetInstance().SetInput(&in);
  }
  ~CapturedLog();
  std::string Text() const { return out.str(); }

 private:
  std::ostringstream out;
  std::istringstream in;
};

// Installs a manual clock in System while alive.
class ManualTime {
 public:
  ManualTime() { System::GetInstance().SetClock(&clock); }
  ~ManualTime();
  ManualClock clock;
};
