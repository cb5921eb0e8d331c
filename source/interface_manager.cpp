#include "interface_manager.h"

InterfaceManager::InterfaceManager() : Module<InterfaceManager>("InterfaceManager") {}

void InterfaceManager::Init() {}

void InterfaceManager::Update() {}

void InterfaceManager::Shutdown() {}
