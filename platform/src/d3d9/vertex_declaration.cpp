/*
 * Translates Direct3D 9 vertex layouts into what an OpenGL backend needs to read vertex data.
 * DeclTypeToGL maps a declaration type to a component count, GL type, normalization flag and byte
 * size. FvfToElements expands a legacy FVF bitfield into an element array, and FvfVertexSize
 * measures the vertex stride from that array. VertexDeclaration::Create validates a caller's
 * element array. The constructor then keeps a copy and derives per-element VertexAttrib records
 * with fixed attribute locations, a bitmask of present inputs, texture-coordinate sizes and a
 * blend-weight count, which the header's getters expose. GetDeclaration hands the stored copy
 * back, terminator included.
 */
#include "vertex_declaration.h"

#include "device.h"

DEFINE_GUID_VALUE(IID_IDirect3DVertexDeclaration9, 0xdd13c59c, 0x36fa, 0x4098, 0xa8, 0xfb, 0xc7, 0xed, 0x39,
                  0xdc, 0x85, 0x46);

namespace d3d9 {

// Fills all four outputs and returns true for a known type; for an unknown type it returns false
// and leaves every output untouched.
bool DeclTypeToGL(BYTE type, GLint *size, GLenum *glType, GLboolean *normalized, UINT *bytes) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1:
      *size = 1, *glType = GL_FLOAT, *normalized = GL_FALSE, *bytes = 4;
      return true;
    case D3DDECLTYPE_FLOAT2:
      *size = 2, *glType = GL_FLOAT, *normalized = GL_FALSE, *bytes = 8;
      return true;
    case D3DDECLTYPE_FLOAT3:
      *size = 3, *glType = GL_FLOAT, *normalized = GL_FALSE, *bytes = 12;
      return true;
    case D3DDECLTYPE_FLOAT4:
      *size = 4, *glType = GL_FLOAT, *normalized = GL_FALSE, *bytes = 16;
      return true;
    case D3DDECLTYPE_D3DCOLOR:
      *size = GL_BGRA, *glType = GL_UNSIGNED_BYTE, *normalized = GL_TRUE, *bytes = 4;
      return true;
    case D3DDECLTYPE_UBYTE4:
      *size = 4, *glType = GL_UNSIGNED_BYTE, *normalized = GL_FALSE, *bytes = 4;
      return true;
    case D3DDECLTYPE_SHORT2:
      *size = 2, *glType = GL_SHORT, *normalized = GL_FALSE, *bytes = 4;
      return true;
    case D3DDECLTYPE_SHORT4:
      *size = 4, *glType = GL_SHORT, *normalized = GL_FALSE, *bytes = 8;
      return true;
    case D3DDECLTYPE_UBYTE4N:
      *size = 4, *glType = GL_UNSIGNED_BYTE, *normalized = GL_TRUE, *bytes = 4;
      return true;
    case D3DDECLTYPE_SHORT2N:
      *size = 2, *glType = GL_SHORT, *normalized = GL_TRUE, *bytes = 4;
      return true;
    case D3DDECLTYPE_SHORT4N:
      *size = 4, *glType = GL_SHORT, *normalized = GL_TRUE, *bytes = 8;
      return true;
    case D3DDECLTYPE_USHORT2N:
      *size = 2, *glType = GL_UNSIGNED_SHORT, *normalized = GL_TRUE, *bytes = 4;
      return true;
    case D3DDECLTYPE_USHORT4N:
      *size = 4, *glType = GL_UNSIGNED_SHORT, *normalized = GL_TRUE, *bytes = 8;
      return true;
    case D3DDECLTYPE_UDEC3:
      *size = 4, *glType = GL_UNSIGNED_INT_2_10_10_10_REV, *normalized = GL_FALSE, *bytes = 4;
      return true;
    case D3DDECLTYPE_DEC3N:
      *size = 4, *glType = GL_INT_2_10_10_10_REV, *normalized = GL_TRUE, *bytes = 4;
      return true;
    case D3DDECLTYPE_FLOAT16_2:
      *size = 2, *glType = GL_HALF_FLOAT, *normalized = GL_FALSE, *bytes = 4;
      return true;
    case D3DDECLTYPE_FLOAT16_4:
      *size = 4, *glType = GL_HALF_FLOAT, *normalized = GL_FALSE, *bytes = 8;
      return true;
    default:
      return false;
  }
}

