#pragma once
// Opening files by a Windows-style name: "\" is read as "/", and a name that
// does not match on case is looked up case-insensitively, component by component.
#include <cstdio>
#include <string>

// The Linux path for the name; components that exist nowhere are kept as given.
std::string PlatformResolvePath(const char *path);

// fopen over PlatformResolvePath.
FILE *PlatformFOpen(const char *path, const char *mode);
