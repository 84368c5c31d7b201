#pragma once
// The headless device the tests and benches draw on: a windowed X8R8G8B8 back
// buffer of the given size with a D24S8 depth buffer, presented without
// waiting, on the first adapter with hardware vertex processing.
#include <d3d9.h>

// Fills `pp` and creates the device; the result is CreateDevice's.
inline HRESULT CreateHeadlessDevice(IDirect3D9 *d3d, UINT width, UINT height, D3DPRESENT_PARAMETERS &pp,
                                    IDirect3DDevice9 **device) {
  pp = D3DPRESENT_PARAMETERS{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, device);
}
