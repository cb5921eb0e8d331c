/*
 * Tests the path of an event from its parameters to the module that handles it. An Event gets
 * named values. An EventManager queues it under its target's name, sorts it into that target's
 * inbox on a fetch or an Update, and hands the inbox out. Delayed and persistent events follow a
 * clock that the tests set by hand. Modules fetch through the shared manager, so the module tests
 * clear what earlier tests left behind, while most manager tests build their own. An EventBatch
 * stands for many similar events and has to give the same results as posting them one by one.
 */
#include <gtest/gtest.h>

#include "event_manager.h"
#include "test_support.h"

namespace {
// Keeps the order of the deque, so the expected lists below read newest first, as GetEvents
// returns them.
std::vector<std::string> names(const std::deque<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.name);
  return out;
}
}  // namespace

// A parameter is fixed by its first SetParam. Reading it as another kind and reading an absent one
// fail with different exceptions.
TEST(Event, ParametersKeepFirstValueAndKind) {
  Event e("GameLogic", "Physics", "AddForce");
  e.SetParam("g", 10.0f);
  // The key is taken, so this call changes nothing and g stays 10.
  e.SetParam("g", 20.0f);
  EXPECT_EQ(e.GetParam<float>("g"), 10.0f);
  e.SetParam("on", true);
  EXPECT_TRUE(e.HasParam("on"));
  EXPECT_THROW(e.GetParam<float>("on"), std::bad_cast);
  // The message is checked as well as the type, which EXPECT_THROW cannot do. FAIL ends the test
  // if nothing is thrown.
  try {
    e.GetParam<std::string>("type");
    FAIL();
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "Unable to find key in unordered_map.");
  }
  Event copy = e;
  // Adding to the copy must not show in e, so the two may not share their parameters.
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
  // A fetch hands the events over and empties the inbox, so a second fetch finds nothing.
  EXPECT_TRUE(em.GetEvents("Physics").empty());
  // An unregistered target's events wait in its inbox until someone of that name asks.
  EXPECT_EQ(names(em.GetEvents("Nobody")), std::vector<std::string>{"Lost?"});
  EXPECT_TRUE(em.GetEvents("NeverSeen").empty());
}

// Both limits are inclusive: an event is due at exactly its deliverTime and gone at exactly its
// expireTime. The clock steps through 0.5, 1.0 and 2.0 to hit a moment before either and then each
// limit.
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
  // The delayed event needs 1.0 and the clock shows 0.5, so only the persistent one is handed out.
  EXPECT_EQ(names(em.GetEvents("Graphics")), std::vector<std::string>{"sticky"});
  EXPECT_TRUE(em.GetEvents("Physics").empty());  // persistent events go to their target only
  time.clock.now = 1.0;
  em.Update();
  // The persistent event is handed out a second time, since a fetch does not use it up. The
  // delayed one was posted earlier yet comes first, so it ranks by its delivery and not by its
  // posting.
  EXPECT_EQ(names(em.GetEvents("Graphics")), (std::vector<std::string>{"later", "sticky"}));
  time.clock.now = 2.0;
  em.Update();
  EXPECT_TRUE(em.GetEvents("Graphics").empty());
  // Zero here shows that the expired event was dropped from the manager and not merely held back
  // from the fetch.
  EXPECT_EQ(em.PendingCount(), 0u);
}

TEST(EventManager, DuplicateAndMissingClientReports) {
  CapturedLog log;
  EventManager em;
  em.RegisterClient("Graphics");
  em.SendEvent(Event("GameLogic", "Graphics", "renderMode"));
  em.GetEvents("Physics");  // distributes into the Graphics inbox
  // A second registration is reported but still carried out: it empties the inbox and enters the
  // name again.
  em.RegisterClient("Graphics");
  EXPECT_TRUE(em.GetEvents("Graphics").empty());
  EXPECT_EQ(em.ClientNames(), (std::vector<std::string>{"Graphics", "Graphics"}));
  // Asking for the events of Physics above did not register it, so this is reported as not found.
  em.UnregisterClient("Physics");
  // Takes away one of the two entries, so one Graphics remains.
  em.UnregisterClient("Graphics");
  EXPECT_EQ(em.ClientNames(), std::vector<std::string>{"Graphics"});
  // The expected text holds the place of each report in event_manager.cpp, so an edit there that
  // moves the reports means changing it here too.
  EXPECT_EQ(log.Text(),
            "ERROR: event_manager.cpp:77 RegisterClient: duplicate client found!\n\n"
            "ERROR: event_manager.cpp:93 UnregisterClient: client not found!\n\n");
}

