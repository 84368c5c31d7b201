#pragma once
// Vertex declarations and FVF codes.
#include "object.h"

namespace d3d9 {

// Fixed attribute locations of the vertex inputs.
enum AttribLocation : GLuint {
  kAttribPosition = 0,
  kAttribBlendWeight = 1,
  kAttribBlendIndices = 2,
  kAttribNormal = 3,
  kAttribPointSize = 4,
  kAttribColor0 = 5,
  kAttribColor1 = 6,
  kAttribTexCoord0 = 7,  // .. 14
  kAttribFog = 15,
  kAttribCount = 16,
};

// Elements whose usage has no fixed location (read only by vertex shaders).
constexpr GLuint kAttribNone = 0xFFFFFFFFu;

struct VertexAttrib {
  WORD stream;
  WORD offset;
  BYTE type;  // D3DDECLTYPE
  GLuint location;  // fixed-function location, or kAttribNone
  BYTE usage, usageIndex;
};

class VertexDeclaration : public DeviceChild<IDirect3DVertexDeclaration9> {
 public:
  static HRESULT Create(Device *device, const D3DVERTEXELEMENT9 *elements, IDirect3DVertexDeclaration9 **out);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
  HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9 *elements, UINT *count) override;

  const std::vector<VertexAttrib> &Attribs() const { return m_attribs; }
  bool PreTransformed() const { return m_positionT; }
  // Bits of the inputs present: 1 << AttribLocation.
  DWORD InputMask() const { return m_mask; }
  // Components of texture coordinate set i (0 when absent).
  int TexCoordSize(int i) const { return m_texSize[i]; }
  int BlendWeights() const { return m_blendWeights; }

 private:
  VertexDeclaration(Device *device, const D3DVERTEXELEMENT9 *elements, UINT count);
  std::vector<D3DVERTEXELEMENT9> m_elements;
  std::vector<VertexAttrib> m_attribs;
  bool m_positionT = false;
  DWORD m_mask = 0;
  int m_texSize[8] = {};
  int m_blendWeights = 0;
};

// The elements (ending with D3DDECL_END) of an FVF code; false for codes
// that do not describe a vertex.
bool FvfToElements(DWORD fvf, std::vector<D3DVERTEXELEMENT9> &elements);
UINT FvfVertexSize(DWORD fvf);
// Components and GL type of a declaration type.
bool DeclTypeToGL(BYTE type, GLint *size, GLenum *glType, GLboolean *normalized, UINT *bytes);

}  // namespace d3d9
