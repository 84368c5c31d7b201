#pragma once
// The water surface renderer: draws the surface buffers with a D3DX effect
// compiled with feature defines, keeping every parameter's value itself so
// that values set before the effect exists, or lost with the device, reach
// the effect when it is (re)created.
#include <d3d9.h>
#include <d3dx9.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/DeviceObject.h"
#include "Engine/D3DApplication/RenderToTexture.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Graphics/EffectManager.h"
#include "Engine/SceneEffects/PerfEvent.h"
#include "Engine/SceneEffects/WaterSurfaceBuffers.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Utils/TuningControl.h"

class Camera;
class GeomObject;
class LightManager;
class Material;
class Object;

// The screen-space textures of the water hold the fitted screen area in a
// corner of their own: the pictures drawn through the mirror (reflection,
// specular, reflection depth), being upside down, in the lower left one, the
// others in the upper left one. `area` is the part of each side they take.
void SetTargetArea(CRenderToTexture &target, const D3DXVECTOR2 &area, bool mirrored);
// That corner as texture coordinates (left, top, right, bottom).
D3DXVECTOR4 TextureAreaRect(const D3DXVECTOR2 &area, bool mirrored);

// A variable of a technique written by a handler at every evaluation; the
// name is looked up once, at the first evaluation.
struct EffectVariableBinding {
  std::string name;
  TEffectVariablePtr variable;
  Technique *technique = nullptr;
  bool resolved = false;
  std::function<void(EffectVariable &)> handler;

  void Evaluate();
};

class CWaterfallPond : public CDeviceObject, public EffectUpdateObserver {
 public:
  CWaterfallPond();
  ~CWaterfallPond() override;

  void OnDeviceLost() override;
  // A reloaded "WaterDepth" is looked up again.
  void OnEffectsUpdated(std::weak_ptr<Effect> effect) override;

  // Parameters by semantic: stored, and passed on at once when the effect
  // has the parameter.
  void SetFloat(const char *semantic, float value);
  void SetVector(const char *semantic, const D3DXVECTOR4 &value);
  void SetTexture(const char *semantic, IDirect3DBaseTexture9 *texture);
  const D3DXVECTOR4 *GetStoredVector(const char *semantic) const;

  void SetDiffuseTexture(IDirect3DBaseTexture9 *t) { SetTexture("TextureDiffuse", t); }
  void SetBumpTexture(IDirect3DBaseTexture9 *t, int index);
  // Also switches the planar specular layer on.
  void SetSpecularTexture(IDirect3DBaseTexture9 *t);
  void SetEnvironmentTexture(IDirect3DBaseTexture9 *t) { SetTexture("TextureEnvironment", t); }
  void SetReflectionTexture(IDirect3DBaseTexture9 *t) { SetTexture("TextureReflection", t); }
  void SetRefractionTexture(IDirect3DBaseTexture9 *t) { SetTexture("TextureRefraction", t); }
  void SetFogDensity(float density);
  void SetFogColor(float r, float g, float b);
  void SetSpecularLevel(float level) { SetFloat("SpecularLevel", level); }
  void SetProjectionScale(float x, float y, float z, float w);
  void SetProjectionShift(float x, float y);
  const D3DXVECTOR4 &GetProjectionScale() const { return m_vProjectionScale; }
  const D3DXVECTOR4 &GetProjectionShift() const { return m_vProjectionShift; }
  // The part of each side of the screen-space textures that the passes fill
  // (1, 1 unless the screen area they serve is smaller than the targets); the
  // effect samples them through the projection scale and shift combined
  // with it.
  void SetTextureArea(float x, float y);
  const D3DXVECTOR2 &GetTextureArea() const { return m_TextureArea; }
  // component 0..5: layer 1 x, y, layer 2 x, y, layer 3 x, y.
  void SetBumpSpeed(int component, float value);

