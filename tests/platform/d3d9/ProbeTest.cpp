/*
 * Runs UpdateTexture over a list of formats and sizes and draws every resulting level, checking
 * only that the calls succeed. Each format and size gets a full mip chain (level count 0) in
 * system memory and in the default pool. A combination that either pool refuses is printed and
 * skipped, after releasing whatever was made. Every source level is locked and unlocked without
 * being written, the copy is made, and each destination level is then drawn by setting MAXMIPLEVEL
 * to it.
 */
#include <vector>

#include "D3D9TestSupport.h"

namespace {
struct TV {
  float x, y, z, rhw;
  float u, v;
};
void DrawTex(IDirect3DDevice9 *dev, IDirect3DBaseTexture9 *tex, float size) {
  TV v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0},
             {size - 0.5f, -0.5f, 0.5f, 1, 1, 0},
             {size - 0.5f, size - 0.5f, 0.5f, 1, 1, 1},
             {-0.5f, size - 0.5f, 0.5f, 1, 0, 1}};
  dev->SetTexture(0, tex);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  dev->SetRenderState(D3DRS_ZENABLE, FALSE);
  dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(TV)), D3D_OK);
  dev->SetTexture(0, nullptr);
}
}  // namespace

TEST_F(DeviceTest, ProbeUpdateTexture) {
  for (D3DFORMAT fmt : {D3DFMT_A8R8G8B8, D3DFMT_DXT1, D3DFMT_DXT5, D3DFMT_R5G6B5, D3DFMT_L8, D3DFMT_R8G8B8, D3DFMT_A8L8, D3DFMT_V8U8, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F, D3DFMT_A8, D3DFMT_Q8W8V8U8}) {
    for (UINT w : {64u, 128u, 32u, 8u, 3u, 5u}) {
      // Width 64 gets height 32 and width 5 gets height 7; the rest are square. This brings
      // non-square and odd sizes into the list.
      UINT h = w == 64 ? 32 : (w==5?7:w);
      IDirect3DTexture9 *src = nullptr, *dst = nullptr;
      if (FAILED(m_device->CreateTexture(w, h, 0, 0, fmt, D3DPOOL_SYSTEMMEM, &src, nullptr))) { printf("no sys %d %u\n", fmt, w); continue; }
      if (FAILED(m_device->CreateTexture(w, h, 0, 0, fmt, D3DPOOL_DEFAULT, &dst, nullptr))) { printf("no def %d %u\n", fmt, w); src->Release(); continue;}
      printf("fmt %d %ux%u\n", fmt, w, h); fflush(stdout);
      for (DWORD l = 0; l < src->GetLevelCount(); ++l) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(src->LockRect(l, &lr, nullptr, 0), D3D_OK);
        src->UnlockRect(l);
      }
      EXPECT_EQ(m_device->UpdateTexture(src, dst), D3D_OK);
      for (DWORD l = 0; l < dst->GetLevelCount(); ++l) {
        m_device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, l);
        DrawTex(m_device, dst, 32);
      }
      m_device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
      src->Release();
      dst->Release();
    }
  }
}
