#pragma once
// The shadowed device state and the parts of it that changed since the last
// draw.
#include "common.h"

namespace d3d9 {

constexpr int kMaxStages = 8;
constexpr int kMaxSamplers = 20;  // 16 pixel samplers, then D3DDMAPSAMPLER and 4 vertex samplers
constexpr int kMaxStreams = 16;
constexpr int kMaxLights = 8;  // active at once
constexpr int kMaxClipPlanes = 6;
constexpr int kMaxRenderTargets = 4;
constexpr int kMaxVSConstF = 256;
constexpr int kMaxPSConstF = 224;
constexpr int kRenderStates = 256;
constexpr int kStageStates = 33;
constexpr int kSamplerStates = 14;

// Maps a D3D sampler number to our slot; -1 when out of range.
inline int SamplerSlot(DWORD sampler) {
  if (sampler < 16) return (int)sampler;
  if (sampler >= D3DDMAPSAMPLER && sampler <= D3DVERTEXTEXTURESAMPLER3)
    return 16 + (int)(sampler - D3DDMAPSAMPLER);
  return -1;
}

// Groups of uniforms, each with a version counter.
enum UniformGroup {
  kGroupTransform,
  kGroupProjection,
  kGroupMaterial,
  kGroupLights,
  kGroupFog,
  kGroupTexMatrix,
  kGroupTFactor,
  kGroupAlphaRef,
  kGroupClip,
  kGroupPoint,
  kGroupViewport,
  kGroupBump,
  kGroupCount
};

// GL-side state that must be applied before the next draw.
enum DirtyBit : uint32_t {
  kDirtyDepth = 1u << 0,
  kDirtyBlend = 1u << 1,
  kDirtyStencil = 1u << 2,
  kDirtyRaster = 1u << 3,  // cull, fill, depth bias, scissor enable, clip enables
  kDirtyColorMask = 1u << 4,
  kDirtyViewport = 1u << 5,
  kDirtyScissor = 1u << 6,
  kDirtyFramebuffer = 1u << 7,
  kDirtyTextures = 1u << 8,
  kDirtySamplers = 1u << 9,
  kDirtyVertexInput = 1u << 10,
  kDirtyProgram = 1u << 11,  // the fixed-function key must be rebuilt
  kDirtyAll = 0xFFFFFFFFu
};

struct LightSlot {
  D3DLIGHT9 light{};
  bool enabled = false;
};

struct DeviceState {
  DWORD rs[kRenderStates];
  DWORD tss[kMaxStages][kStageStates];
  DWORD samp[kMaxSamplers][kSamplerStates];
  D3DMATRIX view, projection;
  D3DMATRIX texture[kMaxStages];
  D3DMATRIX world[4];
  D3DMATERIAL9 material;
  std::vector<LightSlot> lights;  // indexed by light index
  float clipPlane[kMaxClipPlanes][4];
  D3DVIEWPORT9 viewport;
  RECT scissor;

  void SetDefaults(UINT width, UINT height, bool autoDepth);
};

inline float AsFloat(DWORD v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}
inline DWORD AsDword(float f) {
  DWORD v;
  std::memcpy(&v, &f, 4);
  return v;
}

void SetIdentity(D3DMATRIX &m);
D3DMATRIX Multiply(const D3DMATRIX &a, const D3DMATRIX &b);
// Inverse of a general 4x4 matrix; false (and identity) when singular.
// Whether the projection divides by w (table fog then reads the eye distance;
// otherwise the projected z).
bool ProjectionIsPerspective(const D3DMATRIX &m);
bool Invert(const D3DMATRIX &m, D3DMATRIX &out);

}  // namespace d3d9
