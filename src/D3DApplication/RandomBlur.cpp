/*
 * Blurs a Direct3D 9 texture with repeated passes, each of which adds several offset, weighted
 * copies of the previous result. It uses the fixed-function pipeline and two render-target
 * textures that swap roles between passes. The offsets come from a table of normally distributed
 * samples that the constructor builds and all instances share. SetTotalBlur or SetAdvancedSettings
 * choose the number of passes, the samples per pass and the spread. Render saves the caller's
 * render target, depth surface and viewport, runs the passes, and restores them in EndPasses.
 * RenderAreas redraws only scissored parts of the last result unless something forces a whole
 * blur. Failures while setting targets or viewports clear m_bValid, after which both render calls
 * return null.
 */
#include "Engine/D3DApplication/RandomBlur.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Engine/D3DApplication/DXUtil.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"

namespace {

const char *const kSourcePath = "src/Graphics/BlurRender";
// Size of the shared sample table; Sample wraps its index modulo the table size.
const int kSampleCount = 10000;
const int kMaxStages = 8;

// Logs kSourcePath together with the line of the failing call.
#define LOG_ERROR_LINE() LogPrintf(GlobalLog, "Error in %s, line %u\n", kSourcePath, (unsigned)__LINE__)

// Clamps the weight and rounds it to a byte: 0.25 becomes 63.75 + 0.5 = 64.25, which truncates to
// 64.
DWORD WeightByte(float weight) {
  if (weight >= 1.0f) return 255;
  if (weight <= 0.0f) return 0;
  return (DWORD)(weight * 255.0f + 0.5f);
}

// The corners of the two triangles, as texture coordinates.
const float kCornerU[6] = {0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f};
// FillCorners lists the same six corners in pixel units, so each vertex's texture coordinate lands
// on its matching screen corner.
const float kCornerV[6] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f};

// A device without a depth surface reports "not found": nothing to restore.
HRESULT GetDepthSurface(IDirect3DDevice9 *device, IDirect3DSurface9 **surface) {
  *surface = nullptr;
  HRESULT hr = device->GetDepthStencilSurface(surface);
  if (hr == D3DERR_NOTFOUND) {
    *surface = nullptr;
    return S_OK;
  }
  return hr;
}

}  // namespace

// These statics are shared by all instances, and each constructor regenerates the samples and
// resets the tuning values.
std::vector<D3DXVECTOR2> CRandomBlur::s_Samples;
int CRandomBlur::s_iFullIterations = 5;
int CRandomBlur::s_iFullSteps = 4;
float CRandomBlur::s_fDispersionPerLevel = 1e-4f;
int CRandomBlur::s_iRampLevels = 5;

