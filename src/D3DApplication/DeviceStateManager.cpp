/*
 * Keeps a process-wide copy of Direct3D 9 device state, so setting a value the device already
 * holds makes no device call. The state setters record the earlier value of each state at its
 * first change in the current bracket level, and PopStates replays those records to undo
 * everything since the matching PushStates. Transforms are cached by slot, the projection can be
 * rebuilt with a pushed-out near plane for depth bias, and clip plane 0 is kept in world space
 * with a derived clip-space copy. The same instance warns registered objects before a reset,
 * totals memory and can test its cache against the device.
 */
#include "Engine/D3DApplication/DeviceStateManager.h"

#include <dxerr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Engine/D3DApplication/D3DApp.h"
#include "Engine/D3DApplication/DeviceObject.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"
#include "Engine/Utils/Random.h"

namespace {

// Threshold below which a depth bias, a change of bias or a projection _33 counts as zero.
const float kEpsilon = 1.1920929e-7f;  // 2^-23

// Slot of a transform type: 0 is shared by every type not listed.
unsigned TransformSlot(D3DTRANSFORMSTATETYPE type) {
  // Maps each transform type to an index into m_Transforms. Example: D3DTS_TEXTURE3 gives 7 + 3 =
  // 10. Every unlisted type, including world matrices past WORLD3, shares slot 0, so slot 0 holds
  // whichever of them was set last.
  switch ((DWORD)type) {
    case D3DTS_VIEW:
      return 1;
    case D3DTS_WORLD:
      return 2;
    case D3DTS_PROJECTION:
      return 3;
    case D3DTS_WORLD1:
      return 4;
    case D3DTS_WORLD2:
      return 5;
    case D3DTS_WORLD3:
      return 6;
    default:
      if ((DWORD)type >= D3DTS_TEXTURE0 && (DWORD)type <= D3DTS_TEXTURE7)
        return 7 + ((DWORD)type - D3DTS_TEXTURE0);
      return 0;
  }
}

// The render states the cache loads on SetDevice, with their values.
struct TStateValue {
  D3DRENDERSTATETYPE state;
  DWORD value;
};

// SetDefaultStates copies these values into the cache only, without writing the device. They have
// to match what a new or reset device holds, or a later set of the same value would be skipped
// while the device differs.
const TStateValue kDefaultRenderStates[] = {
    {D3DRS_ZENABLE, D3DZB_TRUE},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_ZWRITEENABLE, 1},
    {D3DRS_ALPHATESTENABLE, 0},
    {D3DRS_LASTPIXEL, 1},
    {D3DRS_SRCBLEND, D3DBLEND_ONE},
    {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_CULLMODE, D3DCULL_CCW},
    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRS_ALPHAREF, 0},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    {D3DRS_DITHERENABLE, 0},
    {D3DRS_ALPHABLENDENABLE, 0},
    {D3DRS_FOGENABLE, 0},
    {D3DRS_SPECULARENABLE, 0},
    {D3DRS_FOGCOLOR, 0},
    {D3DRS_FOGTABLEMODE, D3DFOG_NONE},
    {D3DRS_FOGSTART, 0},  // 0.0f, as the device starts
    {D3DRS_FOGEND, 0x3F800000},
    {D3DRS_FOGDENSITY, 0x3F800000},
    {D3DRS_RANGEFOGENABLE, 0},
    {D3DRS_STENCILENABLE, 0},
    {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_STENCILREF, 0},
    {D3DRS_STENCILMASK, 0xFFFFFFFF},
    {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
    {D3DRS_WRAP0, 0},
    {D3DRS_WRAP1, 0},
    {D3DRS_WRAP2, 0},
    {D3DRS_WRAP3, 0},
    {D3DRS_WRAP4, 0},
    {D3DRS_WRAP5, 0},
    {D3DRS_WRAP6, 0},
    {D3DRS_WRAP7, 0},
    {D3DRS_CLIPPING, 1},
    {D3DRS_LIGHTING, 1},
    {D3DRS_AMBIENT, 0},
    {D3DRS_FOGVERTEXMODE, 0},
    {D3DRS_COLORVERTEX, 1},
    {D3DRS_LOCALVIEWER, 1},
    {D3DRS_NORMALIZENORMALS, 0},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
    {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_VERTEXBLEND, 0},
    {D3DRS_CLIPPLANEENABLE, 0},
    {D3DRS_POINTSIZE, 0x3F800000},
    {D3DRS_POINTSIZE_MIN, 0x3F800000},
    {D3DRS_POINTSPRITEENABLE, 0},
    {D3DRS_POINTSCALEENABLE, 0},
    {D3DRS_POINTSCALE_A, 0x3F800000},
    {D3DRS_POINTSCALE_B, 0},  // 0.0f
    {D3DRS_POINTSCALE_C, 0},  // 0.0f
    {D3DRS_MULTISAMPLEANTIALIAS, 1},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
    {D3DRS_PATCHEDGESTYLE, 0},
    {D3DRS_DEBUGMONITORTOKEN, 0xBAADCAFE},
    {D3DRS_POINTSIZE_MAX, 0x43800000},  // 256.0f, the device's largest point
    {D3DRS_INDEXEDVERTEXBLENDENABLE, 0},
    {D3DRS_COLORWRITEENABLE, 15},
    {D3DRS_TWEENFACTOR, 0},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_DEPTHBIAS, 0},
};

struct TNamed {
  DWORD number;
  const char *name;
};

