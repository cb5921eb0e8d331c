// The CollisionManager module: switches, the per-frame broad and narrow phases, the pick pass,
// publication of both lists, and the shape generation entry points.
#include "collision_manager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "collision_shapes.h"
#include "engine_assert.h"
#include "engine_report.h"
#include "game_object.h"
#include "job_pool.h"
#include "model_comp.h"
#include "object_manager.h"
#include "phased_loop.h"
#include "system.h"

namespace {
// The squared length below which a pick ray has no direction.
constexpr float kNoDirection = 1e-12f;

// What the physics step takes a contact to be: a unit normal and a finite depth, never negative.
bool contactsSound(const std::vector<Contact>& contacts) {
  for (const Contact& c : contacts)
    if (!(std::fabs(Dot(c.normal, c.normal) - 1) < 1e-3f) || !std::isfinite(c.depth) || c.depth < 0)
      return false;
  return true;
}
}  // namespace

CollisionManager::CollisionManager() : Module<CollisionManager>("CollisionManager") {}

void CollisionManager::Init() {
  RegisterAsClient();
  pickOn = false;
  collisionOn = true;
  doMultipleContacts = false;
  trueSpheres = false;
  cellGrid = false;
  reducedHulls = false;
}

void CollisionManager::Shutdown() { UnregisterAsClient(); }

void CollisionManager::Reset() {
  DiscardEvents();
  pickOn = false;
  collisionOn = true;
  doMultipleContacts = false;
  trueSpheres = false;
  cellGrid = false;
  reducedHulls = false;
  drawContacts = true;
  workContacts.clear();
  workPicks.clear();
  // The caches hold names and shapes of the old scene.
  broad = BroadPhase();
  narrow = NarrowPhase();
  sharedHulls.clear();
  entryIds.clear();
  entryOrders.clear();
  idOfSerial.clear();
  orderOfSerial.clear();
  namesAtSerials = 0;
  pairStarts.clear();
  pairTests = 0;
  std::lock_guard<std::mutex> hold(publication);
  publishedContacts.clear();
  publishedPicks.clear();
  pickRay = PickRay();
  // Ray numbers keep counting, so that no drag takes the cleared picks for those of its ray.
  publishedPickSerial = workPickSerial = 0;
  publishedStats = CollisionStats();
  frame = publishedFrame = snapshotFrame = 0;
  // The frames count from the rebuilt scene's first.
  updates = 0;
  stages.BeginFrame(0);
  stageHistory.Clear();
}

void CollisionManager::HandleEvent(Event* event) {
  if (event->name != "Set") return;
  if (event->HasParam("pickOn")) pickOn = event->GetParam<bool>("pickOn");
  if (event->HasParam("collisionOn")) collisionOn = event->GetParam<bool>("collisionOn");
  if (event->HasParam("doMultipleContacts")) {
    doMultipleContacts = event->GetParam<bool>("doMultipleContacts");
  }
  if (event->HasParam("drawContacts")) drawContacts = event->GetParam<bool>("drawContacts");
  if (event->HasParam("trueSpheres")) trueSpheres = event->GetParam<bool>("trueSpheres");
  if (event->HasParam("cellGrid")) cellGrid = event->GetParam<bool>("cellGrid");
  if (event->HasParam("reducedHulls")) reducedHulls = event->GetParam<bool>("reducedHulls");
}

void CollisionManager::Update() {
  stages.BeginFrame(updates++);
  stages.Begin(Stage::kCapture);
  ProcessEvents();
  ObjectManager& scene = ObjectManager::GetInstance();

  if (collisionOn) broad.capture(scene);
  {
    std::lock_guard<std::mutex> hold(publication);
    snapshotFrame = frame;
  }
  snapshotForFrame.notify_all();
  if (collisionOn) {
    stages.Begin(Stage::kBroad);
    findContacts();
  }
  stages.Begin(Stage::kPush);

  // The physics step waits for the contacts: they are handed over before the debug lines are
  // posted and the pick pass runs. Swapping hands the fresh list over without copying it; a
  // list that was not rebuilt this time is already the published one.
  ENGINE_ASSERT(!collisionOn || contactsSound(workContacts),
                "a contact's normal not unit, or its depth negative or not finite");
  {
    std::lock_guard<std::mutex> hold(publication);
    if (collisionOn) std::swap(publishedContacts, workContacts);
    publishedFrame = frame;
    publishedStats = {pickOn,       collisionOn, doMultipleContacts,
                      drawContacts, pairTests,   publishedContacts.size()};
    if (collisionOn)
      narrow.countFrame(&testers, publishedStats.touchingPairs, publishedStats.reusedPairs);
  }
  publishedForFrame.notify_all();
  if (collisionOn) {
    // The cache's changes and the debug lines share nothing: for a long list the two side by
    // side (for a short one waking a thread costs more than the lines).
    const auto task = [this](size_t begin, size_t end, unsigned) {
      for (size_t t = begin; t < end; ++t) {
        if (t == 0)
          writeCacheChanges();
        else
          postContactLines();
      }
    };
    if (publishedContacts.size() >= kLinesBesideFrom)
      JobPool::Shared().ParallelFor(2, 1, task);
    else
      task(0, 2, 0);
  }

  if (pickOn) {
    stages.Begin(Stage::kPick);
    pickPass(scene);
    std::lock_guard<std::mutex> hold(publication);
    std::swap(publishedPicks, workPicks);
    publishedPickSerial = workPickSerial;
  }
  stages.End();
}

