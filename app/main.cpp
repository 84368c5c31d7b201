// Program entry: the application object from the command line, its start-up,
// the main loop and the teardown.
#include <windows.h>

#include <memory>

#include "FrostmereApp.h"

int main() {
  // The application object holds every scene module: it lives on the heap.
  auto app = std::make_unique<CFrostmereApp>(GetCommandLineA());
  // A crash starts the program again to offer its report.
  CScreensaverApp::EnableCrashHandler(true);
  // A failed start-up ends with a non-zero code; the teardown runs either way.
  INT exitCode = 1;
  if (SUCCEEDED(app->Create(GetModuleHandleA(nullptr)))) exitCode = app->Run();
  app->DestroyWindowAndDevice();
  return exitCode;
}