namespace {
// Its handler insists on a float "v", which lets the tests provoke a missing or mistyped parameter
// just by how they build the event.
class Recorder : public virtual Module<Recorder> {
 public:
  Recorder() : Module<Recorder>("Recorder") {}
  void Init() override {}
  void Update() override {}
  void Shutdown() override {}
  void HandleEvent(Event* e) override {
    // GetParam throws before push_back runs, so a bad event leaves no entry. std::to_string writes
    // six decimals, hence "good=1.000000" for 1.0f.
    seen.push_back(e->name + "=" + std::to_string(e->GetParam<float>("v")));
  }
  // Names and values in the order they were handled. It lasts as long as the module, so each test
  // clears it first.
  std::vector<std::string> seen;
};

// Has no HandleEvent of its own, so its events go to whatever Module does by default.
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
  r.seen.clear();  // the module outlives the other tests that use it
  // Clearing the record is not enough: events still waiting for Recorder would be handled by the
  // ProcessEvents below.
  r.DiscardEvents();
  Event good = r.CreateEvent("Recorder", "good");
  good.SetParam("v", 1.0f);
  Event missing = r.CreateEvent("Recorder", "missing");
  Event mistyped = r.CreateEvent("Recorder", "mistyped");
  mistyped.SetParam("v", std::string("one"));
  // The good event is posted first and so handled last. It is recorded only if the two failures
  // before it did not end the loop.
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

TEST(Event, ParametersPastTheInPlaceOnesAndLongSenders) {
  // Six parameters: two beyond those kept in place, so erasing moves one back across.
  Event e(std::string(40, 's'), "Graphics", "DebugDraw");
  for (int i = 0; i < 6; ++i) e.SetParam("p" + std::to_string(i), float(i));
  // p5 already holds 5, so the 50 is dropped; the loop below expects 5.
  e.SetParam("p5", 50.0f);
  e.params.erase("p1");
  // Erasing a key that is not there does nothing, so the size is 5 after both calls: six less p1.
  e.params.erase("missing");
  EXPECT_EQ(e.params.size(), 5u);
  EXPECT_FALSE(e.HasParam("p1"));
  for (int i : {0, 2, 3, 4, 5}) EXPECT_EQ(e.GetParam<float>("p" + std::to_string(i)), float(i));
  // An erased key can be set anew and then counts as the newest, which is why p1 ends the order
  // below.
  e.SetParam("p1", Vector(1, 1, 1, 1));
  EXPECT_EQ(e.GetParam<Vector>("p1").y, 1.0f);
  std::string order;
  for (const auto& [key, value] : e.params) order += key;
  EXPECT_EQ(order, "p0p2p3p4p5p1");

  Event copy = e;
  Event moved = std::move(copy);
  // The erase must stay within the moved-to event: e, from which the copy was made, still has its
  // p0.
  moved.params.erase("p0");
  EXPECT_EQ(moved.sender, std::string(40, 's'));
  EXPECT_EQ(e.GetParam<float>("p0"), 0.0f);
  EXPECT_EQ(moved.params.size(), 5u);
  // Lengths 0, 7, 16 and 23, on both sides of the fifteen characters that fit in place.
  for (const char* name : {"", "Physics", "CollisionManager", "twenty-three characters"}) {
    Event a(name, "t", "n");
    const Event b = a;
    Event c = std::move(a);
    EXPECT_EQ(b.sender, name);
    EXPECT_EQ(c.sender, std::string(name));
  }
}

TEST(EventManager, BatchesAndMixedQueuesKeepTheOrderOfPosting) {
  ManualTime time;
  time.clock.now = 0;
  EventManager em;
  std::vector<Event> batch;
  for (const char* n : {"A", "B"}) batch.emplace_back("CollisionManager", "Graphics", n);
  em.SendEvents(batch);  // into the empty queue
  // SendEvents takes the events out of the vector, so the same one can be filled again below.
  EXPECT_TRUE(batch.empty());
  Event sticky("GameLogic", "Graphics", "sticky");
  sticky.persistent = true;
  sticky.expireTime = 5;
  em.SendEvent(sticky);
  for (const char* n : {"C", "toPhysics", "D"})
    batch.emplace_back("CollisionManager", n[0] == 't' ? "Physics" : "Graphics", n);
  em.SendEvents(batch);  // behind what is queued
  std::vector<Event> taken;
  // TakeEvents gives the oldest first, the reverse of GetEvents.
  em.TakeEvents("Graphics", taken);
  std::vector<std::string> oldestFirst;
  for (const Event& e : taken) oldestFirst.push_back(e.name);
  EXPECT_EQ(oldestFirst, (std::vector<std::string>{"A", "B", "sticky", "C", "D"}));
  // Fetching for Graphics set this event aside in the Physics inbox and did not lose it.
  EXPECT_EQ(names(em.GetEvents("Physics")), std::vector<std::string>{"toPhysics"});

  // One target's plain events, with its inbox already holding older ones.
  em.SendEvent(Event("GameLogic", "Physics", "old"));
  em.GetEvents("Graphics");  // distributes "old" and hands out "sticky" again
  em.SendEvent(Event("GameLogic", "Physics", "new"));
  EXPECT_EQ(names(em.GetEvents("Physics")), (std::vector<std::string>{"new", "old"}));
  time.clock.now = 5;
  // No Update was called since the clock moved, so the fetch itself has to notice that the event
  // expired.
  EXPECT_TRUE(em.GetEvents("Graphics").empty());
  EXPECT_EQ(em.PendingCount(), 0u);
}

TEST(ModuleEvents, HandlersSeeTheNewestFirstOnEveryFetch) {
  Recorder& r = Recorder::GetInstance();
  r.seen.clear();
  for (int round = 0; round < 2; ++round) {
    for (float v : {1.0f, 2.0f, 3.0f}) {
      Event e = r.CreateEvent("Recorder", "e");
      // The first round sends 1, 2, 3 and the second 4, 5, 6, so an event left over or handled out
      // of turn would show in the record.
      e.SetParam("v", v + 3 * round);
      r.SendEvent(std::move(e));
    }
    r.ProcessEvents();
  }
  EXPECT_EQ(r.seen, (std::vector<std::string>{"e=3.000000", "e=2.000000", "e=1.000000",
                                              "e=6.000000", "e=5.000000", "e=4.000000"}));
}

TEST(Event, LongNamesAndTextsLiveOnTheHeapAndCopyApart) {
  // Fifteen characters fit in place, sixteen and more do not; names share long prefixes so
  // that a comparison of the first words alone would mix them up.
  const std::string key15(15, 'k'), key16(16, 'k'), key30 = std::string(29, 'k') + "1";
  const std::string text15(15, 't'), text40(40, 't');
  Event e(std::string(30, 's'), std::string(24, 'g'), "DebugDraw");
  e.SetParam(key15, text15);
  e.SetParam(key16, text40);
  e.SetParam(key30, 1.0f);
  // Differs from key30 in the thirtieth character alone, yet must become a parameter of its own.
  e.SetParam(std::string(29, 'k') + "2", Vector(1, 2, 3, 4));
  e.SetParam(key16, std::string("second"));  // the first value stays
  EXPECT_EQ(e.GetParam<std::string>(key15), text15);
  EXPECT_EQ(e.GetParam<std::string>(key16), text40);
  EXPECT_EQ(e.GetParam<float>(key30), 1.0f);
  EXPECT_FALSE(e.HasParam(std::string(29, 'k') + "3"));
  EXPECT_FALSE(e.HasParam(std::string(16, 'x')));
  EXPECT_THROW(e.GetParam<float>(key16), ParamKindMismatch);
  EXPECT_THROW(e.GetParam<std::string>(key30), ParamKindMismatch);

  Event copy = e;
  Event assigned("a", "b", "c");
  assigned.SetParam(std::string(20, 'z'), std::string(20, 'z'));
  assigned = copy;  // what the assigned event held is let go
  // Changing and then replacing the source shows that the copies own their long texts; the loop
  // below reads them afterwards.
  e.params.erase(key16);
  e = Event("x", "y", "z");
  EXPECT_EQ(copy.sender, std::string(30, 's'));
  EXPECT_EQ(assigned.target, std::string(24, 'g'));
  EXPECT_FALSE(assigned.HasParam(std::string(20, 'z')));
  for (const Event* kept : {&copy, &assigned}) {
    std::vector<std::string> keys, texts;
    for (const auto& [key, value] : kept->params) {
      keys.emplace_back(key);
      if (const std::string* text = std::get_if<std::string>(&value)) texts.push_back(*text);
    }
    EXPECT_EQ(keys.size(), 4u);
    // Parameters are listed in the order they were first set, so the refused second value for
    // key16 did not move it.
    EXPECT_EQ(keys[1], key16);
    EXPECT_EQ(texts, (std::vector<std::string>{text15, text40}));
  }
  Event moved = std::move(copy);
  moved.params.erase(key15);
  EXPECT_EQ(moved.GetParam<std::string>(key16), text40);
  EXPECT_EQ(moved.params.size(), 3u);
}

TEST(Event, NamesCompareByTheirWholeText) {
  // Lengths 0 to 25 around the in-place limit, texts with a zero byte, and a longer text
  // against its own prefix.
  for (size_t n = 0; n <= 25; ++n) {
    const std::string text(n, 'a');
    const ShortText packed(text);
    EXPECT_EQ(packed, text);
    EXPECT_EQ(packed.view(), text);
    EXPECT_EQ(packed, ShortText(packed));
    // One character longer: at n = 15 this compares a text kept in place with one that is not.
    EXPECT_FALSE(packed == text + "a");
    EXPECT_FALSE(ShortText(text + "a") == packed);
    // substr(1) throws on an empty string, so length 0 is left out. For the others the text has
    // the same length and differs in its last character, such as "aaa" against "aab".
    if (n) {
      EXPECT_FALSE(packed == text.substr(1) + "b");
    }
  }
  // The length counts too: a comparison that stopped at the zero byte would call these equal.
  EXPECT_FALSE(ShortText("ab") == std::string("ab\0", 3));
  EXPECT_EQ(ShortText(std::string("a\0b", 3)).length(), 3u);
  EXPECT_TRUE(ShortText("Graphics") < ShortText("Physics"));
  EXPECT_EQ(std::string("to ") + ShortText("Graphics") + "!", "to Graphics!");
}

namespace {
// Names with their "v" parameter, for events that carry one.
std::vector<std::string> tagged(const std::deque<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events)
    out.push_back(e.name.str() +
                  (e.HasParam("v") ? std::to_string(int(e.GetParam<Vector>("v").x)) : ""));
  return out;
}
}  // namespace

