// Projected-texture shadows on the headless device: a caster drawn from the
// projector camera into a render target, blurred and projected onto the
// ground darkens the ground inside its projection only (the frame is kept
// as projection_shadows.jpg in the test's build folder); hand-made textures
// scale the receiver by twice the texel; the pass leaves states and
// materials as it found them.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "D3D9TestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/D3DApplication/RandomBlur.h"
#include "Engine/D3DApplication/RenderToTexture.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/ProjectionShadows.h"
#include "HeadlessDevice.h"
#include "LogMark.h"
#include "ShadowTestSupport.h"
#include "platform/d3d9_test.h"

namespace {

// Width and height of the headless back buffer in pixels. RenderFrame's frames are expected to
// hold kSize * kSize pixels, and Project turns normalised device coordinates into pixels with it.
const UINT kSize = 128;
// Opaque grey with 0xC0 in each colour channel. The checks read the green channel and compare it
// with 0xC0.
const D3DCOLOR kGround = 0xFFC0C0C0;

// A back-buffer pixel, with x counted to the right and y counted down.
struct TPixel {
  int x, y;
};

// Scene with a 20-wide ground quad at z = 0 and a 2-wide caster at z = 5. A viewer camera at
// height 10 looks at the ground, and a projector camera at height 20 renders the shadow texture.
// The render target and blur are created lazily and then kept for the rest of the test.
class ProjectionShadowsTest : public ::testing::Test {
 protected:
  // Headless mode has to be forced before Direct3DCreate9 so that the device comes from the
  // headless path. The state-manager singleton is bound to this device so that DrawFlat and the
  // shadow module both go through it.
  void SetUp() override {
    PlatformD3D9ForceHeadless(true);
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(m_pD3D, nullptr);
    D3DPRESENT_PARAMETERS pp;
    ASSERT_EQ(CreateHeadlessDevice(m_pD3D, kSize, kSize, pp, &m_pDevice), D3D_OK);
    m_pStates = CDeviceStateManager::GetInstance();
    m_pStates->SetDevice(m_pDevice);

    m_pScene = std::make_unique<Scene>(m_pDevice);
    m_pGround = AddGeom(ShadowTest::Quad("Ground", 20.0f, {0, 0, 0}));
    m_pCaster = AddGeom(ShadowTest::Quad("Caster", 2.0f, {0, 0, 5}));
    // Both look straight down; the caster lies nearer to the viewer than its
    // near plane, so the viewer sees only the ground.
    m_pViewer = AddCamera("View", {0, 0, 10}, 1.2f, 6.0f);
    // A field of view of 0.6 gives a half-width on the ground of 20 tan 0.3 ≈ 6.19. The viewer's
    // 1.2 gives 10 tan 0.6 ≈ 6.84, so the viewer sees a band of ground that the projector does not
    // cover.
    m_pProjector = AddCamera("Cam_shadow01", {0, 0, 20}, 0.6f, 1.0f);
    // World matrices are only valid after this call, and the cameras and shadow module read them.
    m_pScene->GetRoot()->UpdateTransforms();
    m_pScene->SetActiveCamera(m_pViewer);
  }

  // The scene is destroyed while the device is still alive. The singleton state manager is then
  // told the device is lost and detached, so nothing from this test reaches the next one.
  void TearDown() override {
    m_pScene.reset();
    m_pStates->NotifyDeviceLost();
    m_pStates->SetLightManager(nullptr);
    m_pStates->SetDevice(nullptr);
    if (m_pDevice) m_pDevice->Release();
    if (m_pD3D) m_pD3D->Release();
    PlatformD3D9ForceHeadless(false);
  }

  // Clearing each mesh's material leaves the colour to DrawFlat's texture factor.
  GeomObject *AddGeom(const ScenePack::GeomObject &message) {
    ScenePack::GeomObject copy = message;
    GeomObject *object = new GeomObject(copy, m_pScene.get());
    // Drawn with flat fixed-function colours.
    for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) object->GetMesh(i)->SetMaterial(nullptr);
    EXPECT_TRUE(m_pScene->AddObject(object));
    return object;
  }
  // Aspect 1 matches the square target, so one field of view covers both axes. The far plane at
  // 100 keeps every object in range.
  Camera *AddCamera(const std::string &name, const D3DXVECTOR3 &at, float fov, float nearPlane) {
    Camera *camera = new Camera(name);
    camera->SetPosition(at);
    camera->SetAspectRatio(1.0f);
    camera->SetFov(fov);
    camera->SetNearPlane(nearPlane);
    camera->SetFarPlane(100.0f);
    EXPECT_TRUE(m_pScene->AddObject(camera));
    return camera;
  }

