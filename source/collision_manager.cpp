#include "collision_manager.h"

CollisionManager::CollisionManager() : Module<CollisionManager>("CollisionManager") {}

void CollisionManager::Init() { RegisterAsClient(); }

void CollisionManager::Update() { ProcessEvents(); }

void CollisionManager::Shutdown() { UnregisterAsClient(); }
