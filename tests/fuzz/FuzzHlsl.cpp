// HLSL text through D3DXCompileShader: the first byte picks the profile, the
// rest is the source; what compiles is created as a shader on a headless
// device.
#include <d3dx9shader.h>

#include <cstdint>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  FuzzDevice();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static const char *const kProfiles[] = {"vs_2_0", "ps_2_0", "vs_3_0", "ps_3_0", "vs_1_1", "ps_1_4"};
  const char *profile = kProfiles[data[0] % 6];
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  HRESULT hr = D3DXCompileShader(reinterpret_cast<const char *>(data + 1), static_cast<UINT>(size - 1),
                                 nullptr, nullptr, "main", profile, 0, &code, &errors, nullptr);
  if (errors) errors->Release();
  if (FAILED(hr) || !code) return 0;
  const DWORD *tokens = static_cast<const DWORD *>(code->GetBufferPointer());
  if (IDirect3DDevice9 *device = FuzzDevice()) {
    if (profile[0] == 'v') {
      IDirect3DVertexShader9 *shader = nullptr;
      if (SUCCEEDED(device->CreateVertexShader(tokens, &shader)) && shader) shader->Release();
    } else {
      IDirect3DPixelShader9 *shader = nullptr;
      if (SUCCEEDED(device->CreatePixelShader(tokens, &shader)) && shader) shader->Release();
    }
  }
  code->Release();
  return 0;
}
