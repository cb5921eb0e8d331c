// The EventManager: one queue of posted events, delayed events, and one inbox per client, all
// under one lock.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "module.h"

class EventManager : public Module<EventManager> {
public:
  EventManager();

  void Init() override;
  void Update() override;
  void Shutdown() override;

  void RegisterClient(const std::string& clientName);
  void UnregisterClient(const std::string& clientName);
  void SendEvent(const Event& event);
  void SendEvent(Event&& event);
  std::deque<Event> GetEvents(const std::string& clientName);

  // Observers for tests and the state dump; each takes the lock.
  std::vector<std::string> ClientNames();
  size_t PendingCount();

private:
  std::vector<std::string> clientNames;
  std::unordered_map<std::string, std::deque<Event>> inboxes;
  std::deque<Event> mainQueue;
  std::deque<Event> delayedQueue;
  std::mutex lock;
};
