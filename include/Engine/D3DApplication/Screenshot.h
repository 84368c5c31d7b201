#pragma once
// Saves the front buffer as a JPEG file.
#include <d3d9.h>

#include <string>

// The front buffer of swap chain `adapter` (with multihead, else 0) goes to
// `fileName`, or to a generated name in `directory` when no file name is
// given. Throws std::invalid_argument for a missing device and
// std::runtime_error when the copy or the file cannot be made.
void Screenshot(UINT adapter, bool multihead, IDirect3DDevice9 *device, const char *directory,
                const char *fileName);

// The first free "<prefix> Screenshot NN.jpg" (01, 02, ... without an upper
// bound) in the user's pictures folder (created when missing).
void GetNextScreenshotName(std::string &path, const std::string &prefix);