// Height comes before width. When both are nonzero they override the source's size.
CRandomBlur::CRandomBlur(IDirect3DDevice9 *device, IDirect3DTexture9 *source, int height, int width,
                         bool modulate)
    : m_pDevice(device), m_pSource(source), m_bModulate(modulate) {
  CDeviceStateManager::GetInstance();
  if (!device || !source) {
    m_bValid = false;
    return;
  }

  IDirect3DSurface9 *surface = nullptr;
  // Only checks that a render target, a depth state and a viewport can be read now; the references
  // are released at once. The saves actually used happen on each render in SaveTargets.
  if (FAILED(device->GetRenderTarget(0, &surface))) {
    m_bValid = false;
    LOG_ERROR_LINE();
  } else {
    surface->Release();
  }
  if (FAILED(GetDepthSurface(device, &surface))) {
    m_bValid = false;
    LOG_ERROR_LINE();
  } else if (surface) {
    surface->Release();
  }
  if (FAILED(device->GetViewport(&m_SavedViewport))) m_bValid = false;

  D3DSURFACE_DESC desc{};
  // The return value is not checked. The zeroed desc means a failure leaves a size of 0 by 0,
  // which the log line then reports.
  source->GetLevelDesc(0, &desc);
  UINT w = desc.Width, h = desc.Height;
  if (w == 0 || h == 0) LogPrintf(GlobalLog, "CRandomBlur constructor. Width: %u; Height: %u\n", w, h);
  // Absolute values are taken, so a height of -480 and a width of 640 give a 640x480 target.
  if (height != 0 && width != 0) {
    w = (UINT)std::abs(width);
    h = (UINT)std::abs(height);
    if (w == 0 || h == 0) LogPrintf(GlobalLog, "CRandomBlur constructor. Width: %u; Height: %u\n", w, h);
  }

  // The two textures alternate as source and target between passes. Each AddRef here is paired
  // with the Release in the destructor.
  m_PassTextures.resize(2);
  for (CManagedTexture *&texture : m_PassTextures) {
    texture = new CManagedTexture(w, h, desc.Format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    texture->AddRef();
  }
  if (w == 0 || h == 0) LogPrintf(GlobalLog, "CRandomBlur constructor. Width: %u; Height: %u\n", w, h);

  // The size must be stored before SetArea, which converts fractions to pixels using it.
  m_uWidth = w;
  m_uHeight = h;
  SetArea(0.0f, 0.0f, 1.0f, 1.0f);

  // Uses Box-Muller: sqrt(-2 ln u) times the cosine of a uniform angle gives a standard normal
  // value. Keeping u away from 0 keeps the log finite and bounds the radius near 4.29. The x and y
  // components use independent draws.
  s_Samples.clear();
  s_Samples.reserve(kSampleCount);
  const float twoPi = 6.2831853f;
  for (int i = 0; i < kSampleCount; ++i) {
    const float r1 = std::sqrt(-2.0f * std::log(RandomFloat(0.0001f, 0.9999f)));
    const float a1 = twoPi * RandomFloat(0.0f, 1.0f);
    const float r2 = std::sqrt(-2.0f * std::log(RandomFloat(0.0001f, 0.9999f)));
    const float a2 = twoPi * RandomFloat(0.0f, 1.0f);
    s_Samples.push_back(D3DXVECTOR2(r2 * std::cos(a2), r1 * std::cos(a1)));
  }

  m_fModulateFactor = 1.0f;
  // Each construction resets the shared tuning values to their defaults, and this affects existing
  // instances too.
  s_iFullIterations = 5;
  s_iFullSteps = 4;
  s_fDispersionPerLevel = 1e-4f;
  s_iRampLevels = 5;

  D3DCAPS9 caps{};
  device->GetDeviceCaps(&caps);
  // The fixed-function pipeline has at most 8 stages; a device reporting
  // none still draws one sample at a time.
  m_iMaxTextures = std::clamp((int)caps.MaxSimultaneousTextures, 1, kMaxStages);
  // Each vertex holds x, y, z and rhw, then one u,v pair per stage. With 8 stages that is 20
  // floats and an 80-byte stride, and the buffer holds six vertices.
  m_iVertexFloats = 2 * m_iMaxTextures + 4;
  m_iVertexStride = 4 * m_iVertexFloats;
  m_pVertices = new float[6 * m_iVertexFloats];
}

CRandomBlur::~CRandomBlur() {
  delete[] m_pVertices;
  for (CManagedTexture *texture : m_PassTextures) texture->Release();
  ReleaseSavedTargets();
}

// Returns only the texture-count bits of the FVF; a count of 3 matches D3DFVF_TEX3. An
// out-of-range count logs a message and returns 0, meaning no texture coordinates.
DWORD CRandomBlur::GetTextureFVF(int count) {
  if (count < 0 || count > 8) {
    LogPrintf(GlobalLog, "CRandomBlur::GetTextureFVF bad texture count %d.\n", count);
    return 0;
  }
  return (DWORD)count << D3DFVF_TEXCOUNT_SHIFT;
}

void CRandomBlur::SetArea(float left, float top, float right, float bottom) {
  auto pixel = [](float at, UINT size) {
    return (LONG)std::lround(std::clamp(at, 0.0f, 1.0f) * (float)size);
  };
  // Fractions are clamped to 0..1 and rounded to pixels, so on a 640-wide target a left of 0.1
  // gives 64.
  m_TargetRect = {pixel(left, m_uWidth), pixel(top, m_uHeight), pixel(right, m_uWidth),
                  pixel(bottom, m_uHeight)};
  // An empty or inverted rectangle falls back to the whole target.
  if (m_TargetRect.right <= m_TargetRect.left || m_TargetRect.bottom <= m_TargetRect.top)
    m_TargetRect = {0, 0, (LONG)m_uWidth, (LONG)m_uHeight};
  // The texture coordinates of exactly those pixels.
  m_Area[0] = m_uWidth ? (float)m_TargetRect.left / (float)m_uWidth : 0.0f;
  m_Area[1] = m_uHeight ? (float)m_TargetRect.top / (float)m_uHeight : 0.0f;
  m_Area[2] = m_uWidth ? (float)m_TargetRect.right / (float)m_uWidth : 1.0f;
  m_Area[3] = m_uHeight ? (float)m_TargetRect.bottom / (float)m_uHeight : 1.0f;
  // The blur viewport covers exactly the target rectangle, with a depth range of 0 to 1.
  m_BlurViewport = {(DWORD)m_TargetRect.left,
                    (DWORD)m_TargetRect.top,
                    (DWORD)(m_TargetRect.right - m_TargetRect.left),
                    (DWORD)(m_TargetRect.bottom - m_TargetRect.top),
                    0.0f,
                    1.0f};
}

// Below s_iRampLevels, the counts scale by level/5 with a near-zero spread: level 3 gives a share
// of 0.6, so 3 iterations and 2 steps (2.4 truncated), while level 1 gives 0 steps, so IsOff
// holds. From level 5 up the counts are full and the dispersion grows by 1e-4 per level above
// s_iFullIterations: level 7 gives 2.01e-4.
void CRandomBlur::SetTotalBlur(int level) {
  // Tells RenderAreas to redo the whole texture on its next call.
  m_bWholeNext = true;
  m_iTotalBlur = level;
  if (level <= 0) {
    m_iIterations = 0;
    m_iSteps = 0;
    m_fDispersion = 0.0f;
  } else if (level < s_iRampLevels) {
    const float share = (float)level * (1.0f / (float)s_iRampLevels);
    m_iIterations = (int)((float)s_iFullIterations * share);
    m_iSteps = (int)((float)s_iFullSteps * share);
    m_fDispersion = 1e-6f;
  } else {
    m_iIterations = s_iFullIterations;
    m_iSteps = s_iFullSteps;
    m_fDispersion = (float)(level - s_iFullIterations) * s_fDispersionPerLevel + 1e-6f;
  }
}

// Negative counts are clamped to zero. The dispersion is not clamped: a negative value mirrors the
// offsets, and a magnitude below 1e-7 turns the blur off.
void CRandomBlur::SetAdvancedSettings(int iterations, int steps, float dispersion) {
  m_bWholeNext = true;
  m_iIterations = std::max(iterations, 0);
  m_iSteps = std::max(steps, 0);
  m_fDispersion = dispersion;
}

IDirect3DTexture9 *CRandomBlur::GetPassTexture(int index) {
  if (index < 0 || index >= (int)m_PassTextures.size()) return nullptr;
  return m_PassTextures[index]->GetTexture();
}

// Each pass reads its own run of m_iSteps entries, so pass p, step i reads entry (p*steps+i) mod
// the table size; with 4 steps, pass 2, step 1 reads entry 9. Every caller runs only after IsOff
// has ruled out an empty table.
const D3DXVECTOR2 &CRandomBlur::Sample(int passIndex, int index) const {
  const size_t n = s_Samples.size();
  return s_Samples[((size_t)passIndex * (size_t)m_iSteps + (size_t)index) % n];
}

// m_iSteps must be positive here; IsOff guarantees this for the callers.
D3DXVECTOR2 CRandomBlur::SampleMean(int passIndex) const {
  D3DXVECTOR2 mean(0.0f, 0.0f);
  for (int i = 0; i < m_iSteps; ++i) mean += Sample(passIndex, i);
  return mean / (float)m_iSteps;
}

// Centring on the pass mean keeps the copies from shifting the image as a whole. The half texel
// added aligns pixel centres with texel centres under Direct3D 9's pre-transformed vertex mapping.
D3DXVECTOR2 CRandomBlur::SampleOffset(int passIndex, int index, const D3DXVECTOR2 &mean) const {
  const D3DXVECTOR2 &s = Sample(passIndex, index);
  return D3DXVECTOR2((s.x - mean.x) * m_fDispersion + 0.5f / (float)m_uWidth,
                     (s.y - mean.y) * m_fDispersion + 0.5f / (float)m_uHeight);
}

// Nulls both pointers after releasing them, so a second call does nothing.
void CRandomBlur::ReleaseSavedTargets() {
  if (m_pSavedTarget) m_pSavedTarget->Release();
  if (m_pSavedDepth) m_pSavedDepth->Release();
  m_pSavedTarget = nullptr;
  m_pSavedDepth = nullptr;
}

void CRandomBlur::SaveTargets() {
  // Held until restored, so the surfaces cannot go away in between.
  ReleaseSavedTargets();
  if (FAILED(m_pDevice->GetRenderTarget(0, &m_pSavedTarget))) {
    m_pSavedTarget = nullptr;
    m_bValid = false;
    LOG_ERROR_LINE();
  }
  if (FAILED(GetDepthSurface(m_pDevice, &m_pSavedDepth))) {
    m_pSavedDepth = nullptr;
    m_bValid = false;
    LOG_ERROR_LINE();
  }
  // The viewport is captured again on every render so that EndPasses restores the one the caller
  // has at that moment.
  if (FAILED(m_pDevice->GetViewport(&m_SavedViewport))) m_bValid = false;
}

// Pass 0 reads the source and writes texture 0, and pass i writes texture i%2 from the other one.
// With 3 iterations the passes run source into T0, T0 into T1, then T1 into T0, so the result is
// texture (3+1)%2 = 0.
IDirect3DTexture9 *CRandomBlur::Render() {
  if (!m_bValid) return nullptr;
  SaveTargets();
  // The targets were just saved, so EndPasses still restores and releases them before the
  // unblurred source is returned.
  if (IsOff()) {
    EndPasses();
    return m_pSource;
  }

  HRESULT hr = BlurPass(m_pSource, m_PassTextures[0]->GetTexture(), 0);
  for (int i = 1; i < m_iIterations && SUCCEEDED(hr); ++i)
    hr = BlurPass(m_PassTextures[(i + 1) % 2]->GetTexture(), m_PassTextures[i % 2]->GetTexture(), i);
  if (FAILED(hr)) {
    LOG_ERROR_LINE();
    m_bValid = false;
    EndPasses();
    return nullptr;
  }
  // A failure to restore the caller's targets also yields null.
  if (FAILED(EndPasses())) return nullptr;
  return m_PassTextures[(m_iIterations + 1) % 2]->GetTexture();
}

bool CRandomBlur::IsOff() const {
  return m_iSteps <= 0 || m_iIterations <= 0 || std::fabs(m_fDispersion) < 1e-7f || s_Samples.empty();
}

// Gives an upper bound, in texture units, on how far a result texel can draw from. Each pass adds
// its largest absolute offset per axis plus one texel, and the passes are summed.
D3DXVECTOR2 CRandomBlur::GetReach() const {
  D3DXVECTOR2 reach(0.0f, 0.0f);
  if (IsOff() || !m_uWidth || !m_uHeight) return reach;
  // A bilinear sample reads the texels around it: one texel of the coarser of
  // the source and the result.
  D3DSURFACE_DESC desc{};
  if (m_pSource) m_pSource->GetLevelDesc(0, &desc);
  // Takes the texel of the smaller size. If there is no source, or a size of 0, the target size is
  // used instead.
  const float texelU = 1.0f / (float)std::max(1u, std::min(desc.Width ? desc.Width : m_uWidth, m_uWidth));
  const float texelV = 1.0f / (float)std::max(1u, std::min(desc.Height ? desc.Height : m_uHeight, m_uHeight));
  for (int pass = 0; pass < m_iIterations; ++pass) {
    const D3DXVECTOR2 mean = SampleMean(pass);
    float u = 0.0f, v = 0.0f;
    for (int i = 0; i < m_iSteps; ++i) {
      const D3DXVECTOR2 offset = SampleOffset(pass, i, mean);
      u = std::max(u, std::fabs(offset.x));
      v = std::max(v, std::fabs(offset.y));
    }
    reach.x += u + texelU;
    reach.y += v + texelV;
  }
  return reach;
}

// Areas are x, y, z, w as left, top, right and bottom in 0..1 texture units. A whole render
// happens when a setter asked for one, when the modulate factor changed, when the blur is off, or
// when either pass texture reports a different creation count from the one recorded at the last
// whole render.
IDirect3DTexture9 *CRandomBlur::RenderAreas(std::vector<D3DXVECTOR4> areas) {
  if (!m_bValid) return nullptr;
  bool whole = m_bWholeNext || m_fModulateFactor != m_fWholeModulateFactor || IsOff();
  for (size_t i = 0; i < 2; ++i) {
    m_PassTextures[i]->GetTexture();
    if (m_PassTextures[i]->GetCreationCount() != m_uPassCreations[i]) whole = true;
  }
  if (whole) {
    SetArea(0.0f, 0.0f, 1.0f, 1.0f);
    IDirect3DTexture9 *result = Render();
    // The bookkeeping is updated only on success, so a failed whole render is retried as a whole
    // next time.
    if (result) {
      m_bWholeNext = false;
      m_fWholeModulateFactor = m_fModulateFactor;
      for (size_t i = 0; i < 2; ++i) m_uPassCreations[i] = m_PassTextures[i]->GetCreationCount();
    }
    return result;
  }

  // Widened by the reach and two texels, so every texel a pass reads outside
  // a part is background.
  const D3DXVECTOR2 reach = GetReach();
  // With a reach of 0.01 and a width of 1000, du is 0.012, so an area spanning 0.2 to 0.3 widens
  // to 0.188 to 0.312.
  const float du = reach.x + 2.0f / (float)m_uWidth, dv = reach.y + 2.0f / (float)m_uHeight;
  std::vector<D3DXVECTOR4> parts;
  for (const D3DXVECTOR4 &a : areas) {
    const D3DXVECTOR4 wide(std::max(a.x - du, 0.0f), std::max(a.y - dv, 0.0f), std::min(a.z + du, 1.0f),
                           std::min(a.w + dv, 1.0f));
    if (wide.z > wide.x && wide.w > wide.y) parts.push_back(wide);
  }
  // Overlapping parts are drawn as one. (Every part is drawn in each pass
  // before the next: a part reads what the others wrote in the pass before.)
  for (bool joined = true; joined;) {
    joined = false;
    for (size_t i = 0; i < parts.size() && !joined; ++i)
      for (size_t j = i + 1; j < parts.size() && !joined; ++j) {
        D3DXVECTOR4 &a = parts[i];
        const D3DXVECTOR4 &b = parts[j];
        if (a.x < b.z && b.x < a.z && a.y < b.w && b.y < a.w) {
          a = D3DXVECTOR4(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.z, b.z), std::max(a.w, b.w));
          parts.erase(parts.begin() + (std::ptrdiff_t)j);
          joined = true;
        }
      }
  }
  // Each part is cut from the whole texture's quad by the scissor, so its
  // texels come out exactly as in a whole blur.
  SetArea(0.0f, 0.0f, 1.0f, 1.0f);
  // If no part survives the widening, the last pass result is returned unchanged.
  IDirect3DTexture9 *result = m_PassTextures[(m_iIterations + 1) % 2]->GetTexture();
  RECT savedScissor{};
  // The scissor rectangle and the scissor-test state are saved here and restored after the render.
  m_pDevice->GetScissorRect(&savedScissor);
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  const DWORD scissorTest = cache->GetRenderState(D3DRS_SCISSORTESTENABLE);
  cache->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  // Floor and ceil make the scissor cover every pixel the part touches: 0.188 by 1000 gives 188,
  // and 0.312 gives 312.
  for (const D3DXVECTOR4 &part : parts)
    m_Scissors.push_back(
        {(LONG)std::floor(part.x * (float)m_uWidth), (LONG)std::floor(part.y * (float)m_uHeight),
         (LONG)std::ceil(part.z * (float)m_uWidth), (LONG)std::ceil(part.w * (float)m_uHeight)});
  // BlurPass reads m_Scissors during Render. The list is cleared afterwards so later whole renders
  // draw unclipped.
  if (!m_Scissors.empty()) result = Render();
  m_Scissors.clear();
  cache->SetRenderState(D3DRS_SCISSORTESTENABLE, scissorTest);
  m_pDevice->SetScissorRect(&savedScissor);
  return result;
}