CollisionStats CollisionManager::getStats() {
  std::lock_guard<std::mutex> hold(publication);
  return publishedStats;
}

void CollisionManager::pickPass(ObjectManager& scene) {
  workPicks.clear();
  PickRay ray;
  {
    std::lock_guard<std::mutex> hold(publication);
    ray = pickRay;
    workPickSerial = pickRaySerial;
  }
  // A ray without a direction (none handed over yet, as in a run without a window) hits
  // nothing: the scene is not walked for it.
  if (Dot(ray.direction, ray.direction) <= kNoDirection) return;
  std::lock_guard<std::mutex> hold(scene.lock);
  for (const auto& [name, obj] : scene.objects) pickTest(obj, ray);
}

void CollisionManager::UpdatePicks() {
  if (!pickOn) return;
  pickPass(ObjectManager::GetInstance());
  std::lock_guard<std::mutex> hold(publication);
  std::swap(publishedPicks, workPicks);
  publishedPickSerial = workPickSerial;
}

std::vector<Contact> CollisionManager::getContacts() {
  std::lock_guard<std::mutex> hold(publication);
  return publishedContacts;
}

const std::vector<Contact>& CollisionManager::contactsOfThisFrame() {
  std::unique_lock<std::mutex> hold(publication);
  publishedForFrame.wait(hold, [this] { return publishedFrame == frame; });
  return publishedContacts;
}

void CollisionManager::waitForSnapshot() {
  std::unique_lock<std::mutex> hold(publication);
  snapshotForFrame.wait(hold, [this] { return snapshotFrame == frame; });
}

void CollisionManager::Rendezvous() {
  std::lock_guard<std::mutex> hold(publication);
  ++frame;
}

std::vector<PickHit> CollisionManager::getPicks() {
  std::lock_guard<std::mutex> hold(publication);
  return publishedPicks;
}

std::vector<PickHit> CollisionManager::getPicks(uint64_t& raySerial) {
  std::lock_guard<std::mutex> hold(publication);
  raySerial = publishedPickSerial;
  return publishedPicks;
}

uint64_t CollisionManager::setPickRay(const PickRay& ray) {
  std::lock_guard<std::mutex> hold(publication);
  pickRay = ray;
  return ++pickRaySerial;
}

