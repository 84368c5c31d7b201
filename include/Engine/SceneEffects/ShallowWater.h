#pragma once
// One water surface with a planar reflection, a refraction of what lies
// under it and a bump-mapped surface effect; without render targets it
// degrades to simple water, the object's own texture scrolled twice by a
// texture mixer.
#include <d3d9.h>
#include <d3dx9math.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/D3DApplication/RandomBlur.h"
#include "Engine/D3DApplication/RenderToTexture.h"
#include "Engine/Scene/RenderQueue.h"
#include "Engine/SceneEffects/TextureMixer.h"
#include "Engine/SceneEffects/WaterfallPond.h"
#include "Engine/Utils/TuningControl.h"

class Camera;
class DiffuseMap;
class GeomObject;
class LightManager;
class Material;
class Scene;

// A scene object in a water pass, with plain clones of the materials that
// use bump, environment, projection or specular maps.
struct WaterSceneObject {
  GeomObject *object = nullptr;
  std::vector<Material *> savedMaterials;
  std::vector<std::unique_ptr<Material>> clones;
};

class ShallowWater {
 public:
  ShallowWater();
  ~ShallowWater();
  ShallowWater(const ShallowWater &) = delete;
  ShallowWater &operator=(const ShallowWater &) = delete;

  void SetQuality(int quality) { m_iQuality = quality; }
  int GetQuality() const { return m_iQuality; }
  void SetWaterObjects(GeomObject *water, GeomObject *fallback);
  void SetEnvironmentTexture(IDirect3DBaseTexture9 *texture);
  void SetBumpTexture(IDirect3DTexture9 *texture);
  void SetEffectFileName(const std::string &name) { m_Pond.SetEffectFileName(name); }
  void SetLightSystem(LightManager *lights);
  void SetUseRefraction(bool on) { m_bUseRefraction = on; }
  bool GetUseRefraction() const { return m_bUseRefraction; }
  void SetUseReflectionDepth(bool on);
  // What the planar specular layer shows; the specular target exists only
  // when a source is set before Init.
  void SetSpecularSource(RenderQueueObject *source) { m_pSpecularSource = source; }
  void AddSpecularOccluder(GeomObject *object);
  int Init(TuningControl &tuning);

  void AddReflectionObjects(Scene *scene, const char *pattern);
  void AddReflectionObject(GeomObject *object);
  void AddReflectionQueueObject(RenderQueueObject *object);
  void RemoveReflectionQueueObject(GeomObject *object);
  void AddReflectionCallback(std::function<void()> callback, bool afterObjects);
  void AddRefractionObjects(Scene *scene, const char *pattern);
  void AddRefractionObject(GeomObject *object);
  void RemoveRefractionObject(GeomObject *object);

  void SetFogDensity(float density) { m_Pond.SetFogDensity(density); }
  void RenderTextures(Camera *camera);
  void SetFogColor(float r, float g, float b) { m_Pond.SetFogColor(r, g, b); }
  void Render();
  void SetSpecularLevel(float level) { m_Pond.SetSpecularLevel(level); }
  // Fog of the reflection pass only; off unless enabled.
  void SetReflectionFogColor(float r, float g, float b) { m_ReflectionFogColor = D3DXVECTOR4(r, g, b, 1.0f); }
  void SetReflectionFogDensity(float density) { m_fReflectionFogDensity = density; }
  void SetReflectionFogEnabled(bool on) { m_bReflectionFog = on; }
  // While the pond cannot be seen (outside the view, or hidden behind the
  // scene by the occlusion count of its surface two frames before) its
  // off-screen passes are skipped. Off when another effect samples them.
  void SetSkipPassesWhenHidden(bool on) { m_bSkipWhenHidden = on; }
  bool IsPondHidden() const { return m_bPondHidden; }
  // An object drawn elsewhere that shows the passes' pictures (the ice): the
  // passes go on while it can be seen, its draw counted by CountPassUsers.
  void AddPassUser(GeomObject *object);
  // Runs `draw`, the frame's drawing of the pass users, under their count.
  void CountPassUsers(const std::function<void()> &draw);

