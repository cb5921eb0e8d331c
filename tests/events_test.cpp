#include <gtest/gtest.h>

#include "event_manager.h"
#include "test_support.h"

namespace {
std::vector<std::string> names(const std::deque<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.name);
  return out;
}
}  // namespace

TEST(Event, ParametersKeepFirstValueAndKind) {
  Event e("GameLogic", "Physics", "AddForce");
  e.SetParam("g", 10.0f);
  e.SetParam("g", 20.0f);
  EXPECT_EQ(e.GetParam<float>("g"), 10.0f);
  e.SetParam("on", true);
  EXPECT_TRUE(e.HasParam("on"));
  EXPECT_THROW(e.GetParam<float>("on"), std::bad_cast);
  try {
    e.GetParam<std::string>("type");
    FAIL();
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "Unable to find key in unordered_map.");
  }
  Event copy = e;
  copy.SetParam("extra", Vector(1, 2, 3, 0));
  EXPECT_FALSE(e.HasParam("extra"));
  EXPECT_FALSE(Event("a", "b", "renderMode").HasParam("anything"));
}

TEST(EventManager, DeliversNewestFirstAndKeepsUnclaimedInboxes) {
  EventManager em;
  em.RegisterClient("Physics");
  for (const char* n : {"A", "B", "C"}) em.SendEvent(Event("GameLogic", "Physics", n));
  em.SendEvent(Event("GameLogic", "Nobody", "Lost?"));
  EXPECT_EQ(names(em.GetEvents("Physics")), (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_TRUE(em.GetEvents("Physics").empty());
  // An unregistered target's events wait in its inbox until someone of that name asks.
  EXPECT_EQ(names(em.GetEvents("Nobody")), std::vector<std::string>{"Lost?"});
  EXPECT_TRUE(em.GetEvents("NeverSeen").empty());
}

TEST(EventManager, DelayedAndPersistentFollowTheClock) {
  ManualTime time;
  EventManager em;
  Event delayed("GameLogic", "Graphics", "later");
  delayed.delayed = true;
  delayed.deliverTime = 1.0;
  em.SendEvent(delayed);
  Event persistent("GameLogic", "Graphics", "sticky");
  persistent.persistent = true;
  persistent.expireTime = 2.0;
  em.SendEvent(persistent);

  time.clock.now = 0.5;
  em.Update();
  EXPECT_EQ(names(em.GetEvents("Graphics")), std::vector<std::string>{"sticky"});
  EXPECT_TRUE(em.GetEvents("Physics").empty());  // persistent events go to their target only
  time.clock.now = 1.0;
  em.Update();
  EXPECT_EQ(names(em.GetEvents("Graphics")), (std::vector<std::string>{"later", "sticky"}));
  time.clock.now = 2.0;
  em.Update();
  EXPECT_TRUE(em.GetEvents("Graphics").empty());
  EXPECT_EQ(em.PendingCount(), 0u);
}

TEST(EventManager, DuplicateAndMissingClientReports) {
  CapturedLog log;
  EventManager em;
  em.RegisterClient("Graphics");
  em.SendEvent(Event("GameLogic", "Graphics", "renderMode"));
  em.GetEvents("Physics");  // distributes into the Graphics inbox
  em.RegisterClient("Graphics");
  EXPECT_TRUE(em.GetEvents("Graphics").empty());
  EXPECT_EQ(em.ClientNames(), (std::vector<std::string>{"Graphics", "Graphics"}));
  em.UnregisterClient("Physics");
  em.UnregisterClient("Graphics");
  EXPECT_EQ(em.ClientNames(), std::vector<std::string>{"Graphics"});
  EXPECT_EQ(log.Text(),
            "ERROR: event_manager.cpp:77 RegisterClient: duplicate client found!\n\n"
            "ERROR: event_manager.cpp:93 UnregisterClient: client not found!\n\n");
}

namespace {
class Recorder : public virtual Module<Recorder> {
public:
  Recorder() : Module<Recorder>("Recorder") {}
  void Init() override {}
  void Update() override {}
  void Shutdown() override {}
  void HandleEvent(Event* e) override { seen.push_back(e->name + "=" + std::to_string(e->GetParam<float>("v"))); }
  std::vector<std::string> seen;
};

class Silent : public virtual Module<Silent> {
public:
  Silent() : Module<Silent>("Silent") {}
  void Init() override {}
  void Update() override {}
  void Shutdown() override {}
};
}  // namespace

TEST(ModuleEvents, SkipsEventsWithBadParametersAndGoesOn) {
  CapturedLog log;
  Recorder& r = Recorder::GetInstance();
  EXPECT_EQ(&r, &Recorder::GetInstance());
  Event good = r.CreateEvent("Recorder", "good");
  good.SetParam("v", 1.0f);
  Event missing = r.CreateEvent("Recorder", "missing");
  Event mistyped = r.CreateEvent("Recorder", "mistyped");
  mistyped.SetParam("v", std::string("one"));
  for (const Event& e : {good, missing, mistyped}) r.SendEvent(e);
  r.ProcessEvents();
  EXPECT_EQ(r.seen, std::vector<std::string>{"good=1.000000"});
  const std::string text = log.Text();
  EXPECT_NE(text.find("WARNING: Recorder skipped event \"missing\" from Recorder: no \"v\""),
            std::string::npos);
  EXPECT_NE(text.find("WARNING: Recorder skipped event \"mistyped\" from Recorder: parameter "
                      "\"v\" has another kind"),
            std::string::npos);

  // A module without its own handler still has its inbox emptied.
  Silent& s = Silent::GetInstance();
  s.SendEvent(s.CreateEvent("Silent", "ignored"));
  s.ProcessEvents();
  EXPECT_TRUE(EventManager::GetInstance().GetEvents("Silent").empty());
}