// Restores the target, the depth surface and the viewport in that order, stopping at the first
// failure. The saved references are released either way.
HRESULT CRandomBlur::EndPasses() {
  HRESULT hr = m_pDevice->SetRenderTarget(0, m_pSavedTarget);
  if (SUCCEEDED(hr)) hr = m_pDevice->SetDepthStencilSurface(m_pSavedDepth);
  if (SUCCEEDED(hr)) hr = m_pDevice->SetViewport(&m_SavedViewport);
  ReleaseSavedTargets();
  if (FAILED(hr)) {
    LOG_ERROR_LINE();
    m_bValid = false;
  }
  return hr;
}

// Clears the target to opaque black, then adds steps weighted copies of the source with ONE/ONE
// blending, so the copies sum to their average. Copies are drawn m_iMaxTextures at a time, and a
// single leftover copy, or a one-stage device, uses DrawSample. With 9 steps and 4 stages the
// draws are 4, 4 and 1.
HRESULT CRandomBlur::BlurPass(IDirect3DTexture9 *source, IDirect3DTexture9 *target, int passIndex) {
  if (!source || !target) {
    LOG_ERROR_LINE();
    m_bValid = false;
    return E_FAIL;
  }
  IDirect3DSurface9 *surface = nullptr;
  HRESULT hr = target->GetSurfaceLevel(0, &surface);
  if (SUCCEEDED(hr)) {
    hr = m_pDevice->SetRenderTarget(0, surface);
    surface->Release();
  }
  // No depth surface is bound during the passes; EndPasses puts the saved one back.
  if (SUCCEEDED(hr)) hr = m_pDevice->SetDepthStencilSurface(nullptr);
  if (FAILED(hr)) {
    LOG_ERROR_LINE();
    m_bValid = false;
    return hr;
  }
  if (FAILED(m_pDevice->SetViewport(&m_BlurViewport))) {
    D3DSURFACE_DESC desc{};
    source->GetLevelDesc(0, &desc);
    LogPrintf(GlobalLog, "ViewPort.W = %i, ViewPort.H = %i \n", (int)m_BlurViewport.Width,
              (int)m_BlurViewport.Height);
    LogPrintf(GlobalLog, " Texture.W = %i,  Texture.H = %i \n", (int)desc.Width, (int)desc.Height);
    LOG_ERROR_LINE();
    m_bValid = false;
    return S_OK;
  }
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  const int steps = m_iSteps;
  m_Mean = SampleMean(passIndex);

  // With 4 steps the weight is 0.25, which becomes texture-factor byte 64; modulation scales the
  // weight further.
  float weight = 1.0f / (float)steps;
  if (m_bModulate) weight *= m_fModulateFactor;

  cache->PushStates();
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  cache->SetRenderState(D3DRS_ZENABLE, FALSE);
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  // Once over the area, or once per part of RenderAreas.
  const size_t parts = std::max<size_t>(m_Scissors.size(), 1);
  for (size_t part = 0; part < parts; ++part) {
    // Setting the target reset the scissor rectangle.
    if (!m_Scissors.empty()) m_pDevice->SetScissorRect(&m_Scissors[part]);
    // With the scissor test on, Clear touches only the current scissor rectangle, so the other
    // parts keep their content.
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    int i = 0;
    while (i < steps) {
      const int remaining = steps - i;
      if (remaining > 1 && m_iMaxTextures > 1) {
        const int count = std::min(m_iMaxTextures, remaining);
        DrawSamples(i, count, passIndex, source, weight);
        i += count;
      } else {
        DrawSample(weight, SampleOffset(passIndex, i, m_Mean), source);
        ++i;
      }
    }
  }
  cache->PopStates();
  return S_OK;
}

