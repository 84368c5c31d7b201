#pragma once
// Symbolic names of HRESULTs for log lines.
#include <windows.h>

// The name of a result code ("D3DERR_INVALIDCALL", "E_FAIL", ...), or "Unknown".
// The text is static and never freed.
const char *WINAPI DXGetErrorStringA(HRESULT hr);
#define DXGetErrorString DXGetErrorStringA
