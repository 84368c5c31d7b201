#pragma once
// The table of embedded resources that the build generates for each executable.
#include <win32/types.h>

#include <cstddef>

struct PlatformResourceEntry {
  const char *type;  // "RCDATA" for RT_RCDATA, else a custom type text
  const char *name;  // name of a named resource
  unsigned id;       // non-zero: a numbered resource
  const unsigned char *begin;
  const unsigned char *end;
};

// Called by the generated table at start-up; returns true.
bool PlatformRegisterResources(const PlatformResourceEntry *entries, size_t count);

// The picture of an icon LoadIconA found among the program's resources (a PNG
// image); false for a system icon or none.
bool PlatformGetIconImage(HICON icon, const unsigned char *&data, size_t &size);

// Gives back the resident pages of the embedded resources that lie in the
// program file's read-only mapping (those read while loading a scene). Their
// bytes stay where they were: a page touched again is read back from the
// file. Returns the bytes released.
size_t PlatformReleaseResourcePages();
