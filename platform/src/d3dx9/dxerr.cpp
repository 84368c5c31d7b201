// Names of the result codes the platform layer returns.
#include <dxerr.h>

namespace {

// D3dError ORs a small code into a fixed prefix whose top bit is set, so the resulting HRESULT is
// negative and FAILED reports it as an error. For example, D3dError(2156) is 0x88760000 | 0x86C,
// which gives 0x8876086C. Codes must stay below 0x10000, or they run into the prefix bits.
constexpr HRESULT D3dError(unsigned code) { return static_cast<HRESULT>(0x88760000u | code); }
// This is the same prefix with the top bit clear, so SUCCEEDED holds for these status codes.
constexpr HRESULT D3dStatus(unsigned code) { return static_cast<HRESULT>(0x08760000u | code); }

// Pairs one result code with its display name. The name is a string literal with static lifetime.
struct ErrorName {
  HRESULT code;
  const char *name;
};

// The table is searched front to back and the first match wins. The order would only matter if a
// code were listed twice.
const ErrorName kNames[] = {
    {S_OK, "S_OK"},
    {S_FALSE, "S_FALSE"},
    {E_NOTIMPL, "E_NOTIMPL"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_POINTER, "E_POINTER"},
    {E_ABORT, "E_ABORT"},
    {E_FAIL, "E_FAIL"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {E_ACCESSDENIED, "E_ACCESSDENIED"},
    {E_HANDLE, "E_HANDLE"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_INVALIDARG, "E_INVALIDARG"},
    // Direct3D 9
    {D3dError(2072), "D3DERR_WRONGTEXTUREFORMAT"},
    {D3dError(2073), "D3DERR_UNSUPPORTEDCOLOROPERATION"},
    {D3dError(2074), "D3DERR_UNSUPPORTEDCOLORARG"},
    {D3dError(2075), "D3DERR_UNSUPPORTEDALPHAOPERATION"},
    {D3dError(2076), "D3DERR_UNSUPPORTEDALPHAARG"},
    {D3dError(2077), "D3DERR_TOOMANYOPERATIONS"},
    {D3dError(2078), "D3DERR_CONFLICTINGTEXTUREFILTER"},
    {D3dError(2079), "D3DERR_UNSUPPORTEDFACTORVALUE"},
    {D3dError(2081), "D3DERR_CONFLICTINGRENDERSTATE"},
    {D3dError(2082), "D3DERR_UNSUPPORTEDTEXTUREFILTER"},
    {D3dError(2086), "D3DERR_CONFLICTINGTEXTUREPALETTE"},
    {D3dError(2087), "D3DERR_DRIVERINTERNALERROR"},
    {D3dError(2150), "D3DERR_NOTFOUND"},
    {D3dError(2151), "D3DERR_MOREDATA"},
    {D3dError(2152), "D3DERR_DEVICELOST"},
    {D3dError(2153), "D3DERR_DEVICENOTRESET"},
    {D3dError(2154), "D3DERR_NOTAVAILABLE"},
    {D3dError(380), "D3DERR_OUTOFVIDEOMEMORY"},
    {D3dError(2155), "D3DERR_INVALIDDEVICE"},
    {D3dError(2156), "D3DERR_INVALIDCALL"},
    {D3dError(2157), "D3DERR_DRIVERINVALIDCALL"},
    {D3dError(540), "D3DERR_WASSTILLDRAWING"},
    {D3dStatus(2159), "D3DOK_NOAUTOGEN"},
    // D3DX 9
    {D3dError(2900), "D3DXERR_CANNOTMODIFYINDEXBUFFER"},
    {D3dError(2901), "D3DXERR_INVALIDMESH"},
    {D3dError(2902), "D3DXERR_CANNOTATTRSORT"},
    {D3dError(2903), "D3DXERR_SKINNINGNOTSUPPORTED"},
    {D3dError(2904), "D3DXERR_TOOMANYINFLUENCES"},
    {D3dError(2905), "D3DXERR_INVALIDDATA"},
    {D3dError(2906), "D3DXERR_LOADEDMESHHASNODATA"},
    {D3dError(2907), "D3DXERR_DUPLICATENAMEDFRAGMENT"},
    {D3dError(2908), "D3DXERR_CANNOTREMOVELASTITEM"},
};

}  // namespace

// Scans the whole table, so the cost grows with its length. The returned pointer is never null and
// must not be freed. Any code that is not listed gives "Unknown".
const char *WINAPI DXGetErrorStringA(HRESULT hr) {
  for (const ErrorName &e : kNames)
    if (e.code == hr) return e.name;
  return "Unknown";
}