// The numbers are render-state enum values. The table names states in logs and is also the pool
// RandomRenderStateType draws from.
const TNamed kRenderStateNames[] = {
    {7, "ZEnable"},
    {8, "FillMode"},
    {9, "ShadeMode"},
    {14, "ZWriteEnable"},
    {15, "AlphaTestEnable"},
    {16, "LastPixel"},
    {19, "SrcBlend"},
    {20, "DestBlend"},
    {22, "CullMode"},
    {23, "ZFunc"},
    {24, "AlphaRef"},
    {25, "AlphaFunc"},
    {26, "DitherEnable"},
    {27, "AlphaBlendEnable"},
    {28, "FogEnable"},
    {29, "SpecularEnable"},
    {34, "FogColor"},
    {35, "FogTableMode"},
    {36, "FogStart"},
    {37, "FogEnd"},
    {38, "FogDensity"},
    {48, "RangeFogEnable"},
    {52, "StencilEnable"},
    {53, "StencilFail"},
    {54, "StencilZFail"},
    {55, "StencilPass"},
    {56, "StencilFunc"},
    {57, "StencilRef"},
    {58, "StencilMask"},
    {59, "StencilWriteMask"},
    {60, "TextureFactor"},
    {128, "Wrap0"},
    {129, "Wrap1"},
    {130, "Wrap2"},
    {131, "Wrap3"},
    {132, "Wrap4"},
    {133, "Wrap5"},
    {134, "Wrap6"},
    {135, "Wrap7"},
    {136, "Clipping"},
    {137, "Lighting"},
    {139, "Ambient"},
    {140, "FogVertexMode"},
    {141, "ColorVertex"},
    {142, "LocalViewer"},
    {143, "NormalizeNormals"},
    {145, "DiffuseMaterialSource"},
    {146, "SpecularMaterialSource"},
    {147, "AmbientMaterialSource"},
    {148, "EmissiveMaterialSource"},
    {151, "VertexBlend"},
    {152, "ClipPlaneEnable"},
    {154, "PointSize"},
    {155, "PointSizeMin"},
    {156, "PointSpriteEnable"},
    {157, "PointScaleEnable"},
    {158, "PointScaleA"},
    {159, "PointScaleB"},
    {160, "PointScaleC"},
    {161, "MultiSampleAntialias"},
    {162, "MultiSampleMask"},
    {163, "PatchEdgeStyle"},
    {165, "DebugMonitorToken"},
    {166, "PointSizeMax"},
    {167, "IndexedVertexBlendEnable"},
    {168, "ColorWriteEnable"},
    {170, "TweenFactor"},
    {171, "BlendOp"},
    {195, "DepthBias"},
};

// Same role for texture-stage types, used by GetTextureStageStateName and
// RandomTextureStageStateType.
const TNamed kTextureStageStateNames[] = {
    {1, "ColorOp"},         {2, "ColorArg1"},
    {3, "ColorArg2"},       {4, "AlphaOp"},
    {5, "AlphaArg1"},       {6, "AlphaArg2"},
    {7, "BumpEnvMat00"},    {8, "BumpEnvMat01"},
    {9, "BumpEnvMat10"},    {10, "BumpEnvMat11"},
    {11, "TexCoordIndex"},  {22, "BumpEnvLScale"},
    {23, "BumpEnvLOffset"}, {24, "TextureTransformFlags"},
    {26, "ColorArg0"},      {27, "AlphaArg0"},
    {28, "ResultArg"},
};

// Fills map from the table on the first call, then searches it linearly. An unknown number is
// appended with an empty name, so it returns an empty string now and on every later lookup.
const char *LookUpName(std::vector<std::pair<DWORD, std::string>> &map, const TNamed *table, size_t count,
                       DWORD number) {
  if (map.empty())
    for (size_t i = 0; i < count; ++i) map.emplace_back(table[i].number, table[i].name);
  for (auto &entry : map)
    if (entry.first == number) return entry.second.c_str();
  map.emplace_back(number, std::string());
  return "";
}

// Bytes in one mip level. DXT2 to DXT5 store one byte a pixel, which is 16 bytes per 4x4 block.
// DXT1 stores 8 bytes per block, so 256x256 gives 4096 blocks and 32768 bytes. DXT1 sizes under
// one block round down to 0, and formats GetBytesPerPixel does not list count as 0.
UINT LevelSize(D3DFORMAT format, UINT width, UINT height) {
  switch (format) {
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
      return width * height;
    case D3DFMT_DXT1:
      return (width * height / 16) * 8;
    default:
      return GetBytesPerPixel(format) * width * height;
  }
}

template <class TTexture>
UINT SumLevels(TTexture *texture) {
  if (!texture) return 0;
  UINT total = 0;
  DWORD levels = texture->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    D3DSURFACE_DESC desc;
    if (FAILED(texture->GetLevelDesc(level, &desc))) continue;
    total += LevelSize(desc.Format, desc.Width, desc.Height);
  }
  return total;
}

// Random values of the consistency test: the 69 listed render states and
// the 17 listed texture-stage types, with values each may take.
D3DRENDERSTATETYPE RandomRenderStateType() {
  // Each listed state is drawn with about equal chance, through a modulo of the random value.
  return (D3DRENDERSTATETYPE)kRenderStateNames[FrostmereRand() % std::size(kRenderStateNames)].number;
}

// Inclusive on both ends: RandomRange(1, 3) is 1 plus a remainder of 0, 1 or 2.
DWORD RandomRange(int low, int high) { return (DWORD)(low + FrostmereRand() % (high - low + 1)); }

// Two draws joined as the high and low 16 bits.
DWORD RandomWord() { return ((DWORD)FrostmereRand() << 16) | (DWORD)FrostmereRand(); }

