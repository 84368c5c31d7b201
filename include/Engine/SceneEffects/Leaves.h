#pragma once
// Foliage that sways in the wind: one scene geometry object drawn through a
// vs_1_1 shader that displaces its vertices by four travelling sine waves,
// scaled by a Perlin gust. Also a render-queue object with a single part.
#include <d3d9.h>
#include <d3dx9.h>

#include <string>

#include "Engine/Scene/RenderQueue.h"
#include "Engine/Utils/Timer.h"

class CDeviceStateManager;
class GeomObject;
class LeavesController;
class Scene;

class Leaves : public RenderQueueObject, public RenderQueueObjectPart {
 public:
  static constexpr int kSortGroup = 200000;

  explicit Leaves(LeavesController *controller);
  ~Leaves() override = default;
  Leaves(const Leaves &) = delete;
  Leaves &operator=(const Leaves &) = delete;

  // RenderQueueObject: the leaves are their own single part.
  unsigned int GetPartCount() override { return 1; }
  RenderQueueObjectPart *GetPart(unsigned int) override { return this; }
  // RenderQueueObjectPart.
  void Draw() override;
  // Minus the distance from the scene's camera to the object.
  void UpdateSortKey() override;

  // False (with its log line) for an object without meshes. With a shader,
  // the meshes stop binding their own vertex format.
  bool Init(Scene *scene, GeomObject *object, IDirect3DVertexShader9 *shader,
            IDirect3DVertexDeclaration9 *declaration);
  void Show() { m_bShown = true; }
  // The gust factor for the wind timer's current time.
  void UpdateWind();
  // True when the object's world box is inside the current camera's view.
  bool IsInView() const;

  void SetWaveDistort(float x, float y, float z);
  void SetWaveDistortX(const D3DXVECTOR4 &value) { m_WaveDistortX = value; }
  void SetWaveDistortY(const D3DXVECTOR4 &value) { m_WaveDistortY = value; }
  void SetWaveDistortZ(const D3DXVECTOR4 &value) { m_WaveDistortZ = value; }
  void SetWaveDirX(const D3DXVECTOR4 &value) { m_WaveDirX = value; }
  void SetWaveDirY(const D3DXVECTOR4 &value) { m_WaveDirY = value; }
  void SetWaveSpeed(const D3DXVECTOR4 &value) { m_WaveSpeed = value; }
  void SetLightingWaveScale(const D3DXVECTOR4 &value) { m_LightingWaveScale = value; }
  void SetLightingScaleBias(const D3DXVECTOR4 &value) { m_LightingScaleBias = value; }
  void SetAmbient(const D3DXVECTOR4 &value) { m_Ambient = value; }
  const D3DXVECTOR4 &GetWaveDistortX() const { return m_WaveDistortX; }
  const D3DXVECTOR4 &GetWaveDistortY() const { return m_WaveDistortY; }
  const D3DXVECTOR4 &GetWaveDistortZ() const { return m_WaveDistortZ; }
  const D3DXVECTOR4 &GetWaveDirX() const { return m_WaveDirX; }
  const D3DXVECTOR4 &GetWaveDirY() const { return m_WaveDirY; }
  const D3DXVECTOR4 &GetWaveSpeed() const { return m_WaveSpeed; }
  const D3DXVECTOR4 &GetLightingWaveScale() const { return m_LightingWaveScale; }
  const D3DXVECTOR4 &GetLightingScaleBias() const { return m_LightingScaleBias; }
  const D3DXVECTOR4 &GetAmbient() const { return m_Ambient; }
  // WaveDistortX/Y/Z times the gust of the last wind update.
  const D3DXVECTOR4 &GetCurrentDistortX() const { return m_CurrentDistortX; }
  const D3DXVECTOR4 &GetCurrentDistortY() const { return m_CurrentDistortY; }
  const D3DXVECTOR4 &GetCurrentDistortZ() const { return m_CurrentDistortZ; }

  void SetWaveFrequency(float value) { m_fWaveFrequency = value; }
  void SetWindMaxScale(float value) { m_fWindMaxScale = value; }
  void SetWindMinScale(float value) { m_fWindMinScale = value; }
  void SetWindChangeFrequency(float value) { m_fWindChangeFrequency = value; }
  float GetWaveFrequency() const { return m_fWaveFrequency; }
  float GetWindMaxScale() const { return m_fWindMaxScale; }
  float GetWindMinScale() const { return m_fWindMinScale; }
  float GetWindChangeFrequency() const { return m_fWindChangeFrequency; }

