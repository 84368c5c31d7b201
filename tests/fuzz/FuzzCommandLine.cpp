// The command line: arguments (separated by zero bytes, the first entry being
// $XSCREENSAVER_WINDOW) parsed; a result is one consistent action.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Engine/Shell/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(data[i]);
  }
  std::string env = parts.front();
  std::vector<std::string> args(parts.begin() + 1, parts.end());
  TCommandLine result = ShellParseArguments(args, parts.size() > 1 ? env.c_str() : nullptr);
  if ((result.m_Action == TCommandLine::Error) == result.m_strError.empty()) std::abort();
  if (result.m_Action == TCommandLine::Run && result.m_bHostWindow && !result.m_bRootWindow &&
      result.m_uHostWindowId == 0)
    std::abort();
  if (result.m_bHostWindow && result.m_bWallpaper && result.m_Action == TCommandLine::Run) std::abort();
  unsigned long id = 0;
  ShellParseWindowId(env, id);
  return 0;
}