// Picks a value from the range each state is tested with. Modes, blends and comparisons get enum
// ranges, colours and masks get any 32-bit pattern, float states get the bits of a float from 0 to
// 1, and the remaining switches get 0 or 1. Wrap states always get 0.
DWORD RandomRenderStateValue(D3DRENDERSTATETYPE state) {
  switch (state) {
    case D3DRS_FILLMODE:
    case D3DRS_SHADEMODE:
    case D3DRS_CULLMODE:
      return RandomRange(1, 3);
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
      return RandomRange(1, 13);
    case D3DRS_ZFUNC:
    case D3DRS_ALPHAFUNC:
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
    case D3DRS_STENCILFUNC:
      return RandomRange(1, 8);
    case D3DRS_ALPHAREF:
    case D3DRS_FOGCOLOR:
    case D3DRS_STENCILREF:
    case D3DRS_STENCILMASK:
    case D3DRS_STENCILWRITEMASK:
    case D3DRS_TEXTUREFACTOR:
    case D3DRS_AMBIENT:
    case D3DRS_CLIPPLANEENABLE:
    case D3DRS_MULTISAMPLEMASK:
      return RandomWord();
    case D3DRS_FOGSTART:
    case D3DRS_FOGEND:
    case D3DRS_FOGDENSITY:
    case D3DRS_POINTSIZE:
    case D3DRS_POINTSIZE_MIN:
    case D3DRS_POINTSCALE_A:
    case D3DRS_POINTSCALE_B:
    case D3DRS_POINTSCALE_C:
    case D3DRS_POINTSIZE_MAX:
    case D3DRS_TWEENFACTOR:
      return std::bit_cast<DWORD>(RandomFloat(0.0f, 1.0f));
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE:
      return RandomRange(0, 3);
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
      return RandomRange(0, 2);
    case D3DRS_VERTEXBLEND:
      // Vertex blend is tested with 255 or 256 half of the time and with 0 to 3 otherwise.
      if (FrostmereRand() % 2) return RandomRange(255, 256);
      return RandomRange(0, 3);
    case D3DRS_BLENDOP:
      return RandomRange(1, 5);
    case D3DRS_DEPTHBIAS:
      return RandomRange(0, 16);
    case D3DRS_WRAP0:
    case D3DRS_WRAP1:
    case D3DRS_WRAP2:
    case D3DRS_WRAP3:
    case D3DRS_WRAP4:
    case D3DRS_WRAP5:
    case D3DRS_WRAP6:
    case D3DRS_WRAP7:
      return 0;
    default:
      return RandomRange(0, 1);
  }
}

D3DTEXTURESTAGESTATETYPE RandomTextureStageStateType() {
  return (D3DTEXTURESTAGESTATETYPE)
      kTextureStageStateNames[FrostmereRand() % std::size(kTextureStageStateNames)]
          .number;
}

// Colour and alpha ops get 1 to 24, bump-map entries get a float bit pattern, the texcoord index
// gets 0 to 7, and every other type gets 0 to 4.
DWORD RandomTextureStageStateValue(D3DTEXTURESTAGESTATETYPE type) {
  switch (type) {
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP:
      return RandomRange(1, 24);
    case D3DTSS_BUMPENVMAT00:
    case D3DTSS_BUMPENVMAT01:
    case D3DTSS_BUMPENVMAT10:
    case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE:
    case D3DTSS_BUMPENVLOFFSET:
      return std::bit_cast<DWORD>((float)FrostmereRand() / 32767.0f);
    case D3DTSS_TEXCOORDINDEX:
      return RandomRange(0, 7);
    default:
      return RandomRange(0, 4);
  }
}

}  // namespace

// Made on the first call and shared for the rest of the process; every helper here reaches the
// cache through it.
CDeviceStateManager *CDeviceStateManager::GetInstance() {
  static CDeviceStateManager instance;
  return &instance;
}

// Zeroes every state array, level flag and record count, sets every transform slot to identity and
// every light to a disabled point light. The cache holds no defaults until SetDevice.
CDeviceStateManager::CDeviceStateManager() {
  std::memset(m_TextureStageStates, 0, sizeof(m_TextureStageStates));
  std::memset(m_TextureStageChanged, 0, sizeof(m_TextureStageChanged));
  std::memset(m_TextureStageRecordCount, 0, sizeof(m_TextureStageRecordCount));
  std::memset(m_SamplerStates, 0, sizeof(m_SamplerStates));
  std::memset(m_SamplerChanged, 0, sizeof(m_SamplerChanged));
  std::memset(m_SamplerRecordCount, 0, sizeof(m_SamplerRecordCount));
  std::memset(m_RenderStates, 0, sizeof(m_RenderStates));
  std::memset(m_RenderStateChanged, 0, sizeof(m_RenderStateChanged));
  std::memset(m_RenderStateRecordCount, 0, sizeof(m_RenderStateRecordCount));
  for (auto &m : m_Transforms) D3DXMatrixIdentity(&m);
  for (auto &entry : m_Lights) {
    std::memset(&entry, 0, sizeof(entry));
    entry.enabled = FALSE;
    entry.light.Type = D3DLIGHT_POINT;
  }
  m_ClipSpacePlane = D3DXPLANE(0, 0, 0, 0);
  m_WorldSpacePlane = D3DXPLANE(0, 0, 0, 0);
}