  // Draws mesh 0 in exactly `color`: no lighting, fog, culling or blending, and stage 0 passes the
  // texture factor for both colour and alpha. PushStates and PopStates keep these settings from
  // leaking into the shadow pass or into later draws.
  void DrawFlat(GeomObject *object, D3DCOLOR color) {
    m_pStates->PushStates();
    m_pStates->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_pStates->SetRenderState(D3DRS_FOGENABLE, FALSE);
    m_pStates->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_pStates->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    m_pStates->SetRenderState(D3DRS_TEXTUREFACTOR, color);
    m_pStates->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m_pStates->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    m_pStates->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    m_pStates->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    m_pStates->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m_pStates->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    object->DrawMesh(m_pDevice, 0);
    m_pStates->PopStates();
  }

  // The caster in black on mid-grey, seen from the projector, blurred.
  IDirect3DTexture9 *RenderShadowTexture() {
    // Created once, at 128x128, then reused on later calls.
    if (!m_Target.IsCreated()) {
      EXPECT_EQ(m_Target.Create(m_pDevice, true, 128, 128), D3D_OK);
    }
    EXPECT_EQ(m_Target.BeginRender(false), D3D_OK);
    // Clear to mid-grey 0x7F, which is the neutral level for a receiver scaled by twice the texel:
    // 2 * 0x7F / 255 ≈ 0.996, so 0xC0 stays at about 191. The black caster becomes texel 0 and
    // turns the receiver black.
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x7F7F7F7F, 1.0f, 0);
    // The caster is drawn through the projector's view and projection, so its place in the texture
    // matches what the texture matrix later looks up.
    m_pProjector->Apply();
    DrawFlat(m_pCaster, 0xFF000000);
    m_Target.EndRender();
    // The blur is built once around the target's texture. The source is set again on every call
    // anyway, so a later call blurs the freshly rendered target.
    if (!m_pBlur) m_pBlur = std::make_unique<CRandomBlur>(m_pDevice, m_Target.GetTexture(), 128, 128, false);
    m_pBlur->SetSourceTexture(m_Target.GetTexture());
    m_pBlur->SetTotalBlur(4);
    // The returned texture is the blur's own output. The tests hand it to the module and never
    // release it.
    return m_pBlur->Render();
  }

  // The ground, then (when given) the shadow pass with that texture.
  Image RenderFrame(CProjectionShadows *shadows, IDirect3DTexture9 *texture, const char *file = nullptr) {
    // Black clear: any ground pixel the pass drew as black looks the same as background, which is
    // why the checks only sample inside the ground.
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    m_pDevice->BeginScene();
    // The test's quads face up, away from the cameras' default front side.
    m_pStates->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_pViewer->Apply();
    DrawFlat(m_pGround, kGround);
    // UpdateCamera and SetTexture are called before Render on every frame, so each case can swap
    // textures on the same module.
    if (shadows) {
      shadows->SetTexture(texture);
      shadows->SetCamera(m_pViewer);
      shadows->UpdateCamera(m_pViewer);
      shadows->Render(m_pViewer);
    }
    m_pDevice->EndScene();
    // A null copy yields an empty Image. Its pixel count of zero then fails the size check in the
    // first test.
    IDirect3DSurface9 *copy = CopyRenderTarget(m_pDevice);
    if (!copy) return Image();
    if (file) D3DXSaveSurfaceToFileA(file, D3DXIFF_JPG, copy, nullptr, nullptr);
    Image image = ReadSurface(copy);
    copy->Release();
    return image;
  }

  // Maps a world point to a back-buffer pixel through the viewer's view * projection (D3DX row
  // vectors), a divide by w, and a flip of y. The world origin lies straight below the viewer, so
  // it lands at clip (0, 0) and pixel (64, 64).
  TPixel Project(const D3DXVECTOR3 &world) {
    m_pViewer->UpdateViewMatrix();
    D3DXMATRIX viewProjection = m_pViewer->GetViewMatrix() * m_pViewer->GetProjectionMatrix();
    D3DXVECTOR4 clip;
    D3DXVec3Transform(&clip, &world, &viewProjection);
    return {static_cast<int>((clip.x / clip.w * 0.5f + 0.5f) * kSize),
            static_cast<int>((0.5f - clip.y / clip.w * 0.5f) * kSize)};
  }
  // Samples the green channel, which stands for grey because every colour drawn here is a neutral
  // grey.
  int GreyAt(const Image &image, const D3DXVECTOR3 &world) {
    const TPixel p = Project(world);
    EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x < static_cast<int>(kSize) && p.y < static_cast<int>(kSize));
    return Green(image.At(static_cast<UINT>(p.x), static_cast<UINT>(p.y)));
  }

  // A module on the scene with the ground as its receiver, validated.
  std::unique_ptr<CProjectionShadows> MakeModule() {
    // The projector must be set before ValidateDevice. The receiver is then registered by its
    // scene name, "Ground".
    auto shadows = std::make_unique<CProjectionShadows>(m_pScene.get());
    shadows->SetCamera(m_pViewer);
    shadows->SetProjectorCamera(m_pProjector);
    EXPECT_TRUE(shadows->ValidateDevice());
    shadows->AddShadowedObject("Ground");
    return shadows;
  }

  // A 16x16 single-level texture with every texel set to the same grey and alpha 255. Rows are
  // addressed through Pitch, which may exceed 16 * 4 bytes. The caller releases it.
  IDirect3DTexture9 *UniformTexture(BYTE grey) {
    IDirect3DTexture9 *texture = nullptr;
    EXPECT_EQ(m_pDevice->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        reinterpret_cast<uint32_t *>(static_cast<BYTE *>(locked.pBits) + y * locked.Pitch)[x] =
            D3DCOLOR_ARGB(255, grey, grey, grey);
    texture->UnlockRect(0);
    return texture;
  }

  IDirect3D9 *m_pD3D = nullptr;
  IDirect3DDevice9 *m_pDevice = nullptr;
  CDeviceStateManager *m_pStates = nullptr;
  std::unique_ptr<Scene> m_pScene;
  GeomObject *m_pGround = nullptr, *m_pCaster = nullptr;
  Camera *m_pViewer = nullptr, *m_pProjector = nullptr;
  // Kept across RenderShadowTexture calls within one test and destroyed with the fixture.
  CRenderToTexture m_Target;
  std::unique_ptr<CRandomBlur> m_pBlur;
};

}  // namespace

