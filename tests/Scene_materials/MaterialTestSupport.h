/*
 * Sets up a shared fixture for material tests. MaterialTest attaches the headless device to the
 * CDeviceStateManager singleton, switches every light off, and rebuilds the EffectManager
 * singleton over an in-memory storage. Tests fill that storage with effect XML made by EffectFile
 * and SimpleTechnique, create materials with NewMaterial, give them solid textures through GiveMap
 * and enable lights with SetLight. RenderCentre draws every pass of a material over the whole
 * target and reads back the centre pixel. TearDown undoes this in order: materials before the
 * effect manager, then lights and device on the state manager, then bound textures and shader
 * before the textures are released.
 */
#pragma once
// A headless device with the state cache on it, an effect registry over
// in-memory effect files and solid textures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "D3D9TestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/EffectManager.h"
#include "Engine/Scene/Material.h"
#include "Engine/Utils/Storage.h"
#include "ListedMemoryStorage.h"
#include "LogMark.h"

// A plain effect file: Name, Condition textures and the given techniques.
inline std::string EffectFile(const std::string &name, const std::vector<std::string> &textures,
                              const std::string &techniques) {
  // Condition lists the maps the effect needs. For example, EffectFile("Lit", {"Diffuse"}, t)
  // gives "<Effect><Name>Lit</Name><Condition><Texture>Diffuse</Texture></Condition>t</Effect>";
  // an empty list leaves Condition empty.
  std::string text = "<Effect><Name>" + name + "</Name><Condition>";
  for (const std::string &texture : textures) text += "<Texture>" + texture + "</Texture>";
  return text + "</Condition>" + techniques + "</Effect>";
}

// A technique with `passes` empty passes.
inline std::string SimpleTechnique(const std::string &name, int passes = 1) {
  std::string text = "<Technique><Name>" + name + "</Name>";
  // Each pass only turns lighting off; passes = 0 gives a technique with no passes.
  for (int i = 0; i < passes; ++i) text += "<Pass><RenderState State=\"LIGHTING\" Value=\"FALSE\"/></Pass>";
  return text + "</Technique>";
}

// Diffuse texture times light map, each with its own coordinate set.
inline constexpr const char *kDiffuseLightTechnique =
    "<Technique><Name>DiffuseLight</Name><Pass>"
    "<RenderState State=\"ZENABLE\" Value=\"FALSE\"/><RenderState State=\"LIGHTING\" Value=\"FALSE\"/>"
    "<Stage><Texture Value=\"Variable:Diffuse\"/>"
    "<TextureStageState State=\"COLOROP\" Value=\"SELECTARG1\"/>"
    "<TextureStageState State=\"COLORARG1\" Value=\"TEXTURE\"/>"
    "<TextureStageState State=\"TEXCOORDINDEX\" Value=\"Variable:DiffuseTexCoordIndex\"/></Stage>"
    "<Stage><Texture Value=\"Variable:Light\"/>"
    "<TextureStageState State=\"COLOROP\" Value=\"MODULATE\"/>"
    "<TextureStageState State=\"COLORARG1\" Value=\"TEXTURE\"/>"
    "<TextureStageState State=\"COLORARG2\" Value=\"CURRENT\"/>"
    "<TextureStageState State=\"TEXCOORDINDEX\" Value=\"Variable:LightTexCoordIndex\"/></Stage>"
    "</Pass></Technique>";

class MaterialTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Stops when DeviceTest could not set up the device, leaving the singletons untouched.
    if (HasFatalFailure()) return;
    m_pStates = CDeviceStateManager::GetInstance();
    m_pStates->SetDevice(m_device);
    // The state manager is a singleton that outlives each test. Switching all kLightCount lights
    // off keeps pass counts from depending on lights an earlier test enabled.
    for (DWORD i = 0; i < CDeviceStateManager::kLightCount; ++i) m_pStates->LightEnable(i, FALSE);
    // Destroying first makes GetInstance build a manager over this test's m_Storage, instead of
    // returning one bound to an earlier test's storage.
    EffectManager::DestroyInstance();
    m_pManager = EffectManager::GetInstance(&m_Storage);
  }
  void TearDown() override {
    // Materials are destroyed while the effect manager they took their effects from still exists.
    m_Materials.clear();
    EffectManager::DestroyInstance();
    if (m_pStates) {
      for (DWORD i = 0; i < CDeviceStateManager::kLightCount; ++i) m_pStates->LightEnable(i, FALSE);
      // Detaches the singleton from the device that DeviceTest::TearDown is about to drop, so it
      // keeps no pointer to it.
      m_pStates->SetLightManager(nullptr);
      m_pStates->SetDevice(nullptr);
    }
    if (m_device) {
      // Unbinds the textures of stages 0–7 and the pixel shader, so the device no longer holds
      // them when the textures are released below.
      for (DWORD i = 0; i < 8; ++i) m_device->SetTexture(i, nullptr);
      m_device->SetPixelShader(nullptr);
    }
    // Releases the one reference that each SolidTexture call kept.
    for (IDirect3DTexture9 *texture : m_Textures) texture->Release();
    DeviceTest::TearDown();
  }

  // The material is owned by m_Materials until TearDown, so the returned pointer stays valid for
  // the whole test.
  Material *NewMaterial(const std::string &name) {
    m_Materials.push_back(std::make_unique<Material>(name));
    return m_Materials.back().get();
  }

  IDirect3DTexture9 *SolidTexture(D3DCOLOR color) {
    IDirect3DTexture9 *texture = nullptr;
    // A 4×4 A8R8G8B8 texture in the managed pool. On failure the EXPECT records it and null is
    // returned.
    EXPECT_EQ(D3D_OK,
              m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
    if (!texture) return nullptr;
    D3DLOCKED_RECT locked;
    EXPECT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, 0));
    // Rows are Pitch bytes apart, which can exceed 4 × 4 bytes, so each row start is computed from
    // Pitch.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) ((DWORD *)((BYTE *)locked.pBits + y * locked.Pitch))[x] = color;
    texture->UnlockRect(0);
    m_Textures.push_back(texture);
    return texture;
  }

  // Puts a texture into a slot's map and marks the slot present.
  void GiveMap(Material *material, int slot, IDirect3DTexture9 *texture) {
    // Adds the texture as a frame of the slot's map, then marks the slot present so the material
    // counts the map when choosing effects.
    material->GetMaterialEffect().GetMapSlots()[slot].map->AddFrame(texture);
    material->SetMapPresent(slot, true);
  }

  void SetLight(DWORD slot, float r, float g, float b) {
    D3DLIGHT9 light;
    // Zeroing leaves every field not set below at 0, such as Range and the other two attenuations.
    std::memset(&light, 0, sizeof(light));
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {r, g, b, 1.0f};
    light.Direction = {0.0f, 0.0f, 1.0f};
    // Position.x carries the slot number so tests can tell which light a pass read; a directional
    // light's lighting does not use Position.
    light.Position = {float(slot), 2.0f, 3.0f};
    // MaterialDrawTest expects a range value of 0.08 from this Attenuation1.
    light.Attenuation1 = 0.5f;
    m_pStates->SetLight(slot, &light);
    m_pStates->LightEnable(slot, TRUE);
  }

  // Draws every pass of the material over the whole target, each pass in
  // its own state block as meshes do.
  void DrawQuad(Material *material) {
    // Pretransformed (XYZRHW) vertices with two texture sets holding the same coordinates, so a
    // map reads the same texel whichever set it uses.
    struct Vertex {
      float x, y, z, rhw;
      float u0, v0, u1, v1;
    };
    // The -0.5 shift lines pixel centres up with texel centres under Direct3D 9 rasterisation. The
    // quad covers the whole kSize × kSize target.
    const float s = (float)kSize - 0.5f;
    Vertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0, 0, 0},
                   {s, -0.5f, 0.5f, 1, 1, 0, 1, 0},
                   {s, s, 0.5f, 1, 1, 1, 1, 1},
                   {-0.5f, s, 0.5f, 1, 0, 1, 0, 1}};
    const int passes = material->GetPassCount();
    for (int pass = 0; pass < passes; ++pass) {
      m_pStates->PushStates();
      m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX2);
      // A pass whose Apply fails, such as one past the lights, is skipped without drawing.
      if (SUCCEEDED(material->Apply(m_device, pass))) {
        EXPECT_EQ(D3D_OK, m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(Vertex)));
      }
      m_pStates->PopStates();
    }
  }

  uint32_t RenderCentre(Material *material) {
    // Cleared to opaque black, so additive light passes add onto zero.
    EXPECT_EQ(D3D_OK, m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0));
    EXPECT_EQ(D3D_OK, m_device->BeginScene());
    DrawQuad(material);
    m_device->EndScene();
    // The last pass may leave its pixel shader bound; unbinding keeps it out of later draws.
    m_device->SetPixelShader(nullptr);
    return ReadTarget().At(kSize / 2, kSize / 2);
  }

  // The effect files the EffectManager reads; tests Put XML into it.
  ListedMemoryStorage m_Storage;
  EffectManager *m_pManager = nullptr;
  CDeviceStateManager *m_pStates = nullptr;
  std::vector<std::unique_ptr<Material>> m_Materials;
  // Raw texture pointers, each holding one reference that TearDown releases.
  std::vector<IDirect3DTexture9 *> m_Textures;
};