// Writes the expected reset values into the cache arrays only, with no device call. Stage 0
// modulates the texture with the current colour and selects texture alpha, the other stages are
// disabled, and each stage reads the texture coordinate set whose index equals its own number.
void CDeviceStateManager::SetDefaultStates() {
  for (const auto &entry : kDefaultRenderStates) m_RenderStates[entry.state] = entry.value;
  for (DWORD s = 0; s < kStageCount; ++s) {
    DWORD *stage = m_TextureStageStates[s];
    stage[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    stage[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    stage[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    stage[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    stage[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    stage[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    stage[D3DTSS_COLORARG0] = D3DTA_CURRENT;
    stage[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    stage[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    stage[D3DTSS_BUMPENVMAT00] = std::bit_cast<DWORD>(0.0f);
    stage[D3DTSS_BUMPENVMAT01] = std::bit_cast<DWORD>(0.0f);
    stage[D3DTSS_BUMPENVMAT10] = std::bit_cast<DWORD>(0.0f);
    stage[D3DTSS_BUMPENVMAT11] = std::bit_cast<DWORD>(0.0f);
    stage[D3DTSS_BUMPENVLSCALE] = std::bit_cast<DWORD>(0.0f);
    stage[D3DTSS_BUMPENVLOFFSET] = std::bit_cast<DWORD>(0.0f);
    stage[D3DTSS_TEXCOORDINDEX] = s;
    stage[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
  }
  for (DWORD s = 0; s < kSamplerCount; ++s) {
    DWORD *sampler = m_SamplerStates[s];
    sampler[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
    sampler[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
    sampler[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    sampler[D3DSAMP_BORDERCOLOR] = 0;
    sampler[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
    sampler[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    sampler[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    sampler[D3DSAMP_MIPMAPLODBIAS] = 0;
    sampler[D3DSAMP_MAXMIPLEVEL] = 0;
    sampler[D3DSAMP_MAXANISOTROPY] = 1;  // as the device starts
    sampler[D3DSAMP_SRGBTEXTURE] = 0;
    sampler[D3DSAMP_ELEMENTINDEX] = 0;
    sampler[D3DSAMP_DMAPOFFSET] = 0;
  }
}

// Also called after each successful reset, because a reset returns the device to its defaults and
// the cache has to match.
void CDeviceStateManager::SetDevice(IDirect3DDevice9 *device) {
  m_pDevice = device;
  SetDefaultStates();
}

// One static caps block, refilled from the device on each call; without a device it keeps its last
// contents.
D3DCAPS9 *CDeviceStateManager::GetCaps() {
  static D3DCAPS9 caps;
  if (m_pDevice) m_pDevice->GetDeviceCaps(&caps);
  return &caps;
}

// ---------------------------------------------------------------------------
// States

void CDeviceStateManager::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  // Out-of-range states are logged and dropped, never written to the arrays.
  if ((DWORD)state >= kRenderStateCount) {
    LogPrintf(GlobalLog, "CDeviceStateManager::SetRenderState error: state %u out of range\n",
              (unsigned)state);
    return;
  }
  DWORD &cached = m_RenderStates[state];
  // An equal value returns before any record or device call.
  if (cached == value) return;
  BYTE &changed = m_RenderStateChanged[m_uLevel][state];
  // Only the first change of a state at a level is recorded, which keeps the value from before the
  // bracket. Example at level 1 with ZENABLE at 1: setting 0 records 1, setting 1 again records
  // nothing, and the later pop finds the cache at 1, equal to the record, and makes no call.
  if (!changed) {
    changed = 1;
    m_RenderStateRecords[m_uLevel][m_RenderStateRecordCount[m_uLevel]++] = {(DWORD)state, cached};
  }
  // The cache is updated even without a device, so listed states set before SetDevice are
  // overwritten by its defaults.
  if (m_pDevice) m_pDevice->SetRenderState(state, value);
  cached = value;
  // Changing clip plane enabling marks the device as holding the world-space plane and forces the
  // clip-space plane to be recomputed on its next use.
  if (state == D3DRS_CLIPPLANEENABLE) {
    m_bClipStateChanged = true;
    m_bTransformsChanged = true;
    m_bDeviceHoldsWorldPlane = true;
  }
}

void CDeviceStateManager::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage >= kStageCount || (DWORD)type >= kStageTypeCount) {
    LogPrintf(GlobalLog, "CDeviceStateManager::SetTextureStageState error: stage %u, type %u out of range\n",
              (unsigned)stage, (unsigned)type);
    return;
  }
  DWORD &cached = m_TextureStageStates[stage][type];
  if (cached == value) return;
  // Flags are kept flat per level, at stage times kStageTypeCount plus type.
  BYTE &changed = m_TextureStageChanged[m_uLevel][stage * kStageTypeCount + type];
  if (!changed) {
    changed = 1;
    m_TextureStageRecords[m_uLevel][m_TextureStageRecordCount[m_uLevel]++] = {stage, (DWORD)type, cached};
  }
  if (m_pDevice) m_pDevice->SetTextureStageState(stage, type, value);
  cached = value;
}

void CDeviceStateManager::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  if (sampler >= kSamplerCount || (DWORD)type >= kSamplerTypeCount) {
    LogPrintf(GlobalLog, "CDeviceStateManager::SetSamplerState error: sampler %u, type %u out of range\n",
              (unsigned)sampler, (unsigned)type);
    return;
  }
  DWORD &cached = m_SamplerStates[sampler][type];
  if (cached == value) return;
  BYTE &changed = m_SamplerChanged[m_uLevel][sampler * kSamplerTypeCount + type];
  if (!changed) {
    changed = 1;
    m_SamplerRecords[m_uLevel][m_SamplerRecordCount[m_uLevel]++] = {sampler, (DWORD)type, cached};
  }
  if (m_pDevice) m_pDevice->SetSamplerState(sampler, type, value);
  cached = value;
}

// Out-of-range reads return 0 rather than failing, as do the two getters that follow.
DWORD CDeviceStateManager::GetRenderState(D3DRENDERSTATETYPE state) const {
  return (DWORD)state < kRenderStateCount ? m_RenderStates[state] : 0;
}

DWORD CDeviceStateManager::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const {
  return stage < kStageCount && (DWORD)type < kStageTypeCount ? m_TextureStageStates[stage][type] : 0;
}

DWORD CDeviceStateManager::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const {
  return sampler < kSamplerCount && (DWORD)type < kSamplerTypeCount ? m_SamplerStates[sampler][type] : 0;
}

void CDeviceStateManager::PushStates() {
  // Only the first refused push is logged. The count lets each refused push swallow one pop, so
  // brackets stay balanced.
  if (m_uLevel >= kMaxOpenBrackets) {
    // Past the last level a push would overwrite memory; refuse it and its pop.
    if (m_uRefusedPushes == 0)
      LogPrintf(GlobalLog, "CDeviceStateManager::PushStates error: more than %u brackets open\n",
                kMaxOpenBrackets);
    ++m_uRefusedPushes;
    return;
  }
  ++m_uLevel;
  // The new level starts with no flags and no records, whatever an earlier bracket at the same
  // depth left behind.
  std::memset(m_RenderStateChanged[m_uLevel], 0, sizeof(m_RenderStateChanged[m_uLevel]));
  m_RenderStateRecordCount[m_uLevel] = 0;
  std::memset(m_TextureStageChanged[m_uLevel], 0, sizeof(m_TextureStageChanged[m_uLevel]));
  m_TextureStageRecordCount[m_uLevel] = 0;
  std::memset(m_SamplerChanged[m_uLevel], 0, sizeof(m_SamplerChanged[m_uLevel]));
  m_SamplerRecordCount[m_uLevel] = 0;
}

void CDeviceStateManager::PopStates() {
  // A pop that matches a refused push undoes nothing.
  if (m_uRefusedPushes > 0) {
    --m_uRefusedPushes;
    return;
  }
  if (m_uLevel == 0) {
    LogPrintf(GlobalLog, "CDeviceStateManager::PopStates error: no bracket is open\n");
    return;
  }
  // Records are replayed straight into the arrays and the device, not through the setters, so the
  // restore adds no records at the outer level. A state already back at its recorded value makes
  // no device call.
  for (unsigned i = 0; i < m_RenderStateRecordCount[m_uLevel]; ++i) {
    const TRenderRecord &r = m_RenderStateRecords[m_uLevel][i];
    if (m_RenderStates[r.state] != r.previous) {
      if (m_pDevice) m_pDevice->SetRenderState((D3DRENDERSTATETYPE)r.state, r.previous);
      m_RenderStates[r.state] = r.previous;
    }
  }
  for (unsigned i = 0; i < m_TextureStageRecordCount[m_uLevel]; ++i) {
    const TStageRecord &r = m_TextureStageRecords[m_uLevel][i];
    if (m_TextureStageStates[r.stage][r.type] != r.previous) {
      if (m_pDevice) m_pDevice->SetTextureStageState(r.stage, (D3DTEXTURESTAGESTATETYPE)r.type, r.previous);
      m_TextureStageStates[r.stage][r.type] = r.previous;
    }
  }
  for (unsigned i = 0; i < m_SamplerRecordCount[m_uLevel]; ++i) {
    const TStageRecord &r = m_SamplerRecords[m_uLevel][i];
    if (m_SamplerStates[r.stage][r.type] != r.previous) {
      if (m_pDevice) m_pDevice->SetSamplerState(r.stage, (D3DSAMPLERSTATETYPE)r.type, r.previous);
      m_SamplerStates[r.stage][r.type] = r.previous;
    }
  }
  --m_uLevel;
}

// ---------------------------------------------------------------------------
// Transforms and clip plane 0

HRESULT CDeviceStateManager::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX *matrix) {
  // The unbiased matrix is stored before the device check, so the cache holds it even when no
  // device is set and the call fails.
  if (!matrix) return D3DERR_INVALIDCALL;
  m_Transforms[TransformSlot(type)] = *matrix;
  if (!m_pDevice) return D3DERR_INVALIDCALL;
  // With a bias, the projection is taken apart as a left-handed perspective and rebuilt with the
  // near plane moved out. Example: a matrix for near 1 and far 100 has _33 = 100/99 and _43 =
  // -100/99, so zf = _43 / (1 - _33) = 100 and zn = (1 - 1/_33) * 100 = 1. Bias 0.01 sends near
  // 1.01 to the device, while the slot keeps the original matrix.
  if (type == D3DTS_PROJECTION && m_fDepthBias > kEpsilon && std::fabs(matrix->_33) > kEpsilon) {
    float zf = matrix->_43 / (1.0f - matrix->_33);
    float fov = 2.0f * std::atan(1.0f / matrix->_22);
    float aspect = matrix->_22 / matrix->_11;
    float zn = (1.0f - 1.0f / matrix->_33) * zf;
    D3DXMATRIX biased;
    D3DXMatrixPerspectiveFovLH(&biased, fov, aspect, zn * (1.0f + m_fDepthBias), zf);
    m_bTransformsChanged = true;
    return m_pDevice->SetTransform(type, &biased);
  }
  HRESULT hr = m_pDevice->SetTransform(type, matrix);
  // Only view and projection feed the clip-space plane, so only they mark the transforms as
  // changed.
  if (type == D3DTS_VIEW || type == D3DTS_PROJECTION) m_bTransformsChanged = true;
  return hr;
}

// Points at the cached unbiased matrix; slot 0 is shared by all unlisted types.
D3DXMATRIX *CDeviceStateManager::GetTransformSlot(D3DTRANSFORMSTATETYPE type) {
  return &m_Transforms[TransformSlot(type)];
}

// Re-applies the stored projection so a new bias reaches the device at once; a change within
// kEpsilon is ignored.
void CDeviceStateManager::SetDepthBias(float bias) {
  if (std::fabs(m_fDepthBias - bias) <= kEpsilon) return;
  m_fDepthBias = bias;
  D3DXMATRIX projection = m_Transforms[TransformSlot(D3DTS_PROJECTION)];
  SetTransform(D3DTS_PROJECTION, &projection);
}

// Returns true when the clip-space plane was recomputed. If the clip state changed while the
// device holds the clip-space plane, it returns false and keeps both flags set, so the recompute
// waits until the world plane is on the device again.
bool CDeviceStateManager::UpdateClipPlanes() {
  if (m_bClipStateChanged) {
    if (!m_bDeviceHoldsWorldPlane) return false;
    // After an enable change the world-space plane is read back from the device, so the cache
    // follows whatever plane the device holds.
    if (m_pDevice) m_pDevice->GetClipPlane(0, (float *)m_WorldSpacePlane);
  }
  bool recomputed = false;
  if (m_bTransformsChanged || m_bClipStateChanged) {
    D3DXMATRIX viewProjection, inverse, transposed;
    D3DXMatrixMultiply(&viewProjection, &m_Transforms[TransformSlot(D3DTS_VIEW)],
                       &m_Transforms[TransformSlot(D3DTS_PROJECTION)]);
    // A plane transforms by the inverse transpose of the matrix applied to points, here view times
    // projection.
    D3DXMatrixInverse(&inverse, nullptr, &viewProjection);
    D3DXMatrixTranspose(&transposed, &inverse);
    D3DXPlaneTransform(&m_ClipSpacePlane, &m_WorldSpacePlane, &transposed);
    recomputed = true;
  }
  m_bTransformsChanged = false;
  m_bClipStateChanged = false;
  return recomputed;
}

bool CDeviceStateManager::IsClipPlaneEnabled() const {
  return (m_RenderStates[D3DRS_CLIPPLANEENABLE] & 1) != 0;
}

// Puts the clip-space plane on the device only when it was just recomputed or the device still
// holds the world plane. Nothing happens while clip plane 0 is disabled.
void CDeviceStateManager::UseClipSpaceClipPlane() {
  if (!IsClipPlaneEnabled()) return;
  if (UpdateClipPlanes() || m_bDeviceHoldsWorldPlane) {
    if (m_pDevice) m_pDevice->SetClipPlane(0, (const float *)m_ClipSpacePlane);
  }
  m_bDeviceHoldsWorldPlane = false;
}

// Mirrors UseClipSpaceClipPlane: the world plane is uploaded when the planes were recomputed or
// when the device holds the clip-space one.
void CDeviceStateManager::UseWorldSpaceClipPlane() {
  if (!IsClipPlaneEnabled()) return;
  if (UpdateClipPlanes() || !m_bDeviceHoldsWorldPlane) {
    if (m_pDevice) m_pDevice->SetClipPlane(0, (const float *)m_WorldSpacePlane);
  }
  m_bDeviceHoldsWorldPlane = true;
}

// ---------------------------------------------------------------------------
// Lights

HRESULT CDeviceStateManager::LightEnable(DWORD index, BOOL enable) {
  if (index >= kLightCount) {
    LogPrintf(GlobalLog, "CDeviceStateManager::LightEnable error: light %u out of range\n", (unsigned)index);
    return D3DERR_INVALIDCALL;
  }
  TLightEntry &entry = m_Lights[index];
  // A light already in the asked state returns S_OK with no device call, even when no device is
  // set.
  if ((entry.enabled != FALSE) == (enable != FALSE)) return S_OK;
  if (!m_pDevice) return D3DERR_INVALIDCALL;
  HRESULT hr = m_pDevice->LightEnable(index, enable);
  if (FAILED(hr)) return hr;
  // The cached flag and m_iEnabledLights change only after the device accepts the call.
  entry.enabled = enable ? TRUE : FALSE;
  m_iEnabledLights += enable ? 1 : -1;
  return hr;
}

HRESULT CDeviceStateManager::SetLight(DWORD index, const D3DLIGHT9 *light) {
  if (index >= kLightCount || !light) {
    LogPrintf(GlobalLog, "CDeviceStateManager::SetLight error: light %u out of range\n", (unsigned)index);
    return D3DERR_INVALIDCALL;
  }
  if (!m_pDevice) return D3DERR_INVALIDCALL;
  HRESULT hr = m_pDevice->SetLight(index, light);
  // The light is cached only after the device accepts it.
  if (SUCCEEDED(hr)) m_Lights[index].light = *light;
  return hr;
}

HRESULT CDeviceStateManager::GetLight(DWORD index, D3DLIGHT9 *light) const {
  if (index >= kLightCount || !light) {
    LogPrintf(GlobalLog, "CDeviceStateManager::GetLight error: light %u out of range\n", (unsigned)index);
    return D3DERR_INVALIDCALL;
  }
  *light = m_Lights[index].light;
  // The cached light is copied out either way; E_FAIL only reports that the light is disabled.
  return m_Lights[index].enabled ? S_OK : E_FAIL;
}

bool CDeviceStateManager::IsLightEnabled(DWORD index) const {
  return index < kLightCount && m_Lights[index].enabled;
}

// ---------------------------------------------------------------------------
// Device objects and reset

void CDeviceStateManager::RegisterDeviceObject(CDeviceObject *object) { m_DeviceObjects.push_back(object); }

// Removes every entry for object, so an object registered twice leaves the list entirely.
void CDeviceStateManager::UnregisterDeviceObject(CDeviceObject *object) {
  m_DeviceObjects.erase(std::remove(m_DeviceObjects.begin(), m_DeviceObjects.end(), object),
                        m_DeviceObjects.end());
}

void CDeviceStateManager::NotifyDeviceLost() {
  // By index: an object may unregister another while it is told.
  for (size_t i = 0; i < m_DeviceObjects.size(); ++i) m_DeviceObjects[i]->OnDeviceLost();
}

bool CDeviceStateManager::ResetDevice(D3DPRESENT_PARAMETERS *parameters) {
  // Objects drop their default-pool resources before Reset, as Direct3D 9 requires for a reset to
  // succeed. They are told even when no device is set.
  NotifyDeviceLost();
  if (!m_pDevice) return false;
  HRESULT hr = m_pDevice->Reset(parameters);
  if (FAILED(hr)) {
    // On failure it waits through SleepWithTimerPeriod(500) and returns false without touching the
    // cache.
    LogPrintf(GlobalLog, "FAILED to reset device: %s\n", DXGetErrorString(hr));
    CD3DApplication::SleepWithTimerPeriod(500);
    return false;
  }
  // A successful reset leaves the device at its defaults, so the cache is reloaded to match.
  SetDevice(m_pDevice);
  return true;
}

// ---------------------------------------------------------------------------
// Memory accounting

void CDeviceStateManager::AddLoadedTextureMemory(UINT bytes) {
  // Texture memory is added to both the overall total and the loaded-texture total.
  m_uTotalMemory += bytes;
  m_uLoadedTextureMemory += bytes;
}

void CDeviceStateManager::AddCreatedTextureMemory(UINT bytes) {
  m_uTotalMemory += bytes;
  m_uCreatedTextureMemory += bytes;
}

HRESULT CDeviceStateManager::CreateTextureFromFile(LPCSTR file, UINT width, UINT height, UINT mipLevels,
                                                   DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                                   DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO *info,
                                                   PALETTEENTRY *palette, LPDIRECT3DTEXTURE9 *texture) {
  HRESULT hr = D3DXCreateTextureFromFileExA(m_pDevice, file, width, height, mipLevels, usage, format, pool,
                                            filter, mipFilter, colorKey, info, palette, texture);
  // Each loader counts the new texture's mip chain as loaded memory, and only when creation
  // succeeded.
  if (SUCCEEDED(hr)) AddLoadedTextureMemory(GetTextureMemorySize(*texture));
  return hr;
}

HRESULT CDeviceStateManager::CreateTextureFromFileDefault(LPCSTR file, LPDIRECT3DTEXTURE9 *texture) {
  HRESULT hr = D3DXCreateTextureFromFileA(m_pDevice, file, texture);
  if (SUCCEEDED(hr)) AddLoadedTextureMemory(GetTextureMemorySize(*texture));
  return hr;
}

HRESULT CDeviceStateManager::CreateTextureFromFileInMemoryEx(LPCVOID data, UINT size, UINT width, UINT height,
                                                             UINT mipLevels, D3DFORMAT format, DWORD filter,
                                                             DWORD mipFilter, D3DXIMAGE_INFO *info,
                                                             LPDIRECT3DTEXTURE9 *texture) {
  HRESULT hr =
      D3DXCreateTextureFromFileInMemoryEx(m_pDevice, data, size, width, height, mipLevels, 0, format,
                                          D3DPOOL_MANAGED, filter, mipFilter, 0, info, nullptr, texture);
  if (SUCCEEDED(hr)) AddLoadedTextureMemory(GetTextureMemorySize(*texture));
  return hr;
}

HRESULT CDeviceStateManager::CreateTextureFromFileInMemory(LPCVOID data, UINT size,
                                                           LPDIRECT3DTEXTURE9 *texture) {
  HRESULT hr = D3DXCreateTextureFromFileInMemory(m_pDevice, data, size, texture);
  if (SUCCEEDED(hr)) AddLoadedTextureMemory(GetTextureMemorySize(*texture));
  return hr;
}

HRESULT CDeviceStateManager::CreateTextureFromResource(LPCSTR resource, UINT width, UINT height,
                                                       UINT mipLevels, DWORD usage, D3DFORMAT format,
                                                       D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                                       D3DCOLOR colorKey, D3DXIMAGE_INFO *info,
                                                       PALETTEENTRY *palette, LPDIRECT3DTEXTURE9 *texture) {
  HRESULT hr = D3DXCreateTextureFromResourceExA(m_pDevice, GetModuleHandleA(nullptr), resource, width, height,
                                                mipLevels, usage, format, pool, filter, mipFilter, colorKey,
                                                info, palette, texture);
  if (SUCCEEDED(hr)) AddLoadedTextureMemory(GetTextureMemorySize(*texture));
  return hr;
}

HRESULT CDeviceStateManager::CreateTextureFromResourceDefault(HMODULE module, LPCSTR resource,
                                                              LPDIRECT3DTEXTURE9 *texture) {
  HRESULT hr = D3DXCreateTextureFromResourceA(m_pDevice, module, resource, texture);
  if (SUCCEEDED(hr)) AddLoadedTextureMemory(GetTextureMemorySize(*texture));
  return hr;
}

HRESULT CDeviceStateManager::CreateRenderTargetTexture(UINT width, UINT height, D3DFORMAT format,
                                                       LPDIRECT3DTEXTURE9 *texture) {
  if (!m_pDevice) return D3DERR_INVALIDCALL;
  HRESULT hr = m_pDevice->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT,
                                        texture, nullptr);
  // Textures made rather than loaded go to the created-texture total.
  if (SUCCEEDED(hr)) AddCreatedTextureMemory(GetTextureMemorySize(*texture));
  return hr;
}

HRESULT CDeviceStateManager::CreateTexture(UINT width, UINT height, D3DFORMAT format,
                                           LPDIRECT3DTEXTURE9 *texture) {
  HRESULT hr =
      D3DXCreateTexture(m_pDevice, width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, texture);
  if (SUCCEEDED(hr)) AddCreatedTextureMemory(GetTextureMemorySize(*texture));
  return hr;
}

HRESULT CDeviceStateManager::CreateCubeTexture(UINT size, D3DFORMAT format, LPDIRECT3DCUBETEXTURE9 *texture) {
  HRESULT hr = D3DXCreateCubeTexture(m_pDevice, size, 1, 0, format, D3DPOOL_MANAGED, texture);
  // The size sums one face's levels, so it is multiplied by the six faces.
  if (SUCCEEDED(hr)) AddCreatedTextureMemory(6 * GetTextureMemorySize(*texture));
  return hr;
}

HRESULT CDeviceStateManager::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                       LPDIRECT3DSURFACE9 *surface) {
  if (!m_pDevice) return D3DERR_INVALIDCALL;
  HRESULT hr = m_pDevice->CreateDepthStencilSurface(width, height, format, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                    surface, nullptr);
  if (SUCCEEDED(hr)) AddCreatedTextureMemory(GetSurfaceMemorySize(*surface));
  return hr;
}

HRESULT CDeviceStateManager::CreateVertexBufferTracked(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                                       LPDIRECT3DVERTEXBUFFER9 *buffer) {
  if (!m_pDevice) return D3DERR_INVALIDCALL;
  HRESULT hr = m_pDevice->CreateVertexBuffer(length, usage, fvf, pool, buffer, nullptr);
  if (SUCCEEDED(hr)) {
    // Buffers are counted by their requested length, and the release functions subtract whatever
    // length they are given.
    m_uTotalMemory += length;
    m_uVertexBufferMemory += length;
  }
  return hr;
}

HRESULT CDeviceStateManager::CreateIndexBufferTracked(UINT length, DWORD usage, D3DFORMAT format,
                                                      D3DPOOL pool, LPDIRECT3DINDEXBUFFER9 *buffer) {
  if (!m_pDevice) return D3DERR_INVALIDCALL;
  HRESULT hr = m_pDevice->CreateIndexBuffer(length, usage, format, pool, buffer, nullptr);
  if (SUCCEEDED(hr)) {
    m_uTotalMemory += length;
    m_uIndexBufferMemory += length;
  }
  return hr;
}

void CDeviceStateManager::ReleaseVertexBufferMemory(UINT length) {
  m_uVertexBufferMemory -= length;
  m_uTotalMemory -= length;
}

void CDeviceStateManager::ReleaseIndexBufferMemory(UINT length) {
  m_uIndexBufferMemory -= length;
  m_uTotalMemory -= length;
}

// Only the listed formats have a size; any other format gives 0, so its textures count as 0 bytes.
UINT GetBytesPerPixel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
      return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
      return 2;
    default:
      return 0;
  }
}

UINT GetTextureMemorySize(IDirect3DTexture9 *texture) { return SumLevels(texture); }

UINT GetTextureMemorySize(IDirect3DCubeTexture9 *texture) { return SumLevels(texture); }

UINT GetSurfaceMemorySize(IDirect3DSurface9 *surface) {
  if (!surface) return 0;
  D3DSURFACE_DESC desc;
  if (FAILED(surface->GetDesc(&desc))) return 0;
  return LevelSize(desc.Format, desc.Width, desc.Height);
}

UINT GetVertexSize(DWORD fvf) { return D3DXGetFVFVertexSize(fvf); }

// Any format other than INDEX16 is treated as 32-bit indices.
UINT GetIndexSize(D3DFORMAT format) { return format == D3DFMT_INDEX16 ? 2 : 4; }

// ---------------------------------------------------------------------------
// Names and the consistency test

const char *GetRenderStateName(DWORD state) {
  // Each name function keeps its own map, filled on first use.
  static std::vector<std::pair<DWORD, std::string>> map;
  return LookUpName(map, kRenderStateNames, std::size(kRenderStateNames), state);
}

const char *GetTextureStageStateName(DWORD type) {
  static std::vector<std::pair<DWORD, std::string>> map;
  return LookUpName(map, kTextureStageStateNames, std::size(kTextureStageStateNames), type);
}

// Runs 1000 passes of 5000 random writes through the cache. After each write the same state is
// read back from the device, and any mismatch is logged with its name and both values. Each write
// is, at random, either a render state or a texture-stage state on stages 0 to 3.
void CDeviceStateManager::CheckStates() {
  CDeviceStateManager *cache = GetInstance();
  IDirect3DDevice9 *device = cache->GetDevice();
  if (!device) return;
  // Counts brackets this test opened, so it only pops brackets it pushed.
  unsigned opened = 0;
  for (int pass = 0; pass < 1000; ++pass) {
    for (int step = 0; step < 5000; ++step) {
      if (FrostmereRand() % 2 == 0) {
        D3DRENDERSTATETYPE state = RandomRenderStateType();
        cache->SetRenderState(state, RandomRenderStateValue(state));
        DWORD deviceValue = 0;
        device->GetRenderState(state, &deviceValue);
        DWORD cachedValue = cache->GetRenderState(state);
        if (deviceValue != cachedValue)
          LogPrintf(GlobalLog,
                    "Error: RenderState values not equal(State: %s; ManagerValue: %s; DeviceValue: %s)\n",
                    GetRenderStateName(state), FormatString("%i", (int)cachedValue).c_str(),
                    FormatString("%i", (int)deviceValue).c_str());
      } else {
        DWORD stage = (DWORD)RandomRange(0, 3);
        D3DTEXTURESTAGESTATETYPE type = RandomTextureStageStateType();
        cache->SetTextureStageState(stage, type, RandomTextureStageStateValue(type));
        DWORD deviceValue = 0;
        device->GetTextureStageState(stage, type, &deviceValue);
        DWORD cachedValue = cache->GetTextureStageState(stage, type);
        if (deviceValue != cachedValue)
          LogPrintf(GlobalLog,
                    "Error: TextureStageState values not equal(Stage: %u; State: %s; ManagerValue: %s; "
                    "DeviceValue: %s)\n",
                    (unsigned)stage, GetTextureStageStateName(type),
                    FormatString("%i", (int)cachedValue).c_str(),
                    FormatString("%i", (int)deviceValue).c_str());
      }
    }
    // After each pass there is a one-in-ten chance to pop an open bracket or push a new one, with
    // at most 9 open, so the replay in PopStates is checked against the device too.
    if (FrostmereRand() % 10 == 0) {
      if (FrostmereRand() % 2 == 0) {
        if (opened > 0) {
          cache->PopStates();
          --opened;
        }
      } else if (opened < 9) {
        cache->PushStates();
        ++opened;
      }
    }
  }
}