// The real pipeline end to end: caster rendered from the projector, blurred, then projected onto
// the ground seen by the viewer.
TEST_F(ProjectionShadowsTest, CasterDarkensTheGroundInsideItsProjectionOnly) {
  auto shadows = MakeModule();
  ASSERT_TRUE(shadows->IsValid());
  IDirect3DTexture9 *texture = RenderShadowTexture();
  ASSERT_NE(texture, nullptr);
  // SHADOWS_OUTPUT_DIR comes from the build, so the saved frame lands next to the test binary.
  const std::string file = std::string(SHADOWS_OUTPUT_DIR) + "/projection_shadows.jpg";
  const Image on = RenderFrame(shadows.get(), texture, file.c_str());
  const Image off = RenderFrame(nullptr, nullptr);
  ASSERT_EQ(on.pixels.size(), static_cast<size_t>(kSize * kSize));

  // Under the caster (its projection is about 2.7 wide), beside it inside
  // the projector's view, and outside the projector's view (the border).
  const D3DXVECTOR3 under(0, 0, 0), beside(4, 0, 0), outside(-6.5f, 0, 0);
  // The caster's projection is 2 * 20 / 15 ≈ 2.67 wide, because the caster is 15 below the
  // projector and the ground is 20 below it. The origin is about 1.33 from its edge, so the blur
  // should leave it dark.
  EXPECT_LT(GreyAt(on, under), 40);
  // x = 4 lies past the caster's projection but inside the projector's half-width of 6.19. The
  // texel there is the mid-grey clear colour, so the ground is unchanged.
  EXPECT_NEAR(GreyAt(on, beside), GreyAt(off, beside), 3);
  // x = -6.5 lies beyond 6.19 but within the viewer's 6.84, so it is visible and not projected
  // onto.
  EXPECT_NEAR(GreyAt(on, outside), GreyAt(off, outside), 3);
  // Without the shadow pass the ground is even.
  EXPECT_NEAR(GreyAt(off, under), 0xC0, 2);
  EXPECT_NEAR(GreyAt(off, beside), 0xC0, 2);
}

