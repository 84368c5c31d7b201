#pragma once
// Names of Direct3D formats for the log.
#include <d3d9.h>

// The enumerator name ("D3DFMT_A8R8G8B8"), or "UNKNOWN FORMAT" for a format
// outside the list the logs use.
const char *D3DFormatToString(D3DFORMAT format);
