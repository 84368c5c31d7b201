#pragma once
// Runs one test of this program again in a second process ("child mode").
#include <sys/types.h>

#include <string>

// Starts this program running the test ChildProcess.<mode> in `directory`,
// headless unless told otherwise, with the parent's FROSTMERE_HOME at hand;
// returns the pid.
pid_t StartChild(const std::string &mode, const std::string &directory, bool headless = true);

// The child's exit code; -1000 when it had to be killed after the timeout.
int WaitForChild(pid_t pid, int timeoutMs);

// In a child: true when it was started for this mode. The child then shares
// the parent's named objects and renders headless.
bool IsChild(const char *mode);
