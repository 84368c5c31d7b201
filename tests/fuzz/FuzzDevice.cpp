// The headless device of the fuzz targets that draw or make resources.
#include <d3d9.h>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "FuzzSupport.h"

IDirect3DDevice9 *FuzzDevice() {
  // The lambda runs only on the first call, so every call returns the same device. If creation
  // failed, every call returns null, and creation is not tried again.
  static IDirect3DDevice9 *device = [] {
    IDirect3D9 *d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) return static_cast<IDirect3DDevice9 *>(nullptr);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9 *made = nullptr;
    if (FAILED(
            d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &made)))
      return static_cast<IDirect3DDevice9 *>(nullptr);
    // Before it is returned, the device is handed to the CDeviceStateManager instance.
    CDeviceStateManager::GetInstance()->SetDevice(made);
    return made;
  }();
  return device;
}