void CollisionManager::findContacts() {
  // Five phases in one loop of the pool: the broad phase's boxes fitted, its grid searched cell
  // by cell (when most boxes moved), the sweep's chunks of entries (each also looking up its
  // entries' names), the pair tests' chunks of pairs, the chunks' contacts moved into the
  // frame's list. Between them, on one thread: the grid brought up to date and the entries
  // sorted; the grid's pairs laid out; the pairs counted (and names met for the first time
  // given ids); the places of each chunk's contacts found. The changed cache entries are
  // written, and the debug lines made, after the contacts are handed over.
  broad.setCellGrid(cellGrid);
  const size_t entries = broad.entries().size();
  entryIds.resize(entries);
  entryOrders.resize(entries);
  serialsCurrent = narrow.nameCount() == namesAtSerials;
  const auto beginNames = [&](size_t chunks) {
    sweepChunks = chunks;
    namesMissing.assign(sweepChunks, 0);
  };
  auto item = [&](size_t phase, size_t i, unsigned slot) {
    if (phase == 0) {
      broad.fitChunk(i);
    } else if (phase == 1) {
      broad.searchChunk(i);
    } else if (phase == 2) {
      broad.sweepChunk(i);
      lookUpNames(i);
    } else if (phase == 3) {
      testPairChunk(i, slot);
    } else {
      moveContacts(i);
    }
  };
  std::array<size_t, 5> counts = {0, 0, 0, 0, 0};
  // A small scene's broad phase is shorter than waking the pool's threads and handing them its
  // lists: it runs here, and the threads are woken for the pair tests.
  const bool broadHere = entries < kSweepHereBelow;
  if (broadHere) {
    beginNames(broad.beginSweep(cullHeight));
    for (size_t chunk = 0; chunk < sweepChunks; ++chunk) item(2, chunk, 0);
    counts[3] = listPairs();
    stages.Begin(Stage::kNarrow);
  } else {
    counts[0] = broad.beginFit(cullHeight);
  }
  auto after = [&](size_t phase) {
    if (phase == 0) {
      if (!broadHere) counts[1] = broad.endFit();
    } else if (phase == 1) {
      if (!broadHere) {
        beginNames(broad.endSearch());
        counts[2] = sweepChunks;
      }
    } else if (phase == 2) {
      if (broadHere) return;
      counts[3] = listPairs();
      stages.Begin(Stage::kNarrow);
    } else if (phase == 3) {
      counts[4] = placeContacts();
    }
  };
  // A frame's pairs are much like the last frame's: a scene whose pairs fill few chunks wakes
  // no more threads than it can use.
  const size_t lastChunks = (pairTests + kPairGrain - 1) / kPairGrain;
  const size_t entryChunks = (entries + BroadPhase::kSweepGrain - 1) / BroadPhase::kSweepGrain;
  RunPhases(JobPool::Shared(), counts, item, after, std::max({entryChunks, lastChunks, size_t{1}}));
}

NarrowPhase::Side CollisionManager::side(uint32_t entry) const {
  const BroadPhase::Entry& e = broad.entries()[entry];
  return {e.object->name, entryIds[entry], entryOrders[entry], *e.shape, e.pose};
}

// The names of one sweep chunk's entries, looked up without changing the ids: a scene's names
// are mostly the same from frame to frame, and new ones are given ids after the sweep.
void CollisionManager::lookUpNames(size_t chunk) {
  const auto& entries = broad.entries();
  const size_t begin = chunk * BroadPhase::kSweepGrain;
  const size_t end = std::min(entries.size(), begin + BroadPhase::kSweepGrain);
  for (size_t i = begin; i < end; ++i) {
    const uint32_t serial = entries[i].serial;
    if (serialsCurrent && serial < idOfSerial.size() && idOfSerial[serial] != kNoId) {
      entryIds[i] = idOfSerial[serial];
      entryOrders[i] = orderOfSerial[serial];
      continue;
    }
    if (!narrow.knownName(entries[i].object->name, entryIds[i], entryOrders[i])) {
      namesMissing[chunk] = 1;
      return;
    }
  }
}

size_t CollisionManager::listPairs() {
  // Names and shapes never change once an object is in the scene and the poses come from
  // the snapshot, so the pair tests need not hold the scene lock.
  const auto& entries = broad.entries();
  if (std::find(namesMissing.begin(), namesMissing.end(), 1) != namesMissing.end()) {
    for (size_t i = 0; i < entries.size(); ++i)
      entryIds[i] = narrow.nameId(entries[i].object->name);
    for (size_t i = 0; i < entries.size(); ++i) entryOrders[i] = narrow.nameOrder(entryIds[i]);
  }
  // The places of every id move with a new name: what the table held before is dropped.
  if (narrow.nameCount() != namesAtSerials || !serialsCurrent)
    std::fill(idOfSerial.begin(), idOfSerial.end(), kNoId);
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t serial = entries[i].serial;
    if (serial == GameObject::kNoSerial) continue;
    if (serial >= idOfSerial.size()) {
      idOfSerial.resize(size_t{serial} + 1, kNoId);
      orderOfSerial.resize(size_t{serial} + 1, 0);
    }
    idOfSerial[serial] = entryIds[i];
    orderOfSerial[serial] = entryOrders[i];
  }
  namesAtSerials = narrow.nameCount();
  // The pairs stay in the sweep's lists: pair k is found through the count of those before.
  pairStarts.resize(sweepChunks + 1);
  pairStarts[0] = 0;
  for (size_t c = 0; c < sweepChunks; ++c)
    pairStarts[c + 1] = pairStarts[c] + broad.chunkPairs(c).size();
  pairTests = pairStarts[sweepChunks];
  const JobPool& pool = JobPool::Shared();
  if (testers.size() < pool.Slots()) testers.resize(pool.Slots());
  pairChunks = (pairTests + kPairGrain - 1) / kPairGrain;
  if (chunkOutputs.size() < pairChunks) chunkOutputs.resize(pairChunks);
  return pairChunks;
}