// The expected receiver value is 2 * texel * 0xC0 / 255. 0x7F gives 191 (≈ 0xC0), 0x40 gives 24576
// / 255 = 96, and 0x00 gives 0.
TEST_F(ProjectionShadowsTest, ReceiverIsScaledByTwiceTheTexelAndKeptOutsideTheProjection) {
  auto shadows = MakeModule();
  const struct {
    BYTE texel;
    int expected;
  } cases[] = {{0x7F, 0xC0}, {0x40, 2 * 0x40 * 0xC0 / 255}, {0x00, 0x00}};
  for (const auto &c : cases) {
    IDirect3DTexture9 *texture = UniformTexture(c.texel);
    const Image frame = RenderFrame(shadows.get(), texture);
    EXPECT_NEAR(GreyAt(frame, {0, 0, 0}), c.expected, 2) << int(c.texel);
    // Outside the projection the ground keeps 0xC0 whatever the texel.
    EXPECT_NEAR(GreyAt(frame, {-6.5f, 0, 0}), 0xC0, 2) << int(c.texel);
    texture->Release();
  }
}

// Render is called on its own, outside any frame, so that only the pass's own state changes are
// compared.
TEST_F(ProjectionShadowsTest, PassRestoresStatesAndMaterials) {
  auto shadows = MakeModule();
  // The ground gets a real material registered in the scene, so the check can see whether the pass
  // swaps it and fails to put it back.
  Material *own = new Material("Ground 01");
  m_pScene->SetMaterial("Ground 01", own);
  m_pGround->GetMesh(0u)->SetMaterial(own);
  const DWORD tci = m_pStates->GetTextureStageState(0, D3DTSS_TEXCOORDINDEX);
  const DWORD ttff = m_pStates->GetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS);
  const DWORD zwrite = m_pStates->GetRenderState(D3DRS_ZWRITEENABLE);
  const DWORD blend = m_pStates->GetRenderState(D3DRS_SRCBLEND);
  const DWORD address = m_pStates->GetSamplerState(0, D3DSAMP_ADDRESSU);
  IDirect3DTexture9 *texture = UniformTexture(0x40);
  shadows->SetTexture(texture);
  shadows->Render(m_pViewer);
  EXPECT_EQ(m_pGround->GetMesh(0u)->GetMaterial(), own);
  EXPECT_EQ(m_pStates->GetTextureStageState(0, D3DTSS_TEXCOORDINDEX), tci);
  EXPECT_EQ(m_pStates->GetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS), ttff);
  EXPECT_EQ(m_pStates->GetRenderState(D3DRS_ZWRITEENABLE), zwrite);
  EXPECT_EQ(m_pStates->GetRenderState(D3DRS_SRCBLEND), blend);
  EXPECT_EQ(m_pStates->GetSamplerState(0, D3DSAMP_ADDRESSU), address);
  // Zero means every PushStates in the pass was matched by a PopStates.
  EXPECT_EQ(m_pStates->GetOpenBracketCount(), 0u);
  // The texture is detached from the module before release.
  shadows->SetTexture(nullptr);
  texture->Release();
}

