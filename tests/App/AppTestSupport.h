#pragma once
// The scene application with its state opened up for the tests, and a
// whole headless run of it in a child process.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "FrostmereApp.h"

class CAppUnderTest : public CFrostmereApp {
 public:
  explicit CAppUnderTest(const std::string &commandLine = "\"/usr/bin/frostmere\"")
      : CFrostmereApp(commandLine) {}

  using CD3DApplication::m_Adapters;
  using CD3DApplication::m_d3dCaps;
  using CD3DApplication::m_d3dpp;
  using CD3DApplication::m_dwAdapter;
  using CD3DApplication::m_dwNumAdapters;
  using CD3DApplication::m_iVideoMemory;
  using CD3DApplication::m_pd3dDevice;
  using CD3DApplication::m_pGlobalTimer;
  using CFrostmereApp::AddRotationObject;
  using CFrostmereApp::ApplyTuningFog;
  using CFrostmereApp::InitBoats;
  using CFrostmereApp::InitEnvBumpMaterials;
  using CFrostmereApp::InitFog;
  using CFrostmereApp::InitWater;
  using CFrostmereApp::LinkRedstarFrameRate;
  using CFrostmereApp::LinkSceneColors;
  using CFrostmereApp::LoadSkybox;
  using CFrostmereApp::m_AmbientColor;
  using CFrostmereApp::m_bAdvancedIce;
  using CFrostmereApp::m_BatObjects;
  using CFrostmereApp::m_bBoids;
  using CFrostmereApp::m_bDisableEnvBump;
  using CFrostmereApp::m_bFallingStarActive;
  using CFrostmereApp::m_bGlow;
  using CFrostmereApp::m_bLeaves;
  using CFrostmereApp::m_bPeople;
  using CFrostmereApp::m_bProjectionShadows;
  using CFrostmereApp::m_bShader20;
  using CFrostmereApp::m_bSnowfall;
  using CFrostmereApp::m_bSnowfallWarmUp;
  using CFrostmereApp::m_CameraSequencer;
  using CFrostmereApp::m_EnvironmentFog;
  using CFrostmereApp::m_EnvironmentFogColor;
  using CFrostmereApp::m_FallingStarTimer;
  using CFrostmereApp::m_fMipMapBias;
  using CFrostmereApp::m_FogParams;
  using CFrostmereApp::m_fSoundFadeFactor;
  using CFrostmereApp::m_fWaterFogDensity;
  using CFrostmereApp::m_bHaloDistancesRead;
  using CFrostmereApp::m_fHaloDisappearDist;
  using CFrostmereApp::m_fHaloStartDisappearDist;
  using CFrostmereApp::m_HaloRenderQueue;
  using CFrostmereApp::m_Halos;
  using CFrostmereApp::UpdateLightHalo;
  using CFrostmereApp::m_IceObjects;
  using CFrostmereApp::m_iHighQuality;
  using CFrostmereApp::m_iWaterQuality;
  using CFrostmereApp::m_LeavesGroups;
  using CFrostmereApp::m_pBoidArea;
  using CFrostmereApp::m_pEnvironmentCamera;
  using CFrostmereApp::m_pEnvironmentTexture;
  using CFrostmereApp::m_pFallingStar;
  using CFrostmereApp::m_pLeavesController;
  using CFrostmereApp::m_PointLights;
  using CFrostmereApp::m_pPlanetsScene;
  using CFrostmereApp::m_pSkinShadowMaterial;
  using CFrostmereApp::m_pSkybox;
  using CFrostmereApp::m_pSnowfall;
  using CFrostmereApp::m_pSpaceScene;
  using CFrostmereApp::m_pSkyQueueEntry;
  using CFrostmereApp::m_pStarrySky;
  using CFrostmereApp::m_pWater;
  using CFrostmereApp::m_RotationObjects;
  using CFrostmereApp::m_ShadowedClones;
  using CFrostmereApp::RenderUnitsWithNearestLights;
  using CFrostmereApp::SetFeatureSwitches;
  using CFrostmereApp::UpdateFallingStar;
  using CFrostmereApp::RenderLeaves;
  using CFrostmereApp::UpdateSky;
  // Shadows and glow.
  using CFrostmereApp::InitGlow;
  using CFrostmereApp::InitProjectionShadows;
  using CFrostmereApp::m_pGlow;
  using CFrostmereApp::m_pProjectionShadows;
  using CFrostmereApp::m_pShadowCamera;
  using CFrostmereApp::m_pShadowTarget;
  using CFrostmereApp::m_pShadowVolumes;
  using CFrostmereApp::m_ShadowCasterGroups;
  using CFrostmereApp::RemoveFromMainScene;
  using CFrostmereApp::UpdateShadows;
  // The shadow casters and the units in the shadow boxes.
  using CFrostmereApp::AddUnitsToShadowVolumes;
  using CFrostmereApp::BuildShadowCasterGroups;
  using CFrostmereApp::GetUnitManager;
  using CFrostmereApp::InitShadowVolumes;
  using CFrostmereApp::UpdateShadowVolumes;
  // Units.
  using CFrostmereApp::m_pUnitManager;
  using CFrostmereApp::SetUnitsVisible;
  using CFrostmereApp::UpdateUnits;
  using CScreensaverApp::m_bFullSizeTextures;
  using CScreensaverApp::m_bSoundReady;
  using CScreensaverApp::m_bWidescreenEmulation;
  using CScreensaverApp::m_ClearColor;
  using CScreensaverApp::m_Clock;
  using CScreensaverApp::m_EmulatedViewport;
  using CScreensaverApp::m_fAspect;
  using CScreensaverApp::m_nLoadingTotal;
  using CScreensaverApp::m_pMainScene;
  using CScreensaverApp::m_Settings;
  using CScreensaverApp::m_TuningControl;
  // The pond's clip plane and the advanced ice.
  using CFrostmereApp::m_pBlurredIceReflection;
  using CFrostmereApp::m_pIceBlur;
  using CFrostmereApp::m_pIceMaterial;
  using CFrostmereApp::m_WaterClipPlane;
  using CFrostmereApp::RenderIce;

