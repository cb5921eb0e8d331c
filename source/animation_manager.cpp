#include "animation_manager.h"

AnimationManager::AnimationManager() : Module<AnimationManager>("AnimationManager") {}

void AnimationManager::Init() { RegisterAsClient(); }

void AnimationManager::Update() { ProcessEvents(); }

void AnimationManager::Shutdown() { UnregisterAsClient(); }