// The texture matrix takes the viewer's eye-space positions, so the lambda first applies the
// viewer's view matrix, then the texture matrix, then a divide by w.
TEST_F(ProjectionShadowsTest, TextureMatrixMapsTheProjectorsViewOntoTheUnitSquare) {
  auto shadows = MakeModule();
  shadows->UpdateTextureMatrix();
  // A world point through the viewer's view, then the texture matrix.
  auto uv = [&](const D3DXVECTOR3 &world) {
    D3DXVECTOR4 eye, tex;
    D3DXVec3Transform(&eye, &world, &m_pViewer->GetViewMatrix());
    D3DXVec4Transform(&tex, &eye, &shadows->GetTextureMatrix());
    return D3DXVECTOR2(tex.x / tex.w, tex.y / tex.w);
  };
  // The origin lies on both cameras' axes, so it maps to the centre of the texture.
  const D3DXVECTOR2 centre = uv({0, 0, 0});
  EXPECT_NEAR(centre.x, 0.5f, 1e-4f);
  EXPECT_NEAR(centre.y, 0.5f, 1e-4f);
  // The projector's half-width on the ground is 20 tan(0.3); +x goes right
  // and +y goes up the texture (v down).
  const float edge = 20.0f * std::tan(0.3f);
  const D3DXVECTOR2 right = uv({edge, 0, 0}), up = uv({0, edge, 0});
  EXPECT_NEAR(right.x, 1.0f, 1e-3f);
  EXPECT_NEAR(right.y, 0.5f, 1e-3f);
  EXPECT_NEAR(up.x, 0.5f, 1e-3f);
  EXPECT_NEAR(up.y, 0.0f, 1e-3f);
}

// Every failure is logged once with its exact text. Note the differing prefixes, "ERROR:" and
// "Error:", which Count matches as written.
TEST_F(ProjectionShadowsTest, MissingCamerasObjectsAndFilesAreReportedAndDrawNothing) {
  LogMark log;
  CProjectionShadows shadows(m_pScene.get());
  shadows.SetCamera(m_pViewer);
  shadows.SetProjectorCamera(nullptr);
  EXPECT_EQ(log.Count("ERROR: Trying to add NULL as proj camera for projection shadows"), 1u);
  EXPECT_FALSE(shadows.ValidateDevice());
  EXPECT_FALSE(shadows.IsValid());
  shadows.AddShadowedObject("Ground");
  shadows.AddShadowedObject("Nothing");
  EXPECT_EQ(log.Count("ERROR: Trying to add NULL to shadowed objects. Object name: \"Nothing\""), 1u);
  shadows.AddAlphaShadowedObject("Nothing");
  EXPECT_EQ(log.Count("ERROR: Trying to add NULL to alpha shadowed objects. Object name: \"Nothing\""), 1u);
  EXPECT_EQ(shadows.GetShadowedObjects().size(), 1u);
  EXPECT_TRUE(shadows.GetAlphaShadowedObjects().empty());

  // Invalid: camera updates change nothing and the pass draws nothing.
  const D3DXMATRIX before = shadows.GetTextureMatrix();
  // While invalid, UpdateCamera keeps the viewer as the module's camera and leaves the texture
  // matrix as it was.
  shadows.UpdateCamera(m_pProjector);
  EXPECT_EQ(shadows.GetCamera(), m_pViewer);
  EXPECT_EQ(shadows.GetTextureMatrix(), before);
  // A black texture would turn the ground under the projector to 0 if the pass drew, so an
  // unchanged 0xC0 shows nothing was drawn.
  IDirect3DTexture9 *black = UniformTexture(0);
  const Image frame = RenderFrame(&shadows, black);
  EXPECT_NEAR(GreyAt(frame, {0, 0, 0}), 0xC0, 2);
  shadows.SetTexture(nullptr);
  black->Release();

  // A missing file is logged and leaves no texture behind.
  shadows.LoadTexture("NoSuchShadow.png");
  EXPECT_EQ(log.Count("Error: Failed to open projection texture file name \"NoSuchShadow.png\"."), 1u);
  EXPECT_EQ(shadows.GetTexture(), nullptr);
}

// With no receivers the module still validates and the pass changes no pixel.
TEST_F(ProjectionShadowsTest, EmptyModuleValidatesAndDrawsNothing) {
  CProjectionShadows shadows(m_pScene.get());
  shadows.SetCamera(m_pViewer);
  shadows.SetProjectorCamera(m_pProjector);
  EXPECT_TRUE(shadows.ValidateDevice());
  IDirect3DTexture9 *black = UniformTexture(0);
  const Image frame = RenderFrame(&shadows, black);
  EXPECT_NEAR(GreyAt(frame, {0, 0, 0}), 0xC0, 2);
  shadows.SetTexture(nullptr);
  black->Release();
}