// The chunks only read the cache: each test works on a copy of its pair's entry, and the
// entries that changed are written after the chunks (making an entry may move the others, and
// writes among the lookups of other threads would bounce the cache lines between cores).
void CollisionManager::testPairChunk(size_t chunk, unsigned slot) {
  ChunkOutput& out = chunkOutputs[chunk];
  out.contacts.clear();
  out.changedEntries.clear();
  const size_t begin = chunk * kPairGrain, end = std::min(pairTests, begin + kPairGrain);
  // The sweep chunk holding pair `begin`, skipping chunks without pairs.
  size_t list = static_cast<size_t>(std::upper_bound(pairStarts.begin(), pairStarts.end(), begin) -
                                    pairStarts.begin() - 1);
  if (stableTests()) {
    testStableChunk(begin, end, list, slot, out);
    return;
  }
  // The chunk's cache entries are looked up before any test: lookups far apart in the table
  // then wait for memory side by side instead of one after each test.
  std::array<BroadPhase::Pair, kPairGrain> pairs;
  std::array<NarrowPhase::AxisSlot, kPairGrain> cached;
  for (size_t k = begin; k < end; ++k) {
    while (k >= pairStarts[list + 1]) ++list;
    const BroadPhase::Pair pair = pairs[k - begin] = broad.chunkPairs(list)[k - pairStarts[list]];
    const NarrowPhase::AxisSlot* entry = narrow.findAxisSlot(side(pair.a), side(pair.b));
    cached[k - begin] = entry ? *entry : NarrowPhase::AxisSlot();
  }
  testers[slot].setTrueSpheres(trueSpheres);
  testers[slot].setReducedHulls(reducedHulls);
  testers[slot].readPairsOf(&narrow);
  const auto& entries = broad.entries();
  for (size_t i = 0; i < end - begin; ++i) {
    const BroadPhase::Pair pair = pairs[i];
    // Two bodies the physics step holds still (asleep, or never moved) cannot come to touch:
    // it keeps the contacts they fell asleep with.
    if (entries[pair.a].shape->resting && entries[pair.b].shape->resting) continue;
    NarrowPhase::AxisSlot& entry = cached[i];
    const NarrowPhase::AxisSlot before = entry;
    const size_t first = out.contacts.size();
    testers[slot].testWithSlot(side(pair.a), side(pair.b), doMultipleContacts, out.contacts, entry);
    const uint32_t serialA = broad.entries()[pair.a].serial;
    const uint32_t serialB = broad.entries()[pair.b].serial;
    for (size_t k = first; k < out.contacts.size(); ++k) {
      out.contacts[k].serialA = serialA;
      out.contacts[k].serialB = serialB;
    }
    if (entry.known != before.known || entry.axis != before.axis)
      out.changedEntries.emplace_back(pair, entry);
  }
}

