/*
 * Formats a message with printf rules, cut to 1023 characters, ends it with a newline if it lacks
 * one, and passes it to the hook set by PlatformSetLogHook, or to stderr when none is set.
 */
#include <platform/diagnostics.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
std::atomic<PlatformLogHook> g_hook{nullptr};
}

void PlatformSetLogHook(PlatformLogHook hook) { g_hook.store(hook); }

void PlatformLogf(const char *format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (n < 0) return;
  std::string line(buffer);
  if (line.empty() || line.back() != '\n') line += '\n';
  if (PlatformLogHook hook = g_hook.load())
    hook(line.c_str());
  else
    std::fputs(line.c_str(), stderr);
}
