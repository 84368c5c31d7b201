/*
 * Logging and naming helpers for the rest of the layer. Log formats a message and passes it to the
 * platform log with a "d3d9: " prefix. The other functions build on it to report leftover GL
 * errors and invalid calls, or turn HRESULT and D3DFORMAT values into their enum names for those
 * messages.
 */
#include <cstdarg>
#include <cstdio>

#include "common.h"
#include "platform/diagnostics.h"

namespace d3d9 {

void Log(const char *fmt, ...) {
  // vsnprintf always terminates the buffer, so longer messages are cut to 1023 characters.
  char line[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(line, sizeof(line), fmt, args);
  va_end(args);
  PlatformLogf("d3d9: %s", line);
}

// Called before a section whose GL errors matter, so that glGetError afterwards reports only that
// section; each pending error is logged under the caller's name.
void ClearStaleGLErrors(const char *who) {
  // glGetError returns one queued flag per call, so this loops until GL_NO_ERROR, and the bound of
  // 16 keeps the loop finite if errors keep coming.
  for (int i = 0; i < 16; ++i) {
    GLenum e = glGetError();
    if (e == GL_NO_ERROR) return;
    Log("%s: GL error 0x%x left by an earlier call", who, e);
  }
}

// Logs where and why, then returns D3DERR_INVALIDCALL so a method can return the result directly.
HRESULT InvalidCall(const char *where, const char *why) {
  Log("%s: %s", where, why);
  return D3DERR_INVALIDCALL;
}

// Any code not listed gives "Unknown".
const char *ResultName(HRESULT hr) {
  switch (hr) {
    case D3D_OK:
      return "D3D_OK";
    case S_FALSE:
      return "S_FALSE";
    case E_FAIL:
      return "E_FAIL";
    case E_NOTIMPL:
      return "E_NOTIMPL";
    case E_NOINTERFACE:
      return "E_NOINTERFACE";
    case E_POINTER:
      return "E_POINTER";
    case E_OUTOFMEMORY:
      return "E_OUTOFMEMORY";
    case E_INVALIDARG:
      return "E_INVALIDARG";
    case D3DERR_WRONGTEXTUREFORMAT:
      return "D3DERR_WRONGTEXTUREFORMAT";
    case D3DERR_UNSUPPORTEDCOLOROPERATION:
      return "D3DERR_UNSUPPORTEDCOLOROPERATION";
    case D3DERR_UNSUPPORTEDCOLORARG:
      return "D3DERR_UNSUPPORTEDCOLORARG";
    case D3DERR_UNSUPPORTEDALPHAOPERATION:
      return "D3DERR_UNSUPPORTEDALPHAOPERATION";
    case D3DERR_UNSUPPORTEDALPHAARG:
      return "D3DERR_UNSUPPORTEDALPHAARG";
    case D3DERR_TOOMANYOPERATIONS:
      return "D3DERR_TOOMANYOPERATIONS";
    case D3DERR_CONFLICTINGTEXTUREFILTER:
      return "D3DERR_CONFLICTINGTEXTUREFILTER";
    case D3DERR_UNSUPPORTEDFACTORVALUE:
      return "D3DERR_UNSUPPORTEDFACTORVALUE";
    case D3DERR_CONFLICTINGRENDERSTATE:
      return "D3DERR_CONFLICTINGRENDERSTATE";
    case D3DERR_UNSUPPORTEDTEXTUREFILTER:
      return "D3DERR_UNSUPPORTEDTEXTUREFILTER";
    case D3DERR_CONFLICTINGTEXTUREPALETTE:
      return "D3DERR_CONFLICTINGTEXTUREPALETTE";
    case D3DERR_DRIVERINTERNALERROR:
      return "D3DERR_DRIVERINTERNALERROR";
    case D3DERR_NOTFOUND:
      return "D3DERR_NOTFOUND";
    case D3DERR_MOREDATA:
      return "D3DERR_MOREDATA";
    case D3DERR_DEVICELOST:
      return "D3DERR_DEVICELOST";
    case D3DERR_DEVICENOTRESET:
      return "D3DERR_DEVICENOTRESET";
    case D3DERR_NOTAVAILABLE:
      return "D3DERR_NOTAVAILABLE";
    case D3DERR_OUTOFVIDEOMEMORY:
      return "D3DERR_OUTOFVIDEOMEMORY";
    case D3DERR_INVALIDDEVICE:
      return "D3DERR_INVALIDDEVICE";
    case D3DERR_INVALIDCALL:
      return "D3DERR_INVALIDCALL";
    case D3DERR_DRIVERINVALIDCALL:
      return "D3DERR_DRIVERINVALIDCALL";
    case D3DERR_WASSTILLDRAWING:
      return "D3DERR_WASSTILLDRAWING";
    case D3DOK_NOAUTOGEN:
      return "D3DOK_NOAUTOGEN";
    default:
      return "Unknown";
  }
}

const char *FormatName(D3DFORMAT format) {
  switch (format) {
// Each NAME(f) adds a case that returns the enumerator's own spelling through the # operator.
// D3DFMT_UNKNOWN gets its own name, and a format outside the list gives "D3DFMT_(unknown)".
#define NAME(f) \
  case f:       \
    return #f;
    NAME(D3DFMT_UNKNOWN)
    NAME(D3DFMT_R8G8B8)
    NAME(D3DFMT_A8R8G8B8) NAME(D3DFMT_X8R8G8B8) NAME(D3DFMT_R5G6B5) NAME(D3DFMT_X1R5G5B5)
        NAME(D3DFMT_A1R5G5B5) NAME(D3DFMT_A4R4G4B4) NAME(D3DFMT_R3G3B2) NAME(D3DFMT_A8) NAME(D3DFMT_A8R3G3B2)
            NAME(D3DFMT_X4R4G4B4) NAME(D3DFMT_A2B10G10R10) NAME(D3DFMT_A8B8G8R8) NAME(D3DFMT_X8B8G8R8)
                NAME(D3DFMT_G16R16) NAME(D3DFMT_A2R10G10B10) NAME(D3DFMT_A16B16G16R16) NAME(D3DFMT_L8)
                    NAME(D3DFMT_A8L8) NAME(D3DFMT_A4L4) NAME(D3DFMT_V8U8) NAME(D3DFMT_L6V5U5)
                        NAME(D3DFMT_X8L8V8U8) NAME(D3DFMT_Q8W8V8U8) NAME(D3DFMT_V16U16) NAME(D3DFMT_DXT1)
                            NAME(D3DFMT_DXT2) NAME(D3DFMT_DXT3) NAME(D3DFMT_DXT4) NAME(D3DFMT_DXT5)
                                NAME(D3DFMT_D16_LOCKABLE) NAME(D3DFMT_D32) NAME(D3DFMT_D15S1)
                                    NAME(D3DFMT_D24S8) NAME(D3DFMT_D24X8) NAME(D3DFMT_D24X4S4)
                                        NAME(D3DFMT_D16) NAME(D3DFMT_D32F_LOCKABLE) NAME(D3DFMT_D24FS8)
                                            NAME(D3DFMT_L16) NAME(D3DFMT_INDEX16) NAME(D3DFMT_INDEX32)
                                                NAME(D3DFMT_R16F) NAME(D3DFMT_G16R16F)
                                                    NAME(D3DFMT_A16B16G16R16F) NAME(D3DFMT_R32F)
                                                        NAME(D3DFMT_G32R32F) NAME(D3DFMT_A32B32G32R32F) NAME(D3DFMT_UYVY) NAME(D3DFMT_YUY2)
#undef NAME
                                                            default : return "D3DFMT_(unknown)";
  }
}

}  // namespace d3d9
