// Shader assembly text: assembled, and what assembles is created as a shader
// on a headless device (the bytecode translator).
#include <d3dx9shader.h>

#include <cstdint>

#include "FuzzSupport.h"

// Creating the headless device here means every input reuses the same device instead of the first
// input paying for it.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  FuzzDevice();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  // Assembles the raw input with no defines, no include handler and no flags; the error buffer is
  // only taken so it can be released.
  HRESULT hr = D3DXAssembleShader(reinterpret_cast<const char *>(data), static_cast<UINT>(size), nullptr,
                                  nullptr, 0, &code, &errors);
  if (errors) errors->Release();
  // Text that does not assemble, or yields no bytecode, ends the input here.
  if (FAILED(hr) || !code) return 0;
  const DWORD *tokens = static_cast<const DWORD *>(code->GetBufferPointer());
  // Without a device the assembled code is only released.
  if (IDirect3DDevice9 *device = FuzzDevice()) {
    // The first token is the version token; a high word of 0xFFFE marks a vertex shader, and any
    // other value goes to CreatePixelShader.
    if ((tokens[0] & 0xFFFF0000u) == 0xFFFE0000u) {
      IDirect3DVertexShader9 *shader = nullptr;
      if (SUCCEEDED(device->CreateVertexShader(tokens, &shader)) && shader) shader->Release();
    } else {
      IDirect3DPixelShader9 *shader = nullptr;
      if (SUCCEEDED(device->CreatePixelShader(tokens, &shader)) && shader) shader->Release();
    }
  }
  // Reached on every path after a successful assembly, so the code buffer is released once per
  // input.
  code->Release();
  return 0;
}
