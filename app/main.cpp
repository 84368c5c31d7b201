// Program entry: the application object from the command line, its start-up,
// the main loop and the teardown.
#include <windows.h>

#include "FrostmereApp.h"

int main() {
  CFrostmereApp app(GetCommandLineA());
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 1;
  INT exitCode = app.Run();
  app.DestroyWindowAndDevice();
  return exitCode;
}
