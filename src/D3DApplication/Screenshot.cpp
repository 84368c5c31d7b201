/*
 * Saves the front buffer as a JPEG and picks unused file names for it. Screenshot copies the front
 * buffer into a system-memory A8R8G8B8 surface sized to the adapter's display mode, writes it with
 * D3DX, and throws std::invalid_argument or std::runtime_error on failure. Without a file name, it
 * numbers files in the given directory. GetNextScreenshotName is a separate scheme that numbers
 * prefixed names under the user's pictures folder.
 */
#include "Engine/D3DApplication/Screenshot.h"

#include <d3dx9tex.h>
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "Engine/Utils/Log.h"

namespace {

// A free name "ScreenshotNNN.jpg" in the directory.
std::string GenerateFileName(const char *directory) {
  std::string base = directory ? directory : "";
  if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
  // Names run from Screenshot000.jpg to Screenshot999.jpg and then in four digits up to 9999; when
  // all are taken, the unnumbered name is returned without a check.
  for (int i = 0; i < 10000; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "Screenshot%03i.jpg", i);
    std::string path = base + name;
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return path;
  }
  return base + "Screenshot.jpg";
}

}  // namespace

void GetNextScreenshotName(std::string &path, const std::string &prefix) {
  char folder[MAX_PATH] = {0};
  std::string base;
  // Without a pictures folder the shot goes to the current directory.
  if (SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, TRUE) && folder[0])
    base = std::string(folder) + "\\";
  // The first number the folder's listing does not have (a link to nowhere
  // is listed: it is not free); the numbering goes on past 99 and 999.
  for (int n = 1;; ++n) {
    char name[64];
    // With the prefix "Game" and no pictures folder, this tries "Game Screenshot 01.jpg", then
    // "Game Screenshot 02.jpg", and so on.
    std::snprintf(name, sizeof(name), " Screenshot %02i.jpg", n);
    path = base + prefix + name;
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FindClose(search);
  }
}

void Screenshot(UINT adapter, bool multihead, IDirect3DDevice9 *device, const char *directory,
                const char *fileName) {
  if (!device) throw std::invalid_argument("Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.");
  std::string path = fileName && *fileName ? std::string(fileName) : GenerateFileName(directory);

  // Zeroed so that a failed GetDirect3D leaves a defined size and format rather than uninitialised
  // fields.
  D3DDISPLAYMODE mode = {0, 0, 0, D3DFMT_UNKNOWN};
  IDirect3D9 *d3d = nullptr;
  if (SUCCEEDED(device->GetDirect3D(&d3d)) && d3d) {
    d3d->GetAdapterDisplayMode(adapter, &mode);
    d3d->Release();
  }
  IDirect3DSurface9 *surface = nullptr;
  HRESULT hr = device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8,
                                                   D3DPOOL_SYSTEMMEM, &surface, nullptr);
  if (FAILED(hr) || !surface)
    throw std::runtime_error(
        "Function \"Screenshot\": IDirect3DDevice8::CreateOffscreenPlainSurface failed.");
  // With multihead, the adapter number doubles as the swap-chain index; otherwise swap chain 0 is
  // read.
  hr = device->GetFrontBufferData(multihead ? adapter : 0, surface);
  if (FAILED(hr)) {
    surface->Release();
    throw std::runtime_error("Function \"Screenshot\": IDirect3DDevice8::GetFrontBuffer failed.");
  }
  hr = D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_JPG, surface, nullptr, nullptr);
  surface->Release();
  if (FAILED(hr)) {
    char text[600];
    std::snprintf(text, sizeof(text), "Function \"Screenshot\": The file \"%s\" could not be created.",
                  path.c_str());
    throw std::runtime_error(text);
  }
}