  void SetLighting(bool lighting) {
    m_bLighting = lighting;
    m_bRefreshRequested = true;
  }
  bool IsLighting() const { return m_bLighting; }
  void SetUseEffect(bool use) { m_bUseEffect = use; }
  bool GetUseEffect() const { return m_bUseEffect; }
  void SetProjectionShadows(bool on) { m_bProjectionShadows = on; }
  bool GetProjectionShadows() const { return m_bProjectionShadows; }
  void SetShadowProjectionMatrix(const D3DXMATRIX &matrix) { m_ShadowProjection = matrix; }
  void RequestRefresh() { m_bRefreshRequested = true; }

  // Handles owned by the controller.
  void SetVertexShader(IDirect3DVertexShader9 *shader) { m_pVertexShader = shader; }
  void SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration) { m_pVertexDeclaration = declaration; }
  void SetShadowVertexShader(IDirect3DVertexShader9 *shader) { m_pShadowVertexShader = shader; }
  void SetShadowVertexDeclaration(IDirect3DVertexDeclaration9 *declaration) {
    m_pShadowVertexDeclaration = declaration;
  }
  IDirect3DVertexShader9 *GetVertexShader() const { return m_pVertexShader; }
  IDirect3DVertexShader9 *GetShadowVertexShader() const { return m_pShadowVertexShader; }

  GeomObject *GetObject() const { return m_pObject; }
  const std::string &GetName() const { return m_sName; }
  bool IsInitialised() const { return m_bInitialised; }
  bool IsShown() const { return m_bShown; }
  // Takes the object without the checks of Init (the controller's attach).
  void Attach(Scene *scene, GeomObject *object, IDirect3DVertexShader9 *shader,
              IDirect3DVertexDeclaration9 *declaration);
  CLocalTimer &GetWindTimer() { return m_WindTimer; }

 private:
  // Constants c0 to c25 shared by the shader and shadow paths; false when
  // the device has no transforms to offer.
  void SetCommonConstants(bool alwaysLighting);
  void SetupShaderPath();
  void SetupShadowPath();
  void SetupEffectPath();

  LeavesController *m_pController;
  CDeviceStateManager *m_pStateManager;
  IDirect3DDevice9 *m_pDevice;
  bool m_bInitialised = false;
  IDirect3DVertexDeclaration9 *m_pVertexDeclaration = nullptr;
  IDirect3DVertexShader9 *m_pVertexShader = nullptr;
  CLocalTimer m_WindTimer;
  Scene *m_pScene = nullptr;
  GeomObject *m_pObject = nullptr;
  D3DXVECTOR4 m_WaveDistortX{0, 0, 0, 0}, m_WaveDistortY{0, 0, 0, 0}, m_WaveDistortZ{0, 0, 0, 0};
  D3DXVECTOR4 m_WaveDirX{0, 0, 0, 0}, m_WaveDirY{0, 0, 0, 0};
  D3DXVECTOR4 m_WaveSpeed{0, 0, 0, 0};
  D3DXVECTOR4 m_LightingWaveScale{0, 0, 0, 0};
  D3DXVECTOR4 m_LightingScaleBias{0, 0, 0, 0};
  std::string m_sName;
  bool m_bRefreshRequested = true;
  bool m_bShown = false;
  float m_fWaveFrequency = 1.0f;
  float m_fWindMaxScale = 1.0f;
  float m_fWindMinScale = 1.0f;
  float m_fWindChangeFrequency = 0.0f;
  D3DXVECTOR4 m_CurrentDistortX{0, 0, 0, 0}, m_CurrentDistortY{0, 0, 0, 0}, m_CurrentDistortZ{0, 0, 0, 0};
  D3DXMATRIX m_ShadowProjection;
  IDirect3DVertexDeclaration9 *m_pShadowVertexDeclaration = nullptr;
  IDirect3DVertexShader9 *m_pShadowVertexShader = nullptr;
  bool m_bProjectionShadows = false;
  D3DXVECTOR4 m_Ambient{1, 1, 1, 1};
  bool m_bLighting = true;
  bool m_bUseEffect = false;
};