// Component count of a declaration type: 0 for unknown types, and 4 for D3DCOLOR, whose size slot
// holds GL_BGRA rather than a count.
static int Components(BYTE type) {
  GLint size;
  GLenum t;
  GLboolean n;
  UINT b;
  if (!DeclTypeToGL(type, &size, &t, &n, &b)) return 0;
  return size == GL_BGRA ? 4 : size;
}

// Every element goes to stream 0 with offsets packed back to back and no padding. Example:
// XYZ|NORMAL|TEX1 gives position at 0, normal at 12, a FLOAT2 texcoord at 24, then the terminator.
bool FvfToElements(DWORD fvf, std::vector<D3DVERTEXELEMENT9> &e) {
  e.clear();
  WORD offset = 0;
  auto add = [&](BYTE type, BYTE usage, BYTE index, WORD bytes) {
    e.push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
    offset += bytes;
  };
  DWORD pos = fvf & D3DFVF_POSITION_MASK;
  int weights = 0;
  switch (pos) {
    case 0:
      break;
    case D3DFVF_XYZ:
      add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
      break;
    case D3DFVF_XYZRHW:
      add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, 16);
      break;
    case D3DFVF_XYZW:
      add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0, 16);
      break;
    case D3DFVF_XYZB1:
      weights = 1;
      break;
    case D3DFVF_XYZB2:
      weights = 2;
      break;
    case D3DFVF_XYZB3:
      weights = 3;
      break;
    case D3DFVF_XYZB4:
      weights = 4;
      break;
    case D3DFVF_XYZB5:
      weights = 5;
      break;
    default:
      return false;
  }
  // Blended positions still store a float3 position, followed by the betas. Example: XYZB3 with
  // LASTBETA_UBYTE4 gives w = 2, so FLOAT2 weights at offset 12 and UBYTE4 indices at offset 20.
  if (weights) {
    add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
    bool lastBeta = fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR);
    int w = lastBeta ? weights - 1 : weights;
    if (w > 0)
      add((BYTE)(D3DDECLTYPE_FLOAT1 + std::min(w, 4) - 1), D3DDECLUSAGE_BLENDWEIGHT, 0, (WORD)(w * 4));
    if (lastBeta)
      add((fvf & D3DFVF_LASTBETA_UBYTE4) ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR,
          D3DDECLUSAGE_BLENDINDICES, 0, 4);
  }
  if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
  if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0, 4);
  if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
  if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
  // The field can hold up to 15, but only 8 coordinate sets exist, so larger counts reject the
  // code.
  UINT tex = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  if (tex > 8) return false;
  for (UINT i = 0; i < tex; ++i) {
    // Each set has a 2-bit format field, with set i at bits 16+2i. TEXTUREFORMAT2 is 0, so the
    // fallback of 2 components covers the default encoding.
    DWORD f = (fvf >> (16 + i * 2)) & 3;
    int n = f == D3DFVF_TEXTUREFORMAT1   ? 1
            : f == D3DFVF_TEXTUREFORMAT3 ? 3
            : f == D3DFVF_TEXTUREFORMAT4 ? 4
                                         : 2;
    add((BYTE)(D3DDECLTYPE_FLOAT1 + n - 1), D3DDECLUSAGE_TEXCOORD, (BYTE)i, (WORD)(n * 4));
  }
  e.push_back(D3DVERTEXELEMENT9 D3DDECL_END());
  return true;
}

// Returns 0 for an invalid code and for a code that yields only the terminator, such as 0. The
// stride is the furthest end of any element (offset plus size), not a plain sum.
UINT FvfVertexSize(DWORD fvf) {
  std::vector<D3DVERTEXELEMENT9> e;
  if (!FvfToElements(fvf, e) || e.size() < 2) return 0;
  UINT size = 0;
  for (size_t i = 0; i + 1 < e.size(); ++i) {
    GLint n;
    GLenum t;
    GLboolean norm;
    UINT b;
    // The return value is not checked because every type here comes from FvfToElements and so is
    // known.
    DeclTypeToGL(e[i].Type, &n, &t, &norm, &b);
    size = std::max(size, (UINT)e[i].Offset + b);
  }
  return size;
}