  void SetUseRefraction(bool on);
  bool GetUseRefraction() const { return m_bRefraction; }
  void SetUseReflectionDepth(bool on) { m_bReflectionDepth = on; }
  void SetDepthEnabled(bool on) { m_bDepth = on; }
  void SetSimpleDiffuse(bool on) { m_bSimpleDiffuse = on; }
  void SetLowQuality(bool on) { m_bLowQuality = on; }
  void EnableSpecularLightSource();
  void SetLightSystem(LightManager *lights) { m_pLightSystem = lights; }
  void SetEffectFileName(const std::string &name) { m_sEffectFileName = name; }
  void SetCamera(Camera *camera) { m_pCamera = camera; }
  void SetWaterObject(GeomObject *object);
  void SetDepthTextureSize(UINT width, UINT height);
  void SetDepthFactor(float factor) { m_fDepthFactor = factor; }
  void SetClipPlaneShift(float shift);

  // Water depth: the objects under the surface drawn into an R16F target as
  // the length of the view ray under the water times the depth factor.
  HRESULT CreateDepthTarget();
  HRESULT CreateReflectionDepthTarget();
  bool FindDepthEffect();
  void BindDepthVariables();
  void UpdateDepthVariables();
  void UpdateClipPlane();
  void RenderDepth();
  void RenderReflectionDepth();
  void AddDepthObject(GeomObject *object);
  void RemoveDepthObject(GeomObject *object);
  void AddReflectionDepthObject(GeomObject *object);
  IDirect3DTexture9 *GetDepthTexture();
  IDirect3DTexture9 *GetReflectionDepthTexture();
  bool IsDepthEnabled() const { return m_bDepth; }
  bool IsReflectionDepthEnabled() const { return m_bReflectionDepth; }
  size_t GetDepthBindingCount() const { return m_DepthBindings.size(); }
  const D3DXPLANE &GetDepthClipPlane() const { return m_DepthClipPlane; }
  float GetDepthFactor() const { return m_fDepthFactor; }
  void SetViewProjection(const D3DXMATRIX &m) { m_ViewProjection = m; }

  // Reads and links the tuning keys under prefix; the links made by an
  // earlier call are dropped, so a re-creation adds no handlers.
  void RegisterTuning(const std::string &prefix, TuningControl &tuning);
  // prefix.ProjectionShift.X and .Y, linked to SetProjectionShift; not part
  // of RegisterTuning.
  void RegisterProjectionShiftTuning(const std::string &prefix, TuningControl &tuning);

  // Froth: a texture projected onto the surface from above by a camera
  // object, added over what is there.
  void SetFrothTexture(IDirect3DTexture9 *texture);
  void SetFrothCamera(Object *camera);
  void SetFrothCameraWidth(float width) { m_fFrothWidth = width; }
  void SetFrothCameraHeight(float height) { m_fFrothHeight = height; }
  void SetFrothCameraShiftX(float shift) { m_fFrothShiftX = shift; }
  void SetFrothCameraShiftY(float shift) { m_fFrothShiftY = shift; }
  void RenderFroth();
  Material *GetFrothMaterial() const { return m_pFrothMaterial.get(); }
  float GetFrothCameraWidth() const { return m_fFrothWidth; }
  float GetFrothCameraHeight() const { return m_fFrothHeight; }

  // Simple-diffuse water: the diffuse texture tiled, scrolled and faded.
  // Binding handlers: the texture transform (scaling by the tiling, moving by
  // speed times the timer's time) and the texture factor (alpha in the top
  // byte).
  void SetSimpleDiffuseTiling(float x, float y) { m_DiffuseTiling = D3DXVECTOR2(x, y); }
  void SetSimpleDiffuseSpeed(float x, float y) { m_DiffuseSpeed = D3DXVECTOR2(x, y); }
  void SetSimpleDiffuseAlpha(float alpha) { m_fDiffuseAlpha = alpha; }
  void ComputeDiffuseTransform(EffectVariable &variable);
  void ComputeDiffuseAlpha(EffectVariable &variable);
  bool IsSimpleDiffuse() const { return m_bSimpleDiffuse; }
  // Makes the device resources again when they were lost or a switch
  // changed; drawing does it first anyway.
  void Prepare() {
    if (m_bNeedsRecreate) Recreate();
  }
  // A frame's drawing: the depth passes, then the surface.
  void RenderDepthPasses();
  void RenderSurface();

  const std::string &GetLastError() const { return m_sLastError; }
  ID3DXEffect *GetEffect() const { return m_pEffect; }
  CLocalTimer &GetTimer() { return m_Timer; }
  WaterSurfaceBuffers &GetSurface() { return m_Surface; }
  bool IsSpecularLightOn() const { return m_bSpecularLight; }