TEST(EventBatch, EventsAreMadeAsCopiesOfThePreparedOneWithTheirOwnValuesAdded) {
  Event prepared("CollisionManager", "Graphics", "DebugDraw");
  prepared.SetParam("type", "line");
  prepared.SetParam("pointB", Vector(9, 9, 9, 9));
  EventBatch batch;
  const std::string longName(20, 'n');
  // "pointB" is the prepared event's already and "pointA" comes twice: the first value stays.
  batch.Start(prepared, {"pointA", "pointB", longName, "pointA"});
  // Values match the keys given to Start by position, one per key, even for a key that is repeated
  // or already set.
  batch.Add({Vector(1, 0, 0, 0), Vector(2, 0, 0, 0), Vector(3, 0, 0, 0), Vector(4, 0, 0, 0)});
  batch.Add({Vector(5, 0, 0, 0), Vector(6, 0, 0, 0), Vector(7, 0, 0, 0), Vector(8, 0, 0, 0)});
  ASSERT_EQ(batch.size(), 2u);
  // Used for both rows, so MakeEvent must leave nothing of the first event in the second.
  Event made;
  for (size_t i = 0; i < 2; ++i) {
    batch.MakeEvent(i, made);
    // The yardstick is the same event built with one SetParam per value. For row 1 the values are
    // 5 to 8: pointA becomes 5, the later 8 is refused, and pointB keeps the prepared 9.
    Event plain = prepared;
    for (const auto& [key, value] : {std::pair<std::string, float>{"pointA", 1 + 4 * i},
                                     {"pointB", 2 + 4 * i},
                                     {longName, 3 + 4 * i},
                                     {"pointA", 4 + 4 * i}})
      plain.SetParam(key, Vector(value, 0, 0, 0));
    EXPECT_EQ(made.sender, plain.sender);
    EXPECT_EQ(made.target, plain.target);
    EXPECT_EQ(made.name, plain.name);
    std::vector<std::string> madeKeys, plainKeys;
    for (const auto& [key, value] : made.params) madeKeys.emplace_back(key);
    for (const auto& [key, value] : plain.params) plainKeys.emplace_back(key);
    EXPECT_EQ(madeKeys, plainKeys);
    for (const std::string& key : plainKeys) {
      // This one holds text, so reading it as a Vector would throw.
      if (key == "type") continue;
      EXPECT_EQ(made.GetParam<Vector>(key), plain.GetParam<Vector>(key)) << key;
    }
  }
}

