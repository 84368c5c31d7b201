#pragma once
// The night sky: the catalogue stars as camera-centred twinkling billboards,
// the space backgrounds carried along with them, and the sun and moon. Stars
// and backgrounds turn with the sidereal time of the sky's date about the
// celestial pole, tilted for the observer's latitude and longitude.
#include <d3d9.h>
#include <d3dx9math.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Engine/D3DApplication/BufferManager.h"
#include "Engine/Scene/Material.h"
#include "Engine/SceneEffects/StarCatalogue.h"
#include "Engine/SceneEffects/SunObject.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Utils/TuningControl.h"

class EffectVariable;
class GeomObject;
class Scene;

// The whole of "stars.bin" from the main storage; empty when there is none.
std::vector<uint8_t> ReadStarsFile();

class CStarrySky {
 public:
  struct Star {
    uint32_t m_uHD = 0;
    float m_fRightAscension = 0, m_fDeclination = 0;
    float m_fMagnitude = 0, m_fAbsoluteMagnitude = 0, m_fDistance = 0, m_fSize = 0;
    std::string m_sSpectralType;
    uint32_t m_uColor = 0;
    std::string m_sConstellation, m_sBayerName;
    uint8_t m_uFlag = 0;
    std::string m_sProperName;
    D3DXVECTOR3 m_vPosition{0, 0, 0};  // sky frame at J2000.0, radius 300000
  };

  // Position, colour, the sprite's corner and the two twinkle phases.
  struct TStarVertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
    float phase1, phase2;
  };
  static const DWORD kStarFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;

  CStarrySky();
  ~CStarrySky();
  CStarrySky(const CStarrySky &) = delete;
  CStarrySky &operator=(const CStarrySky &) = delete;

  void RegisterTuning(TuningControl &tuning);
  void Init(Scene *scene);
  void Render();
  void UpdateSkyRotation(float elapsed);

  void LoadCatalogue();
  void LoadStars();
  void FindSpaceObjects();
  void BuildStarVertices();

  const std::vector<Star> &GetStars() const { return m_Stars; }
  unsigned GetVertexCount() const { return m_uVertexCount; }
  unsigned GetVisibleStarCount() const { return m_uVisibleStars; }
  // Stars of the last draw: those of the runs that the view could see.
  unsigned GetDrawnStarCount() const { return m_uDrawnStars; }
  const CManagedVertexBufferPtr &GetVertexBuffer() const { return m_pVertexBuffer; }
  const CManagedIndexBufferPtr &GetIndexBuffer() const { return m_pIndexBuffer; }
  const D3DXMATRIX &GetSkyMatrix() const { return m_SkyMatrix; }
  const std::vector<GeomObject *> &GetSpaceObjects() const { return m_SpaceObjects; }
  // Whether Render paints every pixel of the sky opaquely (the three space
  // layers), so that what was drawn there before cannot show.
  bool CoversWholeSky() const;
  CSunObject &GetSunObject() { return m_Sun; }
  Material &GetStarMaterial() { return m_StarMaterial; }
  bool IsBuilt() const { return m_bBuilt != 0; }
  // The process-wide twinkle phases (radians, kept within one turn).
  static void GetTwinklePhases(float &phase1, float &phase2);

  float m_fFaintMagnitude = 31.5f;
  float m_fBrightMagnitude = -1.47f;
  float m_fScalePowerFactor = 0, m_fMinVisibleMagnitude = 0, m_fMinVisibleScale = 0, m_fMaxVisibleScale = 0;
  float m_fAlphaBegin = 0, m_fAlphaEnd = 0, m_fTwinkleSpeed = 0, m_fTwinkleAmbient = 0;
  BYTE m_bSpaceVisible = 1, m_bStarsVisible = 1, m_bDrawNames = 0;
  // Runs of stars wholly outside the view, or far enough below the horizon
  // for the ground to hide them, are not drawn.
  BYTE m_bCullStarRuns = 1;
  float m_fMipMapLodBias = 0;
  float m_fLatitude = 0, m_fLongitude = 0;

 private:
  // Rebuilds when built and the value moved by more than float epsilon.
  void SetAndRebuild(float &field, float value);
  BYTE StarAlpha(float magnitude) const;
  std::vector<std::pair<unsigned, unsigned>> VisibleStarRanges() const;

  BYTE m_bBuilt = 0;
  std::vector<Star> m_Stars;
  CManagedIndexBufferPtr m_pIndexBuffer;
  CManagedVertexBufferPtr m_pVertexBuffer;
  unsigned m_uVertexCount = 0;
  unsigned m_uVisibleStars = 0;
  // Consecutive stars of the buffers with the sphere (sky frame) that holds
  // their quads; the catalogue lists neighbours in the sky together.
  struct TStarRun {
    unsigned first = 0, count = 0;
    D3DXVECTOR3 centre{0, 0, 0};
    float radius = 0;
  };
  std::vector<TStarRun> m_StarRuns;
  unsigned m_uDrawnStars = 0;
  std::shared_ptr<EffectVariable> m_pStarsParams;
  CLocalTimer m_TwinkleTimer;
  D3DXMATRIX m_SkyMatrix;
  Material m_StarMaterial;
  IDirect3DTexture9 *m_pStarTexture = nullptr;
  Scene *m_pScene = nullptr;
  std::vector<GeomObject *> m_SpaceObjects;
  D3DXMATRIX m_SpaceRotation;
  TuningControl *m_pTuning = nullptr;
  std::unique_ptr<TuningControl::CLinkOwner> m_pLinks;
  CSunObject m_Sun;
};
