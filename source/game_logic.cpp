#include "game_logic.h"

GameLogic::GameLogic() : Module<GameLogic>("GameLogic") {}

void GameLogic::Init() { RegisterAsClient(); }

void GameLogic::Update() { ProcessEvents(); }

void GameLogic::Shutdown() { UnregisterAsClient(); }
