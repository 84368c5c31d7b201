#pragma once
// Blurs a texture by adding many copies of it, each displaced by a normally
// distributed random offset, into a render target, over several passes that
// alternate between two textures. Fixed-function only: one draw adds as many
// displaced samples as the device has simultaneous textures.
#include <d3d9.h>
#include <d3dx9math.h>

#include <vector>

class CManagedTexture;

class CRandomBlur {
 public:
  // A height and width of 0 take the size of the source's level 0.
  CRandomBlur(IDirect3DDevice9 *device, IDirect3DTexture9 *source, int height, int width, bool modulate);
  ~CRandomBlur();

  void SetTotalBlur(int level);
  void SetAdvancedSettings(int iterations, int steps, float dispersion);
  // The blurred texture, the source itself when the blur is off, or null when
  // the object is not valid or a pass failed.
  IDirect3DTexture9 *Render();

  static DWORD GetTextureFVF(int count);

  // How far one blur carries a texel, in texture coordinates along u and v.
  D3DXVECTOR2 GetReach() const;
  // Blurs only these parts of the source (left, top, right, bottom in texture
  // coordinates) and keeps the rest of the last result. The parts must hold
  // everything that differs from an even background now or did at the last
  // blur. Each part is widened by the reach, and overlapping parts are
  // joined. The first blur, and one after the settings, the source or the
  // textures changed, covers the whole texture. The area is the whole texture
  // afterwards.
  IDirect3DTexture9 *RenderAreas(std::vector<D3DXVECTOR4> areas);

  void SetSourceTexture(IDirect3DTexture9 *source) {
    if (source != m_pSource) m_bWholeNext = true;
    m_pSource = source;
  }
  // The part of the source, in texture coordinates, that is blurred into the
  // same part of the result; the rest of the result is left as it was. The
  // whole texture (0, 0, 1, 1) unless set.
  void SetArea(float left, float top, float right, float bottom);
  bool IsValid() const { return m_bValid; }
  int GetIterations() const { return m_iIterations; }
  int GetSteps() const { return m_iSteps; }
  float GetDispersion() const { return m_fDispersion; }
  int GetTotalBlur() const { return m_iTotalBlur; }
  // The two ping-pong textures (created on first use).
  IDirect3DTexture9 *GetPassTexture(int index);
  static const std::vector<D3DXVECTOR2> &GetSampleTable() { return s_Samples; }

  float m_fModulateFactor = 1.0f;

  CRandomBlur(const CRandomBlur &) = delete;
  CRandomBlur &operator=(const CRandomBlur &) = delete;

 private:
  HRESULT BlurPass(IDirect3DTexture9 *source, IDirect3DTexture9 *target, int passIndex);
  HRESULT DrawSamples(int first, int count, int passIndex, IDirect3DTexture9 *source, float weight);
  HRESULT DrawSample(float weight, const D3DXVECTOR2 &offset, IDirect3DTexture9 *source);
  HRESULT EndPasses();
  // No pass to draw: the source is the result.
  bool IsOff() const;
  void SaveTargets();
  void ReleaseSavedTargets();
  const D3DXVECTOR2 &Sample(int passIndex, int index) const;
  D3DXVECTOR2 SampleMean(int passIndex) const;
  // Where sample `index` of a pass reads, from the texel's centre, for the
  // pass's mean sample.
  D3DXVECTOR2 SampleOffset(int passIndex, int index, const D3DXVECTOR2 &mean) const;
  void FillCorners(float *vertex, int stride) const;
  // Texture coordinates of corner v of the two triangles over the area.
  float AreaU(int v) const;
  float AreaV(int v) const;

  RECT m_TargetRect{};
  UINT m_uWidth = 0, m_uHeight = 0;
  float m_Area[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  bool m_bValid = true;
  int m_iIterations = 1;
  int m_iSteps = 1;
  float m_fDispersion = 0.0f;
  IDirect3DDevice9 *m_pDevice = nullptr;
  IDirect3DTexture9 *m_pSource = nullptr;
  std::vector<CManagedTexture *> m_PassTextures;
  IDirect3DSurface9 *m_pSavedTarget = nullptr;
  IDirect3DSurface9 *m_pSavedDepth = nullptr;
  D3DVIEWPORT9 m_SavedViewport{};
  D3DVIEWPORT9 m_BlurViewport{};
  int m_iTotalBlur = 0;
  bool m_bModulate = false;
  int m_iMaxTextures = 1;
  int m_iVertexFloats = 6;
  int m_iVertexStride = 24;
  float *m_pVertices = nullptr;
  D3DXVECTOR2 m_Mean{0.0f, 0.0f};
  // What the last whole blur was made with.
  bool m_bWholeNext = true;
  float m_fWholeModulateFactor = 1.0f;
  unsigned m_uPassCreations[2] = {0, 0};
  // The parts RenderAreas draws, in texels of the result.
  std::vector<RECT> m_Scissors;

  static std::vector<D3DXVECTOR2> s_Samples;
  static int s_iFullIterations;
  static int s_iFullSteps;
  static float s_fDispersionPerLevel;
  static int s_iRampLevels;
};