  // On-screen previews of the targets under "Water.Textures.", drawn by
  // DrawTexturePreviews while their ".Enable" value is set.
  void RegisterTexturePreviews(TuningControl &tuning);

  void UpdateClipPlanes();
  void SetClipPlaneShift(float shift);
  void SetUseTextureSpaceOptimization(bool on);
  void SetBumpLayerSpeed(int layer, float x, float y);

  CRenderToTexture &GetReflectionTarget() { return m_ReflectionTarget; }
  CRenderToTexture &GetRefractionTarget() { return m_RefractionTarget; }
  CRenderToTexture &GetSpecularTarget() { return m_SpecularTarget; }
  CRandomBlur *GetSpecularBlur() const { return m_pSpecularBlur.get(); }
  CRandomBlur *GetReflectionBlur() const { return m_pReflectionBlur.get(); }
  IDirect3DTexture9 *GetDepthTexture() { return m_Pond.GetDepthTexture(); }
  CLocalTimer &GetPondTimer() { return m_Pond.GetTimer(); }
  IDirect3DTexture9 *GetSmoothedReflection() const { return m_pSmoothedReflection; }
  // The part of the screen-space textures the passes fill (see
  // CWaterfallPond::SetTextureArea), and that of the reflection as a
  // rectangle of texture coordinates (left, top, right, bottom).
  const D3DXVECTOR2 &GetTextureArea() const { return m_Pond.GetTextureArea(); }
  D3DXVECTOR4 GetReflectionArea() const { return TextureAreaRect(GetTextureArea(), true); }
  UINT GetDepthWidth() const { return m_uDepthWidth; }
  UINT GetReflectionWidth() const { return m_uReflectionWidth; }
  std::string GetEffectError() const { return m_Pond.GetLastError(); }
  CWaterfallPond &GetPond() { return m_Pond; }
  GeomObject *GetWaterObject() const { return m_pWaterObject; }
  TextureMixer *GetMixer() const { return m_pMixer.get(); }
  const D3DXPLANE &GetMirrorPlane() const { return m_MirrorPlane; }

 private:
  // The samples one draw of each frame leaves, counted by occlusion queries
  // and read two frames later.
  class COcclusionCount {
   public:
    ~COcclusionCount() { Release(); }
    // Counts what `draw` draws in that frame; without queries it only draws.
    void Count(IDirect3DDevice9 *device, unsigned long long frame, bool &unavailable,
               const std::function<void()> &draw);
    // 1 when the draw of that frame showed, 0 when it did not, -1 when that
    // is not known. Waits (up to a second) for a count still on its way.
    int Shown(unsigned long long frame);
    void Release();

   private:
    struct Slot {
      IDirect3DQuery9 *query = nullptr;
      bool pending = false;
      unsigned long long frame = 0;
    };
    Slot m_Slots[3];
  };
  bool FindPondHidden(Camera *camera);
  void DrawPondSurface();
  // Fits the passes to the water's screen rectangle, with a margin.
  void FitToWater(Camera *camera, const D3DVIEWPORT9 &viewport);
  // The renderer's re-creation registers its tuning again, whose projection
  // scale would replace the frame's fit: the fit is given back after it.
  void PrepareSurface();
  // Shrinks the part of the targets the passes fill to the screen area they
  // serve.
  void UpdateTextureArea(const D3DVIEWPORT9 &viewport);