TEST(EventBatch, BatchesArriveInPostingOrderAmongOtherEvents) {
  ManualTime time;
  time.clock.now = 0;
  EventManager em;
  const auto batchOf = [](const char* name, std::initializer_list<float> xs) {
    EventBatch batch;
    batch.Start(Event("CollisionManager", "Graphics", name), {"v"});
    for (float x : xs) batch.Add({Vector(x, 0, 0, 0)});
    return batch;
  };
  em.SendEvent(Event("GameLogic", "Graphics", "A"));
  EventBatch b = batchOf("B", {1, 2});
  em.SendEvents(b);
  EXPECT_TRUE(b.empty());
  em.SendEvent(Event("GameLogic", "Physics", "C"));
  em.SendEvent(Event("GameLogic", "Graphics", "D"));
  EventBatch e = batchOf("E", {3});
  em.SendEvents(e);
  // Each event of a batch counts by itself: A, B1, B2, C, D and E3 make six.
  EXPECT_EQ(em.PendingCount(), 6u);
  EXPECT_EQ(tagged(em.GetEvents("Graphics")),
            (std::vector<std::string>{"E3", "D", "B2", "B1", "A"}));
  EXPECT_EQ(names(em.GetEvents("Physics")), std::vector<std::string>{"C"});

  // Into an inbox that already holds events, with batches on both sides of a plain event.
  em.SendEvent(Event("GameLogic", "Graphics", "X"));
  em.GetEvents("Physics");  // distributes X
  b = batchOf("B", {4, 5});
  em.SendEvents(b);
  em.SendEvent(Event("GameLogic", "Graphics", "Y"));
  e = batchOf("E", {6});
  em.SendEvents(e);
  std::vector<Event> oldestFirst;
  em.TakeEvents("Graphics", oldestFirst);
  // Turned round to newest first, so the expected list reads like those from GetEvents.
  std::deque<Event> taken(oldestFirst.rbegin(), oldestFirst.rend());
  EXPECT_EQ(tagged(taken), (std::vector<std::string>{"E6", "Y", "B5", "B4", "X"}));

  // A batch of timed events goes as its events: held until due, or handed out until expired.
  Event sticky("CollisionManager", "Graphics", "sticky");
  sticky.persistent = true;
  sticky.expireTime = 1;
  EventBatch stickies;
  stickies.Start(sticky, {"v"});
  stickies.Add({Vector(9, 0, 0, 0)});
  em.SendEvents(stickies);
  Event delayed("CollisionManager", "Graphics", "later");
  delayed.delayed = true;
  delayed.deliverTime = 0.5;
  EventBatch later;
  later.Start(delayed, {"v"});
  later.Add({Vector(7, 0, 0, 0)});
  em.SendEvents(later);
  // Although posted in a batch, "later" is held back until 0.5, while "sticky" is handed out at
  // once and again on the next fetch.
  EXPECT_EQ(tagged(em.GetEvents("Graphics")), std::vector<std::string>{"sticky9"});
  time.clock.now = 0.5;
  em.Update();
  EXPECT_EQ(tagged(em.GetEvents("Graphics")), (std::vector<std::string>{"later7", "sticky9"}));
  time.clock.now = 1;
  EXPECT_TRUE(em.GetEvents("Graphics").empty());

  // Registering again empties an inbox, batches too.
  b = batchOf("B", {1});
  em.SendEvents(b);
  em.GetEvents("Physics");
  em.RegisterClient("Physics");  // not a duplicate: Physics never registered here
  em.RegisterClient("Graphics");
  EXPECT_EQ(em.PendingCount(), 0u);
}

