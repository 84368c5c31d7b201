#pragma once
// A real headless device of 512 x 256 behind the render-state cache, a device
// in front of it that counts indexed draws, fnt0 images built in memory, and
// read-back of the target and of a font's page.
#include <gtest/gtest.h>

#include <platform/d3d9_test.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Engine/Graphics/BitmapFont.h"
#include "Engine/D3DApplication/BufferManager.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "ForwardingDevice.h"

class CountingDevice : public ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;
  int m_iIndexedDraws = 0;
  UINT m_uLastPrimitives = 0;
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex,
                                                 UINT vertices, UINT start, UINT count) override {
    ++m_iIndexedDraws;
    m_uLastPrimitives = count;
    return ForwardingDevice::DrawIndexedPrimitive(type, base, minIndex, vertices, start, count);
  }
};

class TextDeviceTest : public ::testing::Test {
 protected:
  static const UINT kWidth = 512, kHeight = 256;

  void SetUp() override;
  void TearDown() override;

  static CDeviceStateManager *Cache() { return CDeviceStateManager::GetInstance(); }
  void ClearTarget(D3DCOLOR color);
  // Render target 0, rows top first, alpha forced to 255.
  std::vector<DWORD> ReadBack();
  // The font page's texels, rows top first.
  static std::vector<DWORD> ReadPage(const BitmapFont &font);

  HWND m_hWnd = nullptr;
  IDirect3D9 *m_pD3D = nullptr;
  IDirect3DDevice9 *m_pReal = nullptr;
  CountingDevice *m_pDevice = nullptr;
  D3DPRESENT_PARAMETERS m_Params{};
};

// Channels of two colours within a tolerance.
::testing::AssertionResult SameColor(DWORD actual, DWORD expected, int tolerance = 2);

// A "fnt0" image written field by field.
struct FontImage {
  struct Record {
    uint32_t code;
    int32_t xOffset, yOffset, x, y, width, height, advance;
  };
  struct Pair {
    uint16_t first, second;
    int32_t amount;
  };
  char version = '0';
  uint32_t lineHeight = 16;
  int32_t pageWidth = 4, pageHeight = 4;
  std::vector<Record> records;
  std::vector<Pair> pairs;
  // A 4 x 4 32-bit TGA unless changed.
  std::vector<uint8_t> tga = SmallTga();
  // Header fields written instead of the true counts when set.
  int64_t glyphCountOverride = -1, pairCountOverride = -1, tgaSizeOverride = -1;

  static std::vector<uint8_t> SmallTga();
  std::vector<uint8_t> Bytes() const;
};