  HRESULT CreateRenderTargets();
  void SetupSmoothing(TuningControl &tuning);
  void SetupTextureMixer(TuningControl &tuning);
  void RenderReflection(Camera *camera);
  void RenderRefraction(Camera *camera);
  void RenderSpecular(Camera *camera);
  void DrawSpecularOccluders();
  void SetupSpecularSmoothing(TuningControl &tuning);
  // Gives the camera its projection times translate(shift) times scale and
  // applies it, so that what a pass draws (its callbacks too) fills the
  // target with the fitted part of the view; returns the projection it had.
  D3DXMATRIX ApplyFittedProjection(Camera *camera, float shiftY, float shiftZ = 0.0f);
  std::unique_ptr<WaterSceneObject> MakeSceneObject(GeomObject *object);

  int m_iQuality = 2;
  IDirect3DDevice9 *m_pDevice = nullptr;
  IDirect3DBaseTexture9 *m_pEnvironmentTexture = nullptr;
  IDirect3DTexture9 *m_pBumpTextures[3] = {nullptr, nullptr, nullptr};
  CWaterfallPond m_Pond;
  Camera *m_pCamera = nullptr;
  bool m_bSkipWhenHidden = true, m_bPondHidden = false, m_bPondInView = true;
  bool m_bQueriesUnavailable = false;
  COcclusionCount m_SurfaceCount, m_UserCount;
  std::vector<GeomObject *> m_PassUsers;
  // Counts of frames up to the last reset say nothing of the present view.
  unsigned long long m_uPondFrame = 0, m_uPondResetFrame = 0;
  Camera *m_pPondCamera = nullptr;
  GeomObject *m_pWaterObject = nullptr;
  GeomObject *m_pFallbackObject = nullptr;
  CRenderToTexture m_ReflectionTarget;
  std::vector<RenderQueueObjectPart *> m_ReflectionParts;
  std::vector<std::function<void()>> m_BeforeReflection, m_AfterReflection;
  std::vector<std::unique_ptr<WaterSceneObject>> m_ReflectionList;
  std::unique_ptr<CRandomBlur> m_pReflectionBlur;
  IDirect3DTexture9 *m_pSmoothedReflection = nullptr;
  UINT m_uReflectionWidth = 512, m_uReflectionHeight = 512;
  CRenderToTexture m_RefractionTarget;
  bool m_bUseRefraction = true;
  std::vector<std::unique_ptr<WaterSceneObject>> m_RefractionList;
  UINT m_uRefractionWidth = 512, m_uRefractionHeight = 512, m_uDepthWidth = 512, m_uDepthHeight = 512;
  DiffuseMap *m_pMixerMap = nullptr;
  CManagedTexture *m_pMixerTexture = nullptr;  // reference counted
  std::unique_ptr<TextureMixer> m_pMixer;
  D3DXPLANE m_MirrorPlane{0, 0, 1, 0}, m_ReflectionClipPlane{0, 0, 1, 0}, m_RefractionClipPlane{0, 0, -1, 0};
  float m_fClipPlaneShift = 0.0f;
  bool m_bUseTextureSpaceOptimization = true;
  bool m_bFitted = false;
  D3DXVECTOR2 m_FitScale{1.0f, 1.0f}, m_FitShift{0.0f, 0.0f};
  bool m_bTargetsCreated = false;
  bool m_bUseReflectionDepth = false;
  CRenderToTexture m_SpecularTarget;
  std::unique_ptr<CRandomBlur> m_pSpecularBlur;
  UINT m_uSpecularWidth = 512, m_uSpecularHeight = 512;
  RenderQueueObject *m_pSpecularSource = nullptr;
  std::vector<GeomObject *> m_SpecularOccluders;
  std::unique_ptr<Material> m_pOccluderMaterial;
  D3DXVECTOR4 m_ReflectionFogColor{0.0f, 0.0f, 0.0f, 1.0f};
  float m_fReflectionFogDensity = 0.0f;
  bool m_bReflectionFog = false;
  bool m_bSpecularPlaneTaken = false;
  D3DXPLANE m_SpecularPlane{0, 0, 1, 0};
  std::unique_ptr<TuningControl::CLinkOwner> m_pLinks;
};
