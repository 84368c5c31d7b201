#pragma once
// Test hooks of the Direct3D 9 device.
#include <d3d9.h>

// Marks the device lost: the next TestCooperativeLevel gives D3DERR_DEVICELOST,
// the ones after it D3DERR_DEVICENOTRESET until Reset succeeds. Present fails
// with D3DERR_DEVICELOST meanwhile. Returns false for a null device.
bool PlatformD3D9ForceDeviceLost(IDirect3DDevice9 *device);

// The desktop mode reported by the virtual adapter when there is no display;
// applies to Direct3D objects created afterwards. Width and height 0 restore
// the default (FROSTMERE_HEADLESS_MODE, else 1280x720 at 60 Hz).
void PlatformD3D9SetHeadlessDesktopMode(UINT width, UINT height, UINT refreshRate);

// Forces the headless (no window, no display) path even when a display exists.
void PlatformD3D9ForceHeadless(bool headless);

// Code that makes a GL context of its own current (a raw-GL harness or
// benchmark) tells the layer, which otherwise trusts its record of the
// current context and does not ask GL on every call.
void PlatformD3D9ForgetCurrentContext();
// Texture operations the adapter reports (D3DTEXOPCAPS_* bits, ANDed with what
// the device does); ValidateDevice refuses the others. Applies to devices
// created afterwards; 0xFFFFFFFF restores all.
void PlatformD3D9LimitTextureOpCaps(DWORD mask);