TEST(EventBatch, ModulesHandleBatchEventsNewestFirstLikeAnyOther) {
  CapturedLog log;
  Recorder& r = Recorder::GetInstance();
  r.seen.clear();
  EventBatch batch;
  for (int round = 0; round < 2; ++round) {
    Event one = r.CreateEvent("Recorder", "one");
    one.SetParam("v", 1.0f);
    r.SendEvent(one);
    // The batch was emptied by the SendEvents of the round before, and Start sets it up afresh.
    batch.Start(r.CreateEvent("Recorder", "batch"), {"w"});
    batch.Add({Vector()});
    batch.Add({Vector()});
    r.SendEvents(batch);  // "v" is missing: each is reported and skipped, the rest go on
    Event two = r.CreateEvent("Recorder", "two");
    two.SetParam("v", 2.0f);
    r.SendEvent(two);
    r.ProcessEvents();
  }
  EXPECT_EQ(r.seen, (std::vector<std::string>{"two=2.000000", "one=1.000000", "two=2.000000",
                                              "one=1.000000"}));
  const std::string text = log.Text();
  size_t skipped = 0;
  // Counts the reports by searching on from just past the start of the last match. Two batch
  // events in each of two rounds make four.
  for (size_t at = text.find("skipped event \"batch\""); at != std::string::npos;
       at = text.find("skipped event \"batch\"", at + 1))
    ++skipped;
  EXPECT_EQ(skipped, 4u) << text;
}
