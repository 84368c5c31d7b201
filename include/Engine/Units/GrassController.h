#pragma once
// Owns the grass areas of a scene: finds the surfaces "Grass_SurfaceNN" and
// the samples "Grass_SampleNN", decides from tuning keys which sample grows
// where and how densely at each graphics quality, binds the wind keys to all
// areas and draws them every frame from the farthest to the nearest.
#include <d3d9.h>
#include <d3dx9.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/Units/Grass.h"
#include "Engine/Utils/TuningControl.h"

class GeomObject;
class Scene;
class Surface;

class GrassController {
 public:
  GrassController(Scene *scene, const D3DCAPS9 *caps, TuningControl *tuning, const std::string &prefix,
                  int quality, const std::string &ambientPrefix);
  GrassController(Scene *scene, const D3DCAPS9 *caps);
  ~GrassController();
  GrassController(const GrassController &) = delete;
  GrassController &operator=(const GrassController &) = delete;

  void Clear();
  void Generate(int quality);
  void RegisterQualityDefaults(const std::string &pairName);
  void CreateArea(GeomObject *surface, GeomObject *sample, int sampleNumber, const std::string &heightMap,
                  int quality);
  void DeriveQualityLevels();
  void RegisterTuning();
  void SetQuality(int quality);
  void Update();
  void DrawDebug();

  void SetFog(const TFogParams &fog);
  void SetSecondFog(const TFogParams &fog) { m_SecondFog = fog; }
  const TFogParams &GetFog() const { return m_Fog; }
  const TFogParams &GetSecondFog() const { return m_SecondFog; }

  GrassArea *AddArea(const GrassParams &params);
  GrassArea *FindArea(const std::string &surfaceName) const;
  int GetAreaCount() const { return static_cast<int>(m_Areas.size()); }
  GrassArea *GetArea(int index) const;

  void SetFrustumCulling(bool on);
  void SetUseProjectionShadows(bool on);
  void SetUseDoublePass(bool on);
  void SetSoftGrass(bool on);
  void SetMaxDrawDistance(float distance);
  void SetWaveDistort(float x, float y, float z);
  void SetWaveDistortX(const D3DXVECTOR4 &v);
  void SetWaveDistortY(const D3DXVECTOR4 &v);
  void SetWaveDistortZ(const D3DXVECTOR4 &v);
  void SetWaveDirX(const D3DXVECTOR4 &v);
  void SetWaveDirY(const D3DXVECTOR4 &v);
  void SetWaveSpeed(const D3DXVECTOR4 &v);
  void SetLightingWaveScale(const D3DXVECTOR4 &v);
  void SetLightingScaleBias(const D3DXVECTOR4 &v);
  void SetAmbient(const D3DXVECTOR4 &v);
  void SortTriangles(const D3DXVECTOR3 &point, bool farthestFirst);

  // Shared drawing resources, made on first need.
  IDirect3DVertexShader9 *GetVertexShader();
  IDirect3DVertexShader9 *GetShadowVertexShader();
  IDirect3DVertexDeclaration9 *GetVertexDeclaration();

  Surface *GetSurface(GeomObject *object, int32_t widthCells, int32_t heightCells);
  const std::vector<GeomObject *> &GetSurfaces() const { return m_Surfaces; }
  const std::vector<GeomObject *> &GetSamples() const { return m_Samples; }
  int GetQuality() const { return m_iQuality; }

 private:
  struct TCachedSurface {
    std::unique_ptr<Surface> surface;
    int32_t widthCells = 0;
    int32_t heightCells = 0;
  };
  // A key's value, created with the default when absent; enabled and used.
  float Key(const std::string &name, float defaultValue);
  // The names of every key RegisterTuning links, in link order.
  std::vector<std::string> TuningKeys() const;
  std::string AmbientPrefix() const;
  void ReleaseShaders();
  template <class F>
  void ForAreas(F f) {
    for (const std::unique_ptr<GrassArea> &area : m_Areas) f(area.get());
  }

  TuningControl *m_pTuning = nullptr;
  int m_iQuality = 0;
  std::string m_sPrefix;
  std::string m_sAmbientPrefix;
  Scene *m_pScene;
  TFogParams m_Fog, m_SecondFog;
  const D3DCAPS9 *m_pCaps;
  std::vector<std::unique_ptr<GrassArea>> m_Areas;
  IDirect3DVertexShader9 *m_pVertexShader = nullptr;
  IDirect3DVertexShader9 *m_pShadowVertexShader = nullptr;
  IDirect3DVertexDeclaration9 *m_pDeclaration = nullptr;
  // A resource that failed is not tried again until the fog mode changes.
  bool m_bVertexShaderFailed = false, m_bShadowShaderFailed = false, m_bDeclarationFailed = false;
  std::map<GeomObject *, TCachedSurface> m_SurfaceCache;
  std::vector<GeomObject *> m_Surfaces;
  std::vector<GeomObject *> m_Samples;
  TuningControl::CLinkOwner m_Links;
};
