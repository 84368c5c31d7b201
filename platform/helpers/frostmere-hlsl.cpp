// frostmere-hlsl: runs the HLSL front end for D3DXCompileShader, which
// starts it with its end of a socket as descriptor 3.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>

#include "../src/d3dx9/hlsl_front_end.h"

int main() {
  struct stat socket;
  if (fstat(3, &socket) != 0 || !S_ISSOCK(socket.st_mode)) {
    std::fprintf(stderr, "frostmere-hlsl: the shader compiler of Frostmere starts this program; it is not run by hand\n");
    return 2;
  }
  // The front end's own faults end this process with their signal, which
  // the program reports; no crash report, no sanitizer report.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) signal(sig, SIG_DFL);
  d3dx9::ServeFrontEnd(3);
}
