/*
 * A test fixture built on DeviceTest for shader tests that draw on the headless device. When the
 * base provides a device, SetUp binds a declaration matching Vertex and turns off lighting,
 * culling and depth testing, so a quad shows exactly as drawn. Vs and Ps assemble text into
 * shaders, and Checker builds a small texture. Every object they create goes into m_objects and is
 * released in TearDown, after the shaders, declaration and stage-0 texture are unbound and before
 * the base tears down.
 */
#pragma once
// A headless device with a position/colour/texcoord declaration and helpers
// that assemble shaders into it, for the shader tests that draw.
#include <d3dx9.h>
#include <d3dx9shader.h>

#include <string>
#include <vector>

#include "D3D9TestSupport.h"
#include "ShaderTestSupport.h"

struct Vertex {
  float x, y, z;
  D3DCOLOR color;
  float u, v;
};

// The offsets follow Vertex: three floats take 12 bytes and the colour 4 more, so u and v start at
// 16. Changing Vertex needs these changed too.
const D3DVERTEXELEMENT9 kElements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                       {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                       {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                       D3DDECL_END()};

class ShaderDeviceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Without a device, m_decl stays null and TearDown skips releasing it.
    if (!m_device) return;
    ASSERT_EQ(m_device->CreateVertexDeclaration(kElements, &m_decl), D3D_OK);
    m_device->SetVertexDeclaration(m_decl);
    m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  }
  void TearDown() override {
    if (m_device) {
      m_device->SetVertexShader(nullptr);
      m_device->SetPixelShader(nullptr);
      m_device->SetVertexDeclaration(nullptr);
      m_device->SetTexture(0, nullptr);
    }
    for (IUnknown *o : m_objects) o->Release();
    if (m_decl) m_decl->Release();
    DeviceTest::TearDown();
  }
  IDirect3DVertexShader9 *Vs(const std::string &text) {
    std::vector<uint32_t> code = Assemble(text);
    // EXPECT rather than ASSERT records the failing shader text and lets the test continue. Only a
    // created shader is tracked, and null is returned otherwise.
    EXPECT_FALSE(code.empty()) << text;
    IDirect3DVertexShader9 *s = nullptr;
    EXPECT_EQ(m_device->CreateVertexShader(reinterpret_cast<const DWORD *>(code.data()), &s), D3D_OK) << text;
    if (s) m_objects.push_back(s);
    return s;
  }
  IDirect3DPixelShader9 *Ps(const std::string &text) {
    std::vector<uint32_t> code = Assemble(text);
    EXPECT_FALSE(code.empty()) << text;
    IDirect3DPixelShader9 *s = nullptr;
    EXPECT_EQ(m_device->CreatePixelShader(reinterpret_cast<const DWORD *>(code.data()), &s), D3D_OK) << text;
    if (s) m_objects.push_back(s);
    return s;
  }
  // A quad over [-1, 1]^2 at depth z.
  void Quad(D3DCOLOR color, float z = 0.5f, float extent = 1.0f) {
    // With texcoords running from (0, 0) top left to (1, 1) bottom right, the two-triangle fan
    // covers the whole square.
    Vertex v[4] = {{-extent, extent, z, color, 0, 0},
                   {extent, extent, z, color, 1, 0},
                   {extent, -extent, z, color, 1, 1},
                   {-extent, -extent, z, color, 0, 1}};
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(Vertex)), D3D_OK);
  }
  IDirect3DTexture9 *Checker() {
    IDirect3DTexture9 *t = nullptr;
    EXPECT_EQ(m_device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    if (!t) return nullptr;
    D3DLOCKED_RECT lr;
    t->LockRect(0, &lr, nullptr, 0);
    uint32_t *row0 = static_cast<uint32_t *>(lr.pBits);
    // Row 1 starts Pitch bytes in, because the pitch may exceed two texels of 4 bytes.
    uint32_t *row1 = reinterpret_cast<uint32_t *>(static_cast<char *>(lr.pBits) + lr.Pitch);
    row0[0] = 0xFFFF0000, row0[1] = 0xFF00FF00, row1[0] = 0xFF0000FF, row1[1] = 0xFFFFFFFF;
    t->UnlockRect(0);
    m_objects.push_back(t);
    return t;
  }
  void Clear() { m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0); }

  IDirect3DVertexDeclaration9 *m_decl = nullptr;
  // Holds one reference per created object, each dropped once in TearDown.
  std::vector<IUnknown *> m_objects;
};
