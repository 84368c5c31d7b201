#pragma once
// One-line messages from the platform layer. They go to stderr until the
// program installs a hook (the engine routes them into its log).

typedef void (*PlatformLogHook)(const char *line);

// Install the receiver of platform messages; null restores stderr.
void PlatformSetLogHook(PlatformLogHook hook);

// Format one message; a trailing newline is added when missing.
void PlatformLogf(const char *format, ...) __attribute__((format(printf, 1, 2)));