// Most touching pairs of the stable tests take last frame's contacts from the pair cache: they
// are looked up first, and only the others look up their axis and are tested. Their contacts
// are made only as they are written into the list.
void CollisionManager::testStableChunk(size_t begin, size_t end, size_t list, unsigned slot,
                                       ChunkOutput& out) {
  out.touching.clear();
  out.fresh.clear();
  out.contactCount = 0;
  NarrowPhase& tester = testers[slot];
  tester.setTrueSpheres(trueSpheres);
  tester.setReducedHulls(reducedHulls);
  tester.readPairsOf(&narrow);
  const auto& entries = broad.entries();
  // The cache lookups of the chunk's pairs are asked for first: lookups far apart in the
  // tables then wait for memory side by side instead of one after each test.
  std::array<BroadPhase::Pair, kPairGrain> pairs;
  for (size_t k = begin; k < end; ++k) {
    while (k >= pairStarts[list + 1]) ++list;
    const BroadPhase::Pair pair = pairs[k - begin] = broad.chunkPairs(list)[k - pairStarts[list]];
    narrow.prefetchPair(side(pair.a), side(pair.b));
    for (const uint32_t e : {pair.a, pair.b}) {
      __builtin_prefetch(&entries[e].shape->features);
      __builtin_prefetch(&entries[e].shape->resting);
    }
  }
  std::array<std::pair<BroadPhase::Pair, uint32_t>, kPairGrain> untested;
  size_t misses = 0;
  for (size_t k = begin; k < end; ++k) {
    const BroadPhase::Pair pair = pairs[k - begin];
    // Two bodies the physics step holds still (asleep, or never moved) cannot come to touch:
    // it keeps the contacts they fell asleep with.
    if (entries[pair.a].shape->resting && entries[pair.b].shape->resting) continue;
    const auto place = static_cast<uint32_t>(k - begin);
    if (const narrow::CachedPair* held =
            tester.reusable(side(pair.a), side(pair.b), doMultipleContacts)) {
      out.touching.push_back({pair, held, held->count, place});
      out.contactCount += held->count;
    } else {
      untested[misses++] = {pair, place};
    }
  }
  if (misses == 0) return;
  // The reused pairs came first, the tested ones after them: the list must keep the pairs'
  // order, so the two are merged back.
  const size_t reusedPairs = out.touching.size();
  std::array<NarrowPhase::AxisSlot, kPairGrain> cached;
  for (size_t i = 0; i < misses; ++i) {
    const BroadPhase::Pair pair = untested[i].first;
    const NarrowPhase::AxisSlot* found = narrow.findAxisSlot(side(pair.a), side(pair.b));
    cached[i] = found ? *found : NarrowPhase::AxisSlot();
  }
  for (size_t i = 0; i < misses; ++i) {
    const auto [pair, place] = untested[i];
    NarrowPhase::AxisSlot& entry = cached[i];
    const NarrowPhase::AxisSlot before = entry;
    const size_t count =
        tester.testFresh(side(pair.a), side(pair.b), doMultipleContacts, out.fresh, entry);
    if (count > 0) {
      out.touching.push_back({pair, nullptr, static_cast<uint32_t>(count), place});
      out.contactCount += count;
    }
    if (entry.known != before.known || entry.axis != before.axis)
      out.changedEntries.emplace_back(pair, entry);
  }
  const auto byPair = [](const ChunkOutput::Touching& x, const ChunkOutput::Touching& y) {
    return x.place < y.place;
  };
  if (reusedPairs > 0 && reusedPairs < out.touching.size())
    std::inplace_merge(out.touching.begin(),
                       out.touching.begin() + static_cast<std::ptrdiff_t>(reusedPairs),
                       out.touching.end(), byPair);
}

namespace {
// Most places of the list hold the same pair's contact as two updates ago. An object keeps its
// name, and no two objects of a run share a serial, so a place that holds the object's serial
// holds its name.
void setObject(std::string& name, uint32_t& serial, const GameObject& object,
               uint32_t objectSerial) {
  if (serial != objectSerial || objectSerial == GameObject::kNoSerial) name = object.name;
  serial = objectSerial;
}
}  // namespace

void CollisionManager::writeStableChunk(const ChunkOutput& out, Contact* to) {
  const auto& entries = broad.entries();
  const narrow::PairContact* fresh = out.fresh.data();
  for (const ChunkOutput::Touching& t : out.touching) {
    const BroadPhase::Entry& a = entries[t.pair.a];
    const BroadPhase::Entry& b = entries[t.pair.b];
    if (t.held) {
      narrow::carryContacts(*t.held, a.pose, b.pose, to);
    } else {
      for (uint32_t i = 0; i < t.count; ++i) fresh[i].writeTo(to[i]);
      fresh += t.count;
    }
    for (uint32_t i = 0; i < t.count; ++i) {
      setObject(to[i].nameA, to[i].serialA, *a.object, a.serial);
      setObject(to[i].nameB, to[i].serialB, *b.object, b.serial);
    }
    to += t.count;
  }
}

// Only the next update's pair tests read the cache: its changes are written after the
// contacts are handed over, in the order one thread testing the pairs in turn would make them.
void CollisionManager::writeCacheChanges() {
  for (size_t c = 0; c < pairChunks; ++c) {
    for (const auto& [pair, entry] : chunkOutputs[c].changedEntries)
      narrow.axisSlot(side(pair.a), side(pair.b)) = entry;
  }
  // The pairs that touched this frame, for the next frame's pair cache.
  narrow.endFrame(&testers);
}

