#include "resource_manager.h"

ResourceManager::ResourceManager() : Module<ResourceManager>("ResourceManager") {}

void ResourceManager::Init() {}

void ResourceManager::Update() {}

void ResourceManager::Shutdown() {}
