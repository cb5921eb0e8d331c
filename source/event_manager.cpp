// Event distribution: posted events go to the front of their target's inbox, so a client
// handles its events newest first.
#include "event_manager.h"

#include <algorithm>
#include <stdexcept>

#include "engine_report.h"
#include "system.h"

KeyNotFound::KeyNotFound(std::string key_)
    : std::out_of_range("Unable to find key in unordered_map."), key(std::move(key_)) {}

void ThrowKeyNotFound(const std::string& key) { throw KeyNotFound(key); }

namespace module_events {
void registerClient(const std::string& name) { EventManager::GetInstance().RegisterClient(name); }
void unregisterClient(const std::string& name) {
  EventManager::GetInstance().UnregisterClient(name);
}
std::deque<Event> getEvents(const std::string& name) {
  return EventManager::GetInstance().GetEvents(name);
}
void sendEvent(const Event& event) { EventManager::GetInstance().SendEvent(event); }
void sendEvent(Event&& event) { EventManager::GetInstance().SendEvent(std::move(event)); }

void reportSkipped(const std::string& receiver, const Event& event, const std::string& problem) {
  System::GetInstance().Warning(receiver + " skipped event \"" + event.name + "\" from " +
                                event.sender + ": " + problem);
}
}  // namespace module_events

EventManager::EventManager() : Module<EventManager>("EventManager") {}

void EventManager::Init() { RegisterClient("BROADCAST"); }

void EventManager::Shutdown() { UnregisterClient("BROADCAST"); }

void EventManager::RegisterClient(const std::string& clientName) {
  std::lock_guard<std::mutex> guard(lock);
  if (std::find(clientNames.begin(), clientNames.end(), clientName) != clientNames.end())
    System::GetInstance().Error(
        RuleMessage(__FILE__, 77, "RegisterClient: duplicate client found!"));
  clientNames.push_back(clientName);
  inboxes[clientName].clear();
}

void EventManager::UnregisterClient(const std::string& clientName) {
  std::lock_guard<std::mutex> guard(lock);
  const auto it = std::find(clientNames.begin(), clientNames.end(), clientName);
  if (it == clientNames.end()) {
    System::GetInstance().Error(RuleMessage(__FILE__, 93, "UnregisterClient: client not found!"));
    return;
  }
  clientNames.erase(it);
  inboxes.erase(clientName);
}

void EventManager::SendEvent(const Event& event) { SendEvent(Event(event)); }

void EventManager::SendEvent(Event&& event) {
  std::lock_guard<std::mutex> guard(lock);
  (event.delayed ? delayedQueue : mainQueue).push_back(std::move(event));
}

void EventManager::Update() {
  std::lock_guard<std::mutex> guard(lock);
  const double now = System::GetInstance().GetTime();
  for (auto it = delayedQueue.begin(); it != delayedQueue.end();) {
    if (it->delayed && it->deliverTime <= now) {
      mainQueue.push_back(std::move(*it));
      it = delayedQueue.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [client, inbox] : inboxes)
    std::erase_if(inbox, [now](const Event& e) { return e.persistent && e.expireTime <= now; });
}

std::deque<Event> EventManager::GetEvents(const std::string& clientName) {
  std::lock_guard<std::mutex> guard(lock);
  System& system = System::GetInstance();
  for (auto it = mainQueue.begin(); it != mainQueue.end();) {
    const double now = system.GetTime();
    if (!it->persistent) {
      inboxes[it->target].push_front(std::move(*it));
      it = mainQueue.erase(it);
    } else if (it->expireTime <= now) {
      it = mainQueue.erase(it);
    } else {
      if (it->target == clientName) inboxes[clientName].push_front(*it);
      ++it;
    }
  }
  std::deque<Event> result;
  result.swap(inboxes[clientName]);
  return result;
}

std::vector<std::string> EventManager::ClientNames() {
  std::lock_guard<std::mutex> guard(lock);
  return clientNames;
}

size_t EventManager::PendingCount() {
  std::lock_guard<std::mutex> guard(lock);
  size_t n = mainQueue.size() + delayedQueue.size();
  for (const auto& [client, inbox] : inboxes) n += inbox.size();
  return n;
}
