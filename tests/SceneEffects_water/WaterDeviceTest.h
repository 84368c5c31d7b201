#pragma once
// A small headless device made the render-state cache's, for the water tests
// that draw; and a render-target texture read back.
#include <d3d9.h>

#include "D3D9TestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"

class WaterDeviceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    CDeviceStateManager::GetInstance()->SetDevice(m_device);
  }
  void TearDown() override {
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    cache->NotifyDeviceLost();
    cache->SetLightManager(nullptr);
    cache->SetDevice(nullptr);
    DeviceTest::TearDown();
  }

  // Level 0 of a render-target texture as pixels.
  Image ReadTexture(IDirect3DTexture9 *texture) {
    Image image;
    IDirect3DSurface9 *level = nullptr, *copy = nullptr;
    D3DSURFACE_DESC desc;
    if (FAILED(texture->GetSurfaceLevel(0, &level))) return image;
    level->GetDesc(&desc);
    if (SUCCEEDED(m_device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                        D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
        SUCCEEDED(m_device->GetRenderTargetData(level, copy)))
      image = ReadSurface(copy);
    if (copy) copy->Release();
    level->Release();
    return image;
  }
};