size_t CollisionManager::placeContacts() {
  chunkStarts.resize(pairChunks + 1);
  chunkStarts[0] = 0;
  for (size_t c = 0; c < pairChunks; ++c)
    chunkStarts[c + 1] = chunkStarts[c] + (stableTests() ? chunkOutputs[c].contactCount
                                                         : chunkOutputs[c].contacts.size());
  // The list keeps the contacts of two frames ago: most places are assigned, not made anew.
  workContacts.resize(chunkStarts[pairChunks]);
  return (pairChunks + kMoveGrain - 1) / kMoveGrain;
}

void CollisionManager::moveContacts(size_t group) {
  const size_t end = std::min(pairChunks, (group + 1) * kMoveGrain);
  for (size_t c = group * kMoveGrain; c < end; ++c) {
    if (stableTests()) {
      writeStableChunk(chunkOutputs[c], workContacts.data() + chunkStarts[c]);
      continue;
    }
    std::vector<Contact>& found = chunkOutputs[c].contacts;
    std::move(found.begin(), found.end(),
              workContacts.begin() + static_cast<std::ptrdiff_t>(chunkStarts[c]));
  }
}

// After the hand-over, while the physics step runs: the published list stays as it is until
// this thread's next update.
void CollisionManager::postContactLines() {
  if (!drawContacts || publishedContacts.empty()) return;
  // Every line is a copy of one made here with its two points added: the same event, and the
  // same parameters in the same order, as one made from nothing. Posted as one batch, the
  // prepared line and the points, each line is made whole only as Graphics takes it.
  Event prepared = CreateEvent("Graphics", "DebugDraw");
  // A contact: drawn as its point with its normal at a fixed size on screen, as the depth
  // between the two points is mostly far below a pixel.
  prepared.SetParam("type", "contact");
  prepared.SetParam("color", Vector(0, 0.75f, 0.75f, 1));
  lineBatch.Start(prepared, {"pointA", "pointB"});
  for (const Contact& contact : publishedContacts) lineBatch.Add({contact.pointA, contact.pointB});
  SendEvents(lineBatch);
}

void CollisionManager::pickTest(const GameObject& object, const PickRay& ray) {
  const CollisionComp* shape = findShape(object);
  if (!shape || !shape->pickable || !shape->sphereReady) return;

  const Vector& d = ray.direction;
  const Vector& o = ray.origin;
  const float a = Dot(d, d);
  // A ray without a direction (none handed over yet) hits nothing instead of giving 0/0.
  if (a <= kNoDirection) return;
  const Vector m = Rotate(object.orientation, shape->center) + object.position;
  const float r = shape->radius;
  const float b = Dot(2 * (o - m), d);
  const float k = Dot(o - m, o - m) - r * r;
  const float disc = b * b - 4 * a * k;
  if (disc < -1e-8f) return;
  const float t = std::fabs(disc) <= 1e-8f ? -b / (2 * a) : (-b - std::sqrt(disc)) / (2 * a);
  workPicks.push_back({t, object.name, o + t * d, object.position});
}

// The line numbers in the reports below are the ones the engine has always used.
namespace {
// The model a shape is derived from and the shape, both null after a missing component is
// reported at the given lines.
std::pair<const ModelComp*, CollisionComp*> shapeSources(const GameObject& object, int noModelLine,
                                                         int noShapeLine) {
  if (!object.HasComponent("ModelComp")) {
    System::GetInstance().Warning(
        RuleMessage(__FILE__, noModelLine, "No model to generate bounding sphere from!"));
    return {nullptr, nullptr};
  }
  if (!object.HasComponent("CollisionComp")) {
    System::GetInstance().Warning(
        RuleMessage(__FILE__, noShapeLine, "No collision component on this GameObject!"));
    return {nullptr, nullptr};
  }
  return {object.GetComponentAs<ModelComp>("ModelComp"),
          object.GetComponentAs<CollisionComp>("CollisionComp")};
}
}  // namespace

void CollisionManager::generateBoundingSphere(GameObject& object) {
  const auto [model, shape] = shapeSources(object, 189, 192);
  if (model && shape) buildBoundingSphere(model->mesh, model->scale, *shape);
}

void CollisionManager::generateHull(GameObject& object) {
  const auto [model, shape] = shapeSources(object, 243, 246);
  if (model && shape) buildHull(model->mesh, model->scale, *shape, &sharedHulls);
}
