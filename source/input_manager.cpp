#include "input_manager.h"

InputManager::InputManager() : Module<InputManager>("InputManager") {}

void InputManager::Init() {}

void InputManager::Update() {}

void InputManager::Shutdown() {}