// Copies count + 1 elements so the D3DDECL_END terminator is kept for GetDeclaration; Create only
// calls this after finding that terminator at elements[count].
VertexDeclaration::VertexDeclaration(Device *device, const D3DVERTEXELEMENT9 *elements, UINT count)
    : DeviceChild(device), m_elements(elements, elements + count + 1) {
  for (UINT i = 0; i < count; ++i) {
    const D3DVERTEXELEMENT9 &e = elements[i];
    int loc = -1;
    // Only the usage indices listed get a fixed location (index 0, colors 0–1, texcoords 0–7); any
    // other element keeps loc -1 and is recorded with kAttribNone.
    switch (e.Usage) {
      case D3DDECLUSAGE_POSITION:
        if (e.UsageIndex == 0) loc = kAttribPosition;
        break;
      case D3DDECLUSAGE_POSITIONT:
        if (e.UsageIndex == 0) loc = kAttribPosition, m_positionT = true;
        break;
      case D3DDECLUSAGE_BLENDWEIGHT:
        if (e.UsageIndex == 0) loc = kAttribBlendWeight, m_blendWeights = Components(e.Type);
        break;
      case D3DDECLUSAGE_BLENDINDICES:
        if (e.UsageIndex == 0) loc = kAttribBlendIndices;
        break;
      case D3DDECLUSAGE_NORMAL:
        if (e.UsageIndex == 0) loc = kAttribNormal;
        break;
      case D3DDECLUSAGE_PSIZE:
        if (e.UsageIndex == 0) loc = kAttribPointSize;
        break;
      case D3DDECLUSAGE_COLOR:
        if (e.UsageIndex < 2) loc = kAttribColor0 + e.UsageIndex;
        break;
      case D3DDECLUSAGE_TEXCOORD:
        if (e.UsageIndex < 8)
          loc = kAttribTexCoord0 + e.UsageIndex, m_texSize[e.UsageIndex] = Components(e.Type);
        break;
      case D3DDECLUSAGE_FOG:
        if (e.UsageIndex == 0) loc = kAttribFog;
        break;
      default:
        break;
    }
    // When a location is already taken, the later element is dropped from m_attribs entirely, so
    // the first element with that usage wins.
    if (loc >= 0 && (m_mask & (1u << loc))) continue;
    if (loc >= 0) m_mask |= 1u << loc;
    m_attribs.push_back({e.Stream, e.Offset, e.Type, loc >= 0 ? (GLuint)loc : kAttribNone, e.Usage, e.UsageIndex});
  }
}

// Leaves *out null on every failure after the pointer check, and only allocates once the whole
// array has been validated.
HRESULT VertexDeclaration::Create(Device *device, const D3DVERTEXELEMENT9 *elements,
                                  IDirect3DVertexDeclaration9 **out) {
  if (!out) return InvalidCall("CreateVertexDeclaration", "null declaration pointer");
  *out = nullptr;
  if (!elements) return InvalidCall("CreateVertexDeclaration", "null elements");
  UINT n = 0;
  // Stream 0xFF marks D3DDECL_END; the scan counts the elements before it, stopping at
  // MAXD3DDECLLENGTH.
  for (; n < MAXD3DDECLLENGTH && elements[n].Stream != 0xFF; ++n) {
    const D3DVERTEXELEMENT9 &e = elements[n];
    // Offsets must be multiples of 4, streams must be below 16, and the type and usage must be
    // within the D3D9 enums.
    if (e.Type >= D3DDECLTYPE_UNUSED || e.Stream >= 16 || e.Usage > MAXD3DDECLUSAGE || (e.Offset & 3))
      return InvalidCall("CreateVertexDeclaration", "bad element");
  }
  // n reaches the limit only if no terminator was found among the first MAXD3DDECLLENGTH entries.
  if (n == MAXD3DDECLLENGTH)
    return InvalidCall("CreateVertexDeclaration", "no D3DDECL_END() within 64 elements");
  *out = new VertexDeclaration(device, elements, n);
  return D3D_OK;
}

// Answers only IUnknown and IDirect3DVertexDeclaration9, adding a reference for the caller on
// success.
HRESULT VertexDeclaration::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DVertexDeclaration9) {
    AddRef();
    *ppv = static_cast<IDirect3DVertexDeclaration9 *>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The count includes the terminator. With null elements only the count is written, so a caller can
// size a buffer first and call again.
HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9 *elements, UINT *count) {
  if (!count) return InvalidCall("GetDeclaration", "null count");
  if (elements) std::memcpy(elements, m_elements.data(), m_elements.size() * sizeof(D3DVERTEXELEMENT9));
  *count = (UINT)m_elements.size();
  return D3D_OK;
}

}  // namespace d3d9
