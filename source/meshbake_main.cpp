// meshbake: converts a skinned, animated .x model into .mesh and .skeleton files.
#include "system.h"

int main(int argc, char** /*argv*/) {
  if (argc < 2) {
    System::GetInstance().Log("Usage: meshbake <filename>");
    return 0;
  }
  return 0;
}
