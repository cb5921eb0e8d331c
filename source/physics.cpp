#include "physics.h"

Physics::Physics() : Module<Physics>("Physics") {}

void Physics::Init() { RegisterAsClient(); }

void Physics::Update() { ProcessEvents(); }

void Physics::Shutdown() { UnregisterAsClient(); }
