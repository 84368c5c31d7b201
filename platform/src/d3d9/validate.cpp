// ValidateDevice: whether the current texture-stage and sampler set-up can be
// drawn in one pass, judged against the caps the device reports.
#include "device.h"

namespace d3d9 {

namespace {

// An argument the stages can read: a source selector and its modifiers.
bool ArgumentSupported(DWORD arg, const D3DCAPS9 &caps) {
  // Any modifier bit other than complement or alpha-replicate makes the argument unsupported, and
  // sources above D3DTA_CONSTANT are rejected; TEMP and CONSTANT also need their PrimitiveMiscCaps
  // bits.
  DWORD source = arg & D3DTA_SELECTMASK;
  if (arg & ~(DWORD)(D3DTA_SELECTMASK | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE)) return false;
  if (source > D3DTA_CONSTANT) return false;
  if (source == D3DTA_TEMP && !(caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP)) return false;
  if (source == D3DTA_CONSTANT && !(caps.PrimitiveMiscCaps & D3DPMISCCAPS_PERSTAGECONSTANT)) return false;
  return true;
}

bool OperationSupported(DWORD op, const D3DCAPS9 &caps) {
  // Each operation's caps bit is 1 << (op - 1); for example, SELECTARG1 (2) tests bit 1. The range
  // starts at SELECTARG1, so DISABLE never passes.
  return op >= D3DTOP_SELECTARG1 && op <= D3DTOP_LERP && (caps.TextureOpCaps & (1u << (op - 1)));
}

// Which of arg0, arg1, arg2 an operation reads.
void ReadArguments(DWORD op, bool &arg0, bool &arg1, bool &arg2) {
  // Only the three-operand operations read arg0. Every operation except SELECTARG2 reads arg1, and
  // every one except SELECTARG1 reads arg2.
  arg0 = op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP;
  arg1 = op != D3DTOP_SELECTARG2;
  arg2 = op != D3DTOP_SELECTARG1;
}

bool FilterSupported(DWORD filter, bool mip) {
  // Mip filters may be NONE, POINT or LINEAR; min and mag filters may also be ANISOTROPIC.
  // Anything higher fails.
  return filter <= (mip ? (DWORD)D3DTEXF_LINEAR : (DWORD)D3DTEXF_ANISOTROPIC);
}

}  // namespace

HRESULT Device::ValidateDevice(DWORD *passes) {
  if (!passes) return InvalidCall("ValidateDevice", "null pointer");
  *passes = 0;
  const D3DCAPS9 &caps = m_caps;
  const DWORD(*tss)[kStageStates] = m_state.tss;
  // Stage operations and arguments are checked only when no pixel shader is set.
  if (!m_pixelShader) {
    DWORD textures = 0;
    // Stages are checked up to the first one whose colour operation is DISABLE; stages after it
    // are ignored.
    for (int s = 0; s < kMaxStages && tss[s][D3DTSS_COLOROP] != D3DTOP_DISABLE; ++s) {
      if ((DWORD)s >= caps.MaxTextureBlendStages) return D3DERR_TOOMANYOPERATIONS;
      DWORD colorOp = tss[s][D3DTSS_COLOROP], alphaOp = tss[s][D3DTSS_ALPHAOP];
      if (!OperationSupported(colorOp, caps)) return D3DERR_UNSUPPORTEDCOLOROPERATION;
      // The alpha operation may not be switched off while colour runs.
      if (!OperationSupported(alphaOp, caps)) return D3DERR_UNSUPPORTEDALPHAOPERATION;
      bool a0, a1, a2;
      bool usesTexture = false;
      ReadArguments(colorOp, a0, a1, a2);
      const DWORD colorArgs[3] = {tss[s][D3DTSS_COLORARG0], tss[s][D3DTSS_COLORARG1],
                                  tss[s][D3DTSS_COLORARG2]};
      const bool colorReads[3] = {a0, a1, a2};
      for (int k = 0; k < 3; ++k) {
        if (!colorReads[k]) continue;
        if (!ArgumentSupported(colorArgs[k], caps)) return D3DERR_UNSUPPORTEDCOLORARG;
        usesTexture = usesTexture || (colorArgs[k] & D3DTA_SELECTMASK) == D3DTA_TEXTURE;
      }
      ReadArguments(alphaOp, a0, a1, a2);
      const DWORD alphaArgs[3] = {tss[s][D3DTSS_ALPHAARG0], tss[s][D3DTSS_ALPHAARG1],
                                  tss[s][D3DTSS_ALPHAARG2]};
      const bool alphaReads[3] = {a0, a1, a2};
      for (int k = 0; k < 3; ++k) {
        if (!alphaReads[k]) continue;
        // Alpha arguments may not carry D3DTA_ALPHAREPLICATE.
        if (!ArgumentSupported(alphaArgs[k], caps) || (alphaArgs[k] & D3DTA_ALPHAREPLICATE))
          return D3DERR_UNSUPPORTEDALPHAARG;
        usesTexture = usesTexture || (alphaArgs[k] & D3DTA_SELECTMASK) == D3DTA_TEXTURE;
      }
      // Only stages that read D3DTA_TEXTURE are counted. With MaxSimultaneousTextures of 2, the
      // third such stage makes the count 3 and fails.
      if (usesTexture && ++textures > caps.MaxSimultaneousTextures) return D3DERR_TOOMANYOPERATIONS;
    }
  }
  // Filters are checked for every unit with a bound texture, whether or not a pixel shader is set.
  for (int unit = 0; unit < 16; ++unit) {
    if (!m_textures[unit]) continue;
    const DWORD *samp = m_state.samp[unit];
    if (!FilterSupported(samp[D3DSAMP_MINFILTER], false) ||
        !FilterSupported(samp[D3DSAMP_MAGFILTER], false) || !FilterSupported(samp[D3DSAMP_MIPFILTER], true))
      return D3DERR_UNSUPPORTEDTEXTUREFILTER;
  }
  *passes = 1;
  return D3D_OK;
}

}  // namespace d3d9