 private:
  void SetIdentityWorld();
  struct Value {
    bool isTexture = false;
    D3DXVECTOR4 vector{0.0f, 0.0f, 0.0f, 0.0f};
    IDirect3DBaseTexture9 *texture = nullptr;
    bool set = false;
  };

  void Recreate();
  void CreateFrothMaterial();
  bool FindSimpleDiffuseEffect();
  void DrawSimpleDiffuse();
  void PassProjection();
  void DrawDepthObjects(const std::vector<GeomObject *> &objects, bool worldPerMesh);
  // The surface's rectangle in the viewport of a target through the current
  // view-projection; false when it cannot be bounded.
  bool GetSurfaceRect(const D3DVIEWPORT9 &viewport, RECT *rect) const;
  void CreateEffect();
  void PassOn(const std::string &semantic, const Value &value);
  void UpdateParameters();
  D3DXHANDLE Handle(const std::string &semantic) const;

  CLocalTimer m_Timer;
  WaterSurfaceBuffers m_Surface;
  Camera *m_pCamera = nullptr;
  bool m_bNeedsRecreate = true;
  D3DXVECTOR2 m_BumpOffset[3];
  D3DXVECTOR2 m_BumpSpeed[3];
  std::map<std::string, Value> m_Values;
  std::map<std::string, D3DXHANDLE> m_Handles;
  D3DXMATRIX m_World, m_WorldView, m_ViewProjection;
  D3DXVECTOR4 m_vProjectionScale{1.0f, 1.0f, 1.0f, 1.0f};
  D3DXVECTOR4 m_vProjectionShift{0.0f, 0.0f, 0.0f, 0.0f};
  D3DXVECTOR2 m_TextureArea{1.0f, 1.0f};
  UINT m_uDepthWidth = 512, m_uDepthHeight = 512;
  float m_fDepthFactor = 0.01f;
  float m_fClipPlaneShift = 0.0f;
  bool m_bReflectionDepth = false, m_bDepth = true, m_bRefraction = true, m_bSimpleDiffuse = false;
  bool m_bLowQuality = false, m_bSpecularPlanar = false, m_bSpecularLight = false;
  std::string m_sTuningPrefix;
  TuningControl *m_pTuning = nullptr;
  std::unique_ptr<TuningControl::CLinkOwner> m_pLinks, m_pShiftLinks;
  std::string m_sLastError;
  ID3DXEffect *m_pEffect = nullptr;
  bool m_bEffectDepth = false;  // the effect was built to read the depth texture
  std::string m_sEffectFileName = "water.fx";
  LightManager *m_pLightSystem = nullptr;
  IDirect3DDevice9 *m_pDevice = nullptr;

  // Depth passes.
  bool m_bDepthPass = false;
  D3DXPLANE m_DepthClipPlane{0.0f, 0.0f, 1.0f, 0.0f};
  CRenderToTexture m_DepthTarget, m_ReflectionDepthTarget;
  std::vector<GeomObject *> m_DepthObjects, m_ReflectionDepthObjects;
  Effect m_DepthEffect;
  Technique m_DepthTechnique;
  bool m_bDepthEffectFound = false;
  TEffectVariablePtr m_pWorldMatrixVariable, m_pDiffuseVariable;
  std::vector<EffectVariableBinding> m_DepthBindings;

  // Froth.
  IDirect3DTexture9 *m_pFrothTexture = nullptr;
  Object *m_pFrothCamera = nullptr;
  D3DXVECTOR3 m_FrothCameraPosition{0.0f, 0.0f, 0.0f};
  float m_fFrothWidth = 512.0f, m_fFrothHeight = 512.0f, m_fFrothShiftX = 0.0f, m_fFrothShiftY = 0.0f;
  std::unique_ptr<Material> m_pFrothMaterial;

  // Simple diffuse.
  D3DXVECTOR2 m_DiffuseTiling{1.0f, 1.0f}, m_DiffuseSpeed{0.0f, 0.0f};
  float m_fDiffuseAlpha = 0.7f;
  Effect m_SimpleDiffuseEffect;
  Technique m_SimpleDiffuseTechnique;
  bool m_bSimpleDiffuseEffectFound = false;
  std::vector<EffectVariableBinding> m_SimpleDiffuseBindings;
};