  void SetSoundsVolume(int percent) override { m_iLastSoundsVolume = percent; }
  void InitDefaultSettings() override {
    CFrostmereApp::InitDefaultSettings();
    if (m_iShowPeople >= 0) m_Settings.Get("ShowPeople") = Node::TEntry(m_iShowPeople);
    if (m_iUseDesktopRes >= 0) m_Settings.Get("UseDesktopRes") = Node::TEntry(m_iUseDesktopRes);
  }
  int m_iShowPeople = -1;
  int m_iUseDesktopRes = -1;
  int m_iLastSoundsVolume = -1;
};

// Runs `body` in a forked child with no display, in a fresh working
// directory; the result is the child's exit code (or minus its signal).
int RunInChild(const std::string &directory, const std::function<int()> &body);
// The same with limits: a child still running after `seconds`, or holding
// more than `maxResidentBytes` of memory, is killed (minus SIGKILL).
int RunInChild(const std::string &directory, const std::function<int()> &body, int seconds,
               size_t maxResidentBytes);

// The application's log, as the child left it.
std::string ReadAppLog();

// A JPEG screenshot as luminance; empty when it cannot be decoded.
struct JpegGray {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> pixels;
  int At(unsigned x, unsigned y) const { return pixels[y * width + x]; }
};
JpegGray DecodeJpegGray(const std::string &path);

// The middle of the pond's water surface in the world, from the box of the
// water's object; false when the scene has no pond.
bool PondMiddle(CAppUnderTest &app, D3DXVECTOR3 *middle);

// The pond's water surface from the box of its object (the app's water, or
// "Water01" while the scene still draws it): the middle, on the water, and
// the half-sizes along x and y.
struct PondShape {
  D3DXVECTOR3 middle{0, 0, 0};
  float rx = 0, ry = 0;
  // The point of the water `fraction` of the way out to the box's edge, in
  // the direction `angle` (radians from +x) on the ellipse of the box.
  D3DXVECTOR3 At(float fraction, float angle) const;
};
bool FindPond(CAppUnderTest &app, PondShape *pond);

// Low over the pond's water, 6 units from its middle on the side away from
// the footbridge ("Bridge01"), looking across the water at the bridge.
bool LowOverWaterToTheBridge(CAppUnderTest &app, D3DXVECTOR3 *eye, D3DXVECTOR3 *at);

// From here on the units script makes no unit: the units pack loads and the
// controller starts, but nothing walks (for tests of other parts of the
// scene that compare frames, or that add their own units).
void UseUnitsScriptWithoutUnits();

// Positions of the lines in `log` in the given order; false (with the
// first line out of place) when one is missing or comes too early.
::testing::AssertionResult LinesInOrder(const std::string &log, const std::vector<std::string> &lines);

// A render target read back: R16F as its red values, X8R8G8B8 or A8R8G8B8 as
// luminance 0..255 with the colours kept beside.
struct Picture {
  UINT width = 0, height = 0;
  std::vector<float> values;
  std::vector<uint32_t> colours;
  // The value at texture coordinates (u, v); -1 outside.
  float At(float u, float v) const {
    const int x = static_cast<int>(u * width), y = static_cast<int>(v * height);
    if (x < 0 || y < 0 || x >= static_cast<int>(width) || y >= static_cast<int>(height)) return -1;
    return values[y * width + x];
  }
};
Picture ReadSurface(IDirect3DDevice9 *device, IDirect3DSurface9 *surface);
Picture ReadTexture(IDirect3DDevice9 *device, IDirect3DTexture9 *texture);
Picture ReadBackBuffer(IDirect3DDevice9 *device);

// The back buffer as luminance.
inline std::vector<int> ReadGray(IDirect3DDevice9 *device, UINT *width, UINT *height) {
  std::vector<int> gray;
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  D3DSURFACE_DESC desc;
  if (FAILED(device->GetRenderTarget(0, &target)) || !target) return gray;
  target->GetDesc(&desc);
  D3DLOCKED_RECT locked;
  if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                    &copy, nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(target, copy)) &&
      SUCCEEDED(copy->LockRect(&locked, nullptr, 0))) {
    *width = desc.Width, *height = desc.Height;
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x) {
        const uint32_t c = static_cast<const uint32_t *>(locked.pBits)[y * locked.Pitch / 4 + x];
        gray.push_back((((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255)) / 10);
      }
    copy->UnlockRect();
  }
  if (copy) copy->Release();
  target->Release();
  return gray;
}

// A geometry object of one quad mesh through `corners` (normal +z, texture
// coordinates 0..1 round it), added to `scene`.
GeomObject *AddQuadObject(Scene &scene, const std::string &name,
                          const std::vector<D3DXVECTOR3> &corners = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
// The same with one quad mesh per entry of `quads`, in order.
GeomObject *AddQuadsObject(Scene &scene, const std::string &name,
                           const std::vector<std::vector<D3DXVECTOR3>> &quads);

// A camera outside any scene's hierarchy placed at eye, looking at target.
inline void PlaceCamera(Camera &camera, const D3DXVECTOR3 &eye, const D3DXVECTOR3 &target) {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  camera.SetPosition(eye);
  camera.SetTargetPoint(target);
  camera.UpdateWorldMatrix(identity);
  camera.UpdateViewMatrix();
}
