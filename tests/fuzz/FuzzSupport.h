#pragma once
// Shared pieces of the fuzz targets: a private home for per-user files, a
// quiet log, inputs as files, and one headless device per process.
#include <d3d9.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Points FROSTMERE_HOME at a fresh temporary directory (unless the caller set
// one) and keeps the log short. Call from LLVMFuzzerInitialize.
void FuzzSetUp();

// The input written to a file of that name in the temporary directory; the
// file's path.
std::string FuzzWriteFile(const char *name, const uint8_t *data, size_t size);

// A headless device, created on first use and kept for the process; also set
// as the device of the state cache. Null when no device can be made (then
// the body runs without one). Defined in FuzzDevice.cpp, which a target that
// uses it lists among its sources.
IDirect3DDevice9 *FuzzDevice();

// Stops with a message when a consistency check fails.
void FuzzFail(const std::string &problem);
