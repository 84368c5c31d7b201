// DDS, PNG, JPEG, TGA and BMP files through the D3DX loaders: the header
// query, then a texture made on a headless device at the file's size and at
// a forced size and format.
#include <d3dx9tex.h>

#include <cstdint>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  FuzzDevice();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  D3DXIMAGE_INFO info{};
  if (FAILED(D3DXGetImageInfoFromFileInMemory(data, static_cast<UINT>(size), &info))) return 0;
  IDirect3DDevice9 *device = FuzzDevice();
  if (!device) return 0;
  // Pictures too large for a quick run are only described.
  if (static_cast<uint64_t>(info.Width) * info.Height * (info.Depth ? info.Depth : 1) > 2048u * 2048u)
    return 0;
  for (int variant = 0; variant < 2; ++variant) {
    IDirect3DTexture9 *texture = nullptr;
    HRESULT hr = variant == 0 ? D3DXCreateTextureFromFileInMemoryEx(
                                    device, data, static_cast<UINT>(size), D3DX_DEFAULT, D3DX_DEFAULT,
                                    D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                    D3DX_DEFAULT, 0, nullptr, nullptr, &texture)
                              : D3DXCreateTextureFromFileInMemoryEx(
                                    device, data, static_cast<UINT>(size), 16, 8, 1, 0, D3DFMT_A8R8G8B8,
                                    D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER,
                                    D3DX_FILTER_BOX, 0xFF000000, &info, nullptr, &texture);
    if (SUCCEEDED(hr) && !texture) FuzzFail("a texture load succeeded without a texture");
    if (texture) texture->Release();
  }
  return 0;
}
