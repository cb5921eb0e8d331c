#include "graphics.h"

#include "system.h"

Graphics::Graphics() : Module<Graphics>("Graphics") {}

void Graphics::Init() { RegisterAsClient(); }

void Graphics::Update() {
  ProcessEvents();
  System::GetInstance().SwapBuffers();
}

void Graphics::Shutdown() { UnregisterAsClient(); }