// Interpolates the vertex's corner into the texture area m_Area.
float CRandomBlur::AreaU(int v) const { return m_Area[0] + kCornerU[v] * (m_Area[2] - m_Area[0]); }

float CRandomBlur::AreaV(int v) const { return m_Area[1] + kCornerV[v] * (m_Area[3] - m_Area[1]); }

// Positions are pre-transformed pixels, with z at 0 and rhw at 1.
void CRandomBlur::FillCorners(float *vertices, int stride) const {
  const float l = (float)m_TargetRect.left, t = (float)m_TargetRect.top;
  const float r = (float)m_TargetRect.right, b = (float)m_TargetRect.bottom;
  const float xs[6] = {l, r, r, l, r, l};
  const float ys[6] = {t, t, b, t, b, b};
  for (int v = 0; v < 6; ++v) {
    float *p = vertices + v * stride;
    p[0] = xs[v];
    p[1] = ys[v];
    p[2] = 0.0f;
    p[3] = 1.0f;
  }
}

// Stage 0 multiplies its texture by the factor, which holds the weight. Each later stage uses
// MODULATEALPHA_ADDCOLOR, adding the current alpha (the factor's weight) times its own texture to
// the running colour. One draw therefore yields w*t0 + w*t1 + and so on.
HRESULT CRandomBlur::DrawSamples(int first, int count, int passIndex, IDirect3DTexture9 *source,
                                 float weight) {
  if (count < 2 || count > m_iMaxTextures) return E_FAIL;
  const int stride = m_iVertexFloats;
  FillCorners(m_pVertices, stride);
  for (int v = 0; v < 6; ++v) {
    float *sets = m_pVertices + v * stride + 4;
    // Stages beyond count still receive unshifted coordinates, so every set in the declared vertex
    // format is filled.
    for (int j = 0; j < m_iMaxTextures; ++j) {
      float u = AreaU(v), w = AreaV(v);
      if (j < count) {
        const D3DXVECTOR2 offset = SampleOffset(passIndex, first + j, m_Mean);
        u += offset.x;
        w += offset.y;
      }
      sets[2 * j] = u;
      sets[2 * j + 1] = w;
    }
  }

  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->PushStates();
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  cache->SetRenderState(D3DRS_ZENABLE, FALSE);
  cache->SetRenderState(D3DRS_DEPTHBIAS, 0);
  const DWORD c = WeightByte(weight);
  cache->SetRenderState(D3DRS_TEXTUREFACTOR, (c << 24) | (c << 16) | (c << 8) | c);
  for (int j = 0; j < count; ++j) {
    if (j == 0) {
      cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
      cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      cache->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    } else {
      cache->SetTextureStageState(j, D3DTSS_COLOROP, D3DTOP_MODULATEALPHA_ADDCOLOR);
      cache->SetTextureStageState(j, D3DTSS_COLORARG1, D3DTA_CURRENT);
      cache->SetTextureStageState(j, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    }
    cache->SetTextureStageState(j, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    cache->SetTextureStageState(j, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    cache->SetSamplerState(j, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    cache->SetSamplerState(j, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
    cache->SetTextureStageState(j, D3DTSS_TEXCOORDINDEX, j);
    m_pDevice->SetTexture(j, source);
  }
  // Disabling the first unused stage ends the cascade; with 8 stages there is no further stage to
  // disable.
  if (count < kMaxStages) {
    cache->SetTextureStageState(count, D3DTSS_COLOROP, D3DTOP_DISABLE);
    cache->SetTextureStageState(count, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  // The FVF declares all m_iMaxTextures coordinate sets so that it matches the stride used to fill
  // the vertices.
  m_pDevice->SetFVF(D3DFVF_XYZRHW | GetTextureFVF(m_iMaxTextures));
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetPixelShader(nullptr);
  HRESULT hr = m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, m_pVertices, m_iVertexStride);
  cache->PopStates();
  return hr;
}

// Draws one weighted copy. The alpha comes from the texture, and the factor's alpha is fixed at
// 0xFF.
HRESULT CRandomBlur::DrawSample(float weight, const D3DXVECTOR2 &offset, IDirect3DTexture9 *source) {
  const int stride = 6;
  float vertices[6 * stride];
  FillCorners(vertices, stride);
  for (int v = 0; v < 6; ++v) {
    vertices[v * stride + 4] = AreaU(v) + offset.x;
    vertices[v * stride + 5] = AreaV(v) + offset.y;
  }

  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  cache->PushStates();
  cache->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
  cache->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
  cache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  m_pDevice->SetTexture(0, source);
  const DWORD c = WeightByte(weight);
  cache->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000 | (c << 16) | (c << 8) | c);
  // A weight of 1 occurs with a single step and no modulation; the texture then passes through
  // unmodulated.
  if (std::fabs(1.0f - weight) < 1e-5f) {
    cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  } else {
    cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    cache->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  }
  cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  cache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  cache->SetRenderState(D3DRS_ZENABLE, FALSE);
  cache->SetRenderState(D3DRS_DEPTHBIAS, 0);
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetPixelShader(nullptr);
  m_pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  HRESULT hr = m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, stride * sizeof(float));
  // The source is unbound before the states are popped.
  m_pDevice->SetTexture(0, nullptr);
  cache->PopStates();
  return hr;
}
