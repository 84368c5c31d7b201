/*
 * Creates a windowed headless D3D9 device of kWidth x kHeight and wraps it in a CountingDevice,
 * which the render-state cache is given. It tears the two down again in reverse order. It also
 * reads back the render target or a font's page texels for pixel checks. Further helpers compare
 * colours channel by channel and build fnt0 images in memory, little-endian, field by field. SetUp
 * must succeed before the other device helpers touch m_pReal.
 */
#include "TextTestSupport.h"

#include <cstdio>
#include <cstdlib>

void TextDeviceTest::SetUp() {
  PlatformD3D9ForceHeadless(true);
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "TextDeviceTest";
  RegisterClassA(&wc);
  m_hWnd = CreateWindowExA(0, "TextDeviceTest", "", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr,
                           nullptr, nullptr);
  m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(m_pD3D, nullptr);
  m_Params.BackBufferWidth = kWidth;
  m_Params.BackBufferHeight = kHeight;
  m_Params.BackBufferFormat = D3DFMT_X8R8G8B8;
  m_Params.BackBufferCount = 1;
  m_Params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  m_Params.hDeviceWindow = m_hWnd;
  m_Params.Windowed = TRUE;
  m_Params.EnableAutoDepthStencil = TRUE;
  m_Params.AutoDepthStencilFormat = D3DFMT_D24S8;
  ASSERT_EQ(m_pD3D->CreateDevice(0, D3DDEVTYPE_HAL, m_hWnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &m_Params,
                                 &m_pReal),
            S_OK);
  // The cache is handed the counting wrapper rather than the real device, so draws issued through
  // the cache are counted.
  m_pDevice = new CountingDevice(m_pReal);
  Cache()->SetDevice(m_pDevice);
}

void TextDeviceTest::TearDown() {
  CVertexBufferManager::SetInstance(nullptr);
  CIndexBufferManager::SetInstance(nullptr);
  while (Cache()->GetOpenBracketCount() > 0) Cache()->PopStates();
  Cache()->SetDevice(nullptr);
  // The wrapper is deleted before the real device it forwards to is released.
  delete m_pDevice;
  if (m_pReal) m_pReal->Release();
  if (m_pD3D) m_pD3D->Release();
  if (m_hWnd) DestroyWindow(m_hWnd);
  PlatformD3D9ForceHeadless(false);
}

void TextDeviceTest::ClearTarget(D3DCOLOR color) {
  m_pReal->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, color, 1.0f, 0);
}

std::vector<DWORD> TextDeviceTest::ReadBack() {
  std::vector<DWORD> out;
  IDirect3DSurface9 *target = nullptr, *copy = nullptr;
  if (FAILED(m_pReal->GetRenderTarget(0, &target))) return out;
  D3DSURFACE_DESC desc;
  target->GetDesc(&desc);
  if (SUCCEEDED(m_pReal->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                     &copy, nullptr))) {
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(m_pReal->GetRenderTargetData(target, copy)) &&
        SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      for (UINT y = 0; y < desc.Height; ++y) {
        // Rows are stepped by Pitch, which can be wider than Width times four bytes.
        const DWORD *row =
            reinterpret_cast<const DWORD *>(static_cast<const BYTE *>(locked.pBits) + y * locked.Pitch);
        // The back buffer is X8R8G8B8, whose top byte carries no alpha, so it is forced to 0xFF to
        // compare against opaque colours.
        for (UINT x = 0; x < desc.Width; ++x) out.push_back(row[x] | 0xFF000000u);
      }
      copy->UnlockRect();
    }
    copy->Release();
  }
  target->Release();
  return out;
}

std::vector<DWORD> TextDeviceTest::ReadPage(const BitmapFont &font) {
  std::vector<DWORD> out;
  IDirect3DTexture9 *texture = font.GetTexture();
  D3DSURFACE_DESC desc;
  D3DLOCKED_RECT locked;
  if (!texture || FAILED(texture->GetLevelDesc(0, &desc)) ||
      FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
    return out;
  for (UINT y = 0; y < desc.Height; ++y) {
    const DWORD *row =
        reinterpret_cast<const DWORD *>(static_cast<const BYTE *>(locked.pBits) + y * locked.Pitch);
    // Unlike ReadBack, texels are copied as stored, alpha included.
    out.insert(out.end(), row, row + desc.Width);
  }
  texture->UnlockRect(0);
  return out;
}

::testing::AssertionResult SameColor(DWORD actual, DWORD expected, int tolerance) {
  // All four bytes, alpha included, must lie within the tolerance. At the default of 2, 0xFF00FF02
  // matches 0xFF00FF00 but 0xFF00FF03 does not.
  for (int shift = 0; shift < 32; shift += 8) {
    int a = (actual >> shift) & 255, e = (expected >> shift) & 255;
    if (std::abs(a - e) > tolerance) {
      char text[80];
      std::snprintf(text, sizeof text, "0x%08X is not 0x%08X", actual, expected);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

namespace {
void Put32(std::vector<uint8_t> &out, uint32_t v) {
  // Lowest byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

std::vector<uint8_t> FontImage::SmallTga() {
  // An 18-byte TGA header: image type 2 (uncompressed true colour), a 16-bit width and height of 4
  // each, 32 bits per pixel, and descriptor 0x28 (8 alpha bits, top-left origin).
  std::vector<uint8_t> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 32, 0x28};
  // 16 opaque white pixels fill the 4 x 4 image.
  for (int i = 0; i < 16; ++i) t.insert(t.end(), {255, 255, 255, 255});
  return t;
}

std::vector<uint8_t> FontImage::Bytes() const {
  // The magic "fnt0", the version character and three 0xCC filler bytes make up the first 8 bytes.
  std::vector<uint8_t> out = {'f', 'n', 't', '0', static_cast<uint8_t>(version), 0xCC, 0xCC, 0xCC};
  Put32(out, lineHeight);
  Put32(out, static_cast<uint32_t>(pageWidth));
  Put32(out, static_cast<uint32_t>(pageHeight));
  // An override of -1 writes the true size; any value of 0 or more is written instead, letting
  // tests declare counts that disagree with the payload.
  Put32(out, static_cast<uint32_t>(tgaSizeOverride >= 0 ? tgaSizeOverride : int64_t(tga.size())));
  Put32(out, static_cast<uint32_t>(glyphCountOverride >= 0 ? glyphCountOverride : int64_t(records.size())));
  Put32(out, static_cast<uint32_t>(pairCountOverride >= 0 ? pairCountOverride : int64_t(pairs.size())));
  for (const Record &r : records) {
    // Each record is the code followed by seven 32-bit fields, 32 bytes in all.
    Put32(out, r.code);
    for (int32_t v : {r.xOffset, r.yOffset, r.x, r.y, r.width, r.height, r.advance})
      Put32(out, static_cast<uint32_t>(v));
  }
  for (const Pair &p : pairs) {
    // The two 16-bit codes, low byte first, then the 32-bit amount: 8 bytes per pair.
    out.push_back(static_cast<uint8_t>(p.first));
    out.push_back(static_cast<uint8_t>(p.first >> 8));
    out.push_back(static_cast<uint8_t>(p.second));
    out.push_back(static_cast<uint8_t>(p.second >> 8));
    Put32(out, static_cast<uint32_t>(p.amount));
  }
  // The page image comes last, after every record and pair.
  out.insert(out.end(), tga.begin(), tga.end());
  return out;
}
