/*
 * SetUp forces headless mode, creates the Direct3D object and the headless device, hands the
 * device to the shared state manager, then loads the pack. TearDown undoes these steps in reverse.
 */
#pragma once
// The generated main scene loaded on a headless 1280x720 device, for the
// tests that render it.
#include <d3d9.h>
#include <gtest/gtest.h>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Scene.h"
#include "HeadlessDevice.h"
#include "platform/d3d9_test.h"

class MainSceneOnDevice : public ::testing::Test {
 public:
  static const UINT kWidth = 1280, kHeight = 720;

 protected:
  void SetUp() override {
    PlatformD3D9ForceHeadless(true);
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(m_pD3D, nullptr);
    D3DPRESENT_PARAMETERS pp;
    ASSERT_EQ(CreateHeadlessDevice(m_pD3D, kWidth, kHeight, pp, &m_pDevice), D3D_OK);
    CDeviceStateManager::GetInstance()->SetDevice(m_pDevice);
    m_pScene = new Scene(m_pDevice);
    ASSERT_TRUE(m_pScene->Load("Frostmere.SSS"));
  }

  void TearDown() override {
    // The scene is deleted before the manager is told the device is lost and before the manager
    // drops it.
    delete m_pScene;
    CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
    cache->NotifyDeviceLost();
    cache->SetLightManager(nullptr);
    cache->SetDevice(nullptr);
    // The null checks cover a SetUp that stopped at a failed assertion before creating both
    // objects.
    if (m_pDevice) m_pDevice->Release();
    if (m_pD3D) m_pD3D->Release();
    PlatformD3D9ForceHeadless(false);
  }

  IDirect3D9 *m_pD3D = nullptr;
  IDirect3DDevice9 *m_pDevice = nullptr;
  Scene *m_pScene = nullptr;
};
