// Resource rules as Direct3D 9 has them: drawing from locked buffers, mipmap
// generation and level of detail, surface copies and fills, the calls it
// accepts and refuses, format caps, and blending against targets without alpha.
#include <algorithm>
#include <vector>

#include "D3D9TestSupport.h"

namespace {

// Opaque colours in D3DCOLOR's ARGB order, so the alpha byte is 0xFF in each.
constexpr D3DCOLOR kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kBlack = 0xFF000000;

// Locks the whole surface read-only and returns its first 32-bit word, or 0 if the lock gave no
// bits; it unlocks even when the lock check failed, so it is only meaningful for 32-bit-per-pixel
// formats.
uint32_t FirstPixel(IDirect3DSurface9 *s) {
  D3DLOCKED_RECT lr;
  EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  uint32_t p = lr.pBits ? *static_cast<uint32_t *>(lr.pBits) : 0;
  s->UnlockRect();
  return p;
}

}  // namespace

// The draws go through buffers that are bound and then locked again, and the pixel at the target's
// centre shows which colour the draws read.
TEST_F(DeviceTest, LockedBuffersCanBeDrawnFrom) {
  struct V {
    float x, y, z, rhw;
    D3DCOLOR c;
  };
  IDirect3DVertexBuffer9 *vb = nullptr;
  IDirect3DIndexBuffer9 *ib = nullptr;
  // Four pretransformed vertices in the managed pool; one vertex stride of sizeof(V) is used again
  // at SetStreamSource.
  ASSERT_EQ(m_device->CreateVertexBuffer(4 * sizeof(V), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr),
            D3D_OK);
  // Twelve bytes hold the six 16-bit indices of the two triangles.
  ASSERT_EQ(
      m_device->CreateIndexBuffer(12, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
      D3D_OK);
  V *v = nullptr;
  // Offset 0 with size 0 locks the whole buffer.
  ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void **>(&v), 0), D3D_OK);
  // Pretransformed positions are shifted by -0.5 so the quad's edges meet pixel centres the way
  // Direct3D 9 rasterises; from -0.5 to kSize - 0.5 it covers every pixel of the target.
  const float s = kSize - 0.5f;
  v[0] = {-0.5f, -0.5f, 0.5f, 1, kGreen}, v[1] = {s, -0.5f, 0.5f, 1, kGreen}, v[2] = {s, s, 0.5f, 1, kGreen},
  v[3] = {-0.5f, s, 0.5f, 1, kGreen};
  vb->Unlock();
  uint16_t *idx = nullptr;
  ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void **>(&idx), 0), D3D_OK);
  const uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
  std::memcpy(idx, quad, sizeof quad);
  ib->Unlock();
  // Depth testing is turned off so the outcome depends only on the colours drawn.
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  m_device->SetStreamSource(0, vb, 0, sizeof(V));
  m_device->SetIndices(ib);
  // Both buffers locked: the draws succeed and read what the buffers hold.
  ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void **>(&v), 0), D3D_OK);
  ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void **>(&idx), D3DLOCK_READONLY), D3D_OK);
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
  // A fan of two triangles over vertices 0 to 3 fills the quad without the index buffer.
  EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
  EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), kGreen, 0));
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
  // Base vertex 0, minimum index 0, 4 vertices, start index 0 and 2 triangles, which read the
  // indices 0, 1, 2 and 0, 2, 3 from the still-locked index buffer.
  EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), kGreen, 0));
  // What is written under the lock shows after the unlock.
  for (int i = 0; i < 4; ++i) v[i].c = kBlue;
  vb->Unlock();
  ib->Unlock();
  // There is no clear before this draw: the blue quad covers the whole target, so only the
  // unlocked contents can turn the centre blue.
  EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
  EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), kBlue, 0));
  // Both buffers are unbound before they are released.
  m_device->SetStreamSource(0, nullptr, 0, 0);
  m_device->SetIndices(nullptr);
  vb->Release();
  ib->Release();
}

// Each usage has its own pool, because a dynamic buffer is created in the default pool while a
// write-only one here is managed.
TEST_F(DeviceTest, BufferLocksSeeWhatTheBufferHolds) {
  for (const DWORD usage : {DWORD(D3DUSAGE_WRITEONLY), DWORD(D3DUSAGE_DYNAMIC)}) {
    SCOPED_TRACE(usage);
    const D3DPOOL pool = usage == D3DUSAGE_DYNAMIC ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
    IDirect3DVertexBuffer9 *vb = nullptr;
    ASSERT_EQ(m_device->CreateVertexBuffer(64, usage, 0, pool, &vb, nullptr), D3D_OK);
    uint8_t *bytes = nullptr;
    // A new buffer holds zeros.
    ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void **>(&bytes), 0), D3D_OK);
    // All 64 bytes of the new buffer must be zero.
    EXPECT_EQ(std::count(bytes, bytes + 64, 0), 64);
    // Byte i holds i, so a lock at any offset can be checked against its position.
    for (int i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    // A lock of a part starts from what the part holds; the rest stays.
    ASSERT_EQ(vb->Lock(16, 16, reinterpret_cast<void **>(&bytes), 0), D3D_OK);
    EXPECT_EQ(bytes[0], 16);
    EXPECT_EQ(bytes[15], 31);
    // Bytes 16 to 19 become 0xAA; the expected vector below models this.
    std::memset(bytes, 0xAA, 4);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    // A read-only lock reads, and writing into it changes nothing.
    ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void **>(&bytes), D3DLOCK_READONLY), D3D_OK);
    std::vector<uint8_t> expected(64);
    for (int i = 0; i < 64; ++i) expected[i] = static_cast<uint8_t>(i);
    std::memset(expected.data() + 16, 0xAA, 4);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 64), expected);
    // This write goes into a read-only lock; the 4-byte lock that follows must still see 0 at byte
    // 0.
    bytes[0] = 0xFF;
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    ASSERT_EQ(vb->Lock(0, 4, reinterpret_cast<void **>(&bytes), 0), D3D_OK);
    EXPECT_EQ(bytes[0], 0);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    if (usage == D3DUSAGE_DYNAMIC) {
      // After a discarding lock of a part, that part holds what was written.
      for (int round = 1; round <= 2; ++round) {
        // Round 1 writes 100 to 115 and round 2 writes 200 to 215 into bytes 8 to 23; only that
        // range is read back, since a discarding lock does not keep the rest.
        ASSERT_EQ(vb->Lock(8, 16, reinterpret_cast<void **>(&bytes), D3DLOCK_DISCARD), D3D_OK);
        for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(100 * round + i);
        ASSERT_EQ(vb->Unlock(), D3D_OK);
        ASSERT_EQ(vb->Lock(8, 16, reinterpret_cast<void **>(&bytes), D3DLOCK_READONLY), D3D_OK);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 100 * round + i) << "round " << round;
        ASSERT_EQ(vb->Unlock(), D3D_OK);
      }
    }
    vb->Release();
  }
}

// For each format two levels are written through a full lock and read back row by row; then a
// one-texel lock checks that a partial lock starts from the stored data.
TEST_F(DeviceTest, ManagedTextureLevelsReadBackWhatWasWritten) {
  // Odd sizes catch row padding; the signed format must keep -128, which a
  // round trip through GL would turn into -127.
  const struct {
    D3DFORMAT format;
    // A texelBytes of 0 marks a block-compressed format, where a row of the lock is a row of 4x4
    // blocks.
    UINT width, height, texelBytes;
  } cases[] = {{D3DFMT_A8R8G8B8, 5, 3, 4}, {D3DFMT_X8R8G8B8, 4, 4, 4},         {D3DFMT_L8, 3, 5, 1},
               {D3DFMT_A8L8, 7, 2, 2},     {D3DFMT_R5G6B5, 3, 3, 2},           {D3DFMT_V8U8, 3, 2, 2},
               {D3DFMT_A16B16G16R16F, 2, 3, 8}, {D3DFMT_DXT1, 8, 8, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    IDirect3DTexture9 *texture = nullptr;
    const HRESULT created =
        m_device->CreateTexture(c.width, c.height, 2, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr);
    if (c.format == D3DFMT_DXT1 && FAILED(created)) continue;  // no S3TC in GL
    ASSERT_EQ(created, D3D_OK);
    for (UINT level = 0; level < 2; ++level) {
      D3DSURFACE_DESC desc{};
      ASSERT_EQ(texture->GetLevelDesc(level, &desc), D3D_OK);
      // Compressed formats lock one row per four texel rows, rounded up: an 8-high DXT1 level 0
      // has (8+3)/4 = 2 rows and its 4-high level 1 has 1.
      const UINT rows = c.texelBytes ? desc.Height : (desc.Height + 3) / 4;
      D3DLOCKED_RECT locked{};
      // A new level holds zeros; then every byte gets its own value (half
      // floats only finite ones).
      ASSERT_EQ(texture->LockRect(level, &locked, nullptr, 0), D3D_OK);
      // The pitch, padding included, is the row length compared, so padding bytes must also come
      // back unchanged.
      const UINT rowBytes = static_cast<UINT>(locked.Pitch);
      std::vector<uint8_t> written(static_cast<size_t>(rowBytes) * rows);
      for (UINT y = 0; y < rows; ++y) {
        uint8_t *row = static_cast<uint8_t *>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch;
        EXPECT_EQ(std::count(row, row + rowBytes, 0), static_cast<long>(rowBytes));
        for (UINT x = 0; x < rowBytes; ++x) {
          // Values wrap modulo 256 and start at 0x80, so V8U8's first byte is -128 as a signed
          // value; for example y = 1, x = 0, level 0 gives 0x80 + 37 = 0xA5.
          uint8_t value = static_cast<uint8_t>(0x80 + 37 * y + 11 * x + level);
          // Odd bytes are the high bytes of the little-endian halves; clearing their top two bits
          // clears the sign and the top exponent bit, so no half is infinite or NaN.
          if (c.format == D3DFMT_A16B16G16R16F && x % 2) value &= 0x3F;
          row[x] = written[y * rowBytes + x] = value;
        }
      }
      ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
      ASSERT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
      for (UINT y = 0; y < rows; ++y) {
        const uint8_t *row = static_cast<const uint8_t *>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch;
        EXPECT_EQ(std::vector<uint8_t>(row, row + rowBytes),
                  std::vector<uint8_t>(written.begin() + y * rowBytes, written.begin() + (y + 1) * rowBytes))
            << "level " << level << " row " << y;
      }
      ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
    }
    // A lock of one texel starts from what it holds and leaves the rest.
    if (c.texelBytes) {
      D3DLOCKED_RECT locked{};
      // Left 1, top 1, right 2, bottom 2 selects just the texel at x = 1, y = 1.
      const RECT texel{1, 1, 2, 2};
      ASSERT_EQ(texture->LockRect(0, &locked, &texel, 0), D3D_OK);
      // Its first byte holds 0x80 + 37 + 11 * texelBytes, which is nonzero for every case's texel
      // size.
      EXPECT_NE(*static_cast<uint8_t *>(locked.pBits), 0);
      *static_cast<uint8_t *>(locked.pBits) = 0;
      ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
      ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
      const uint8_t *secondRow = static_cast<const uint8_t *>(locked.pBits) + locked.Pitch;
      // Texel (0, 1) lies outside the locked rectangle and keeps 0x80 + 37 from level 0's write.
      EXPECT_EQ(secondRow[0], static_cast<uint8_t>(0x80 + 37));
      // Byte texelBytes of row 1 is the first byte of texel (1, 1), zeroed through the one-texel
      // lock.
      EXPECT_EQ(secondRow[c.texelBytes], 0);
      ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    }
    texture->Release();
  }
}

// Every level is written in one pass through level 0's pointer, laid end to end with each level
// taking pitch times rows bytes, and is then read back through its own lock and, for drawn cases,
// by sampling.
TEST_F(DeviceTest, TextureLevelsLieOneAfterAnotherFromLevelZero) {
  // Level 0's bits are followed by every other level in order: all of them
  // written at once through level 0 land in their levels, for locks and draws.
  const struct {
    D3DFORMAT format;
    UINT width, height, levels;
    D3DPOOL pool;
    // A draw before the write puts the texture in use, so the write has to reach a texture already
    // drawn from.
    bool drawn;  // drawn once before and with each level after the write
  } cases[] = {{D3DFMT_A8R8G8B8, 8, 8, 4, D3DPOOL_MANAGED, true},
               {D3DFMT_X8R8G8B8, 8, 8, 4, D3DPOOL_SYSTEMMEM, true},
               {D3DFMT_L8, 5, 3, 3, D3DPOOL_MANAGED, false},
               {D3DFMT_V8U8, 6, 4, 3, D3DPOOL_MANAGED, false},
               {D3DFMT_DXT1, 16, 8, 4, D3DPOOL_MANAGED, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " pool " << c.pool);
    IDirect3DTexture9 *texture = nullptr;
    const HRESULT created =
        m_device->CreateTexture(c.width, c.height, c.levels, 0, c.format, c.pool, &texture, nullptr);
    if (c.format == D3DFMT_DXT1 && FAILED(created)) continue;  // no S3TC in GL
    ASSERT_EQ(created, D3D_OK);
    ASSERT_EQ(texture->GetLevelCount(), c.levels);
    if (c.drawn) DrawTextured(m_device, texture, 8);
    // Each level's bytes: its pitch times its rows.
    std::vector<std::vector<uint8_t>> written(c.levels);
    std::vector<INT> pitches(c.levels);
    for (UINT level = 0; level < c.levels; ++level) {
      D3DSURFACE_DESC desc{};
      ASSERT_EQ(texture->GetLevelDesc(level, &desc), D3D_OK);
      D3DLOCKED_RECT locked{};
      // This read-only lock is only taken to learn each level's pitch.
      ASSERT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
      ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
      pitches[level] = locked.Pitch;
      const UINT rows = c.format == D3DFMT_DXT1 ? (desc.Height + 3) / 4 : desc.Height;
      written[level].resize(static_cast<size_t>(locked.Pitch) * rows);
      for (size_t i = 0; i < written[level].size(); ++i)
        written[level][i] = static_cast<uint8_t>(0x5A + 29 * level + 13 * i);
    }
    D3DLOCKED_RECT top{};
    ASSERT_EQ(texture->LockRect(0, &top, nullptr, 0), D3D_OK);
    uint8_t *bits = static_cast<uint8_t *>(top.pBits);
    // std::copy returns the end of what it wrote, so each level starts right after the previous
    // one: with a pitch of 32, an 8x8 level 0 fills 256 bytes and level 1 starts at byte 256.
    for (const std::vector<uint8_t> &level : written) bits = std::copy(level.begin(), level.end(), bits);
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    for (UINT level = 0; level < c.levels; ++level) {
      D3DLOCKED_RECT locked{};
      ASSERT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
      // The pitch must be the same as before the write.
      EXPECT_EQ(locked.Pitch, pitches[level]);
      const uint8_t *read = static_cast<const uint8_t *>(locked.pBits);
      EXPECT_EQ(std::vector<uint8_t>(read, read + written[level].size()), written[level]) << "level " << level;
      ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
      if (c.drawn) {
        // A quad of the level's size samples that level; its first texel shows at the origin.
        DrawTextured(m_device, texture, static_cast<float>(c.width >> level));
        uint32_t texel;
        // The first four bytes of the level form its texel (0, 0); the expected alpha is forced to
        // full.
        std::memcpy(&texel, written[level].data(), 4);
        EXPECT_TRUE(ColorNear(ReadTarget().At(0, 0), texel | 0xFF000000u, 0)) << "level " << level;
      }
    }
    texture->Release();
  }
}

TEST_F(DeviceTest, MipmapGenerationAndLevelOfDetail) {
  // AUTOGENMIPMAP: one visible level, filled from a one-level source, with the
  // smaller levels generated (a 2x2 quad of an 8x8 texture samples level 2).
  IDirect3DTexture9 *autoGen = nullptr, *source = nullptr;
  // Asking for 0 levels with AUTOGENMIPMAP still reports a single level.
  ASSERT_EQ(m_device->CreateTexture(8, 8, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                    &autoGen, nullptr),
            D3D_OK);
  EXPECT_EQ(autoGen->GetLevelCount(), 1u);
  ASSERT_EQ(m_device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &source, nullptr),
            D3D_OK);
  FillLevels(source, {kGreen});
  // Copying into the autogen texture triggers generation of the smaller levels from the green
  // source.
  EXPECT_EQ(m_device->UpdateTexture(source, autoGen), D3D_OK);
  DrawTextured(m_device, autoGen, 2);
  EXPECT_TRUE(ColorNear(ReadTarget().At(0, 0), kGreen, 0));
  source->Release();
  autoGen->Release();

  // Without AUTOGENMIPMAP, GenerateMipSubLevels leaves the levels alone, and
  // SetLOD on a MANAGED texture makes level 1 the largest one sampled.
  IDirect3DTexture9 *managed = nullptr;
  ASSERT_EQ(m_device->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  // Level 0 red and level 1 blue, so the colour drawn tells which level was sampled.
  FillLevels(managed, {kRed, kBlue});
  managed->GenerateMipSubLevels();
  // A 4-wide quad of the 8-wide texture halves it, which selects level 1, so the pixel is blue.
  DrawTextured(m_device, managed, 4);
  EXPECT_TRUE(ColorNear(ReadTarget().At(1, 1), kBlue, 0));
  DrawTextured(m_device, managed, kSize);
  EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), kRed, 0));
  // SetLOD returns the previous level of detail, 0 here; 1 comes back when it is set back to 0.
  EXPECT_EQ(managed->SetLOD(1), 0u);
  EXPECT_EQ(managed->GetLOD(), 1u);
  DrawTextured(m_device, managed, kSize);
  EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), kBlue, 0));
  EXPECT_EQ(managed->SetLOD(0), 1u);
  DrawTextured(m_device, managed, kSize);
  EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), kRed, 0));
  managed->Release();
  // Only MANAGED textures have a level of detail.
  IDirect3DTexture9 *dynamic = nullptr;
  ASSERT_EQ(
      m_device->CreateTexture(8, 8, 2, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dynamic, nullptr),
      D3D_OK);
  // The dynamic texture ignores SetLOD: the call returns 0 and GetLOD stays at 0.
  EXPECT_EQ(dynamic->SetLOD(1), 0u);
  EXPECT_EQ(dynamic->GetLOD(), 0u);
  dynamic->Release();
}

TEST_F(DeviceTest, OffscreenSurfacesKeepCopiesAndFillsAsDirect3DDoes) {
  IDirect3DSurface9 *src = nullptr, *dst = nullptr;
  ASSERT_EQ(m_device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &src, nullptr),
            D3D_OK);
  ASSERT_EQ(m_device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dst, nullptr),
            D3D_OK);
  ASSERT_EQ(m_device->ColorFill(src, nullptr, kRed), D3D_OK);
  ASSERT_EQ(m_device->ColorFill(dst, nullptr, kBlue), D3D_OK);
  // Null rectangles copy the whole 8x8 surface, with no filtering.
  EXPECT_EQ(m_device->StretchRect(src, nullptr, dst, nullptr, D3DTEXF_NONE), D3D_OK);
  EXPECT_EQ(FirstPixel(dst), kRed);  // a lock sees the copy
  src->Release();
  dst->Release();
  // A format with no conversion in memory is filled through GL.
  IDirect3DSurface9 *r32f = nullptr;
  ASSERT_EQ(m_device->CreateOffscreenPlainSurface(4, 4, D3DFMT_R32F, D3DPOOL_DEFAULT, &r32f, nullptr),
            D3D_OK);
  // The red channel is 51, and 51 / 255 = 0.2 is the float the single-channel surface must hold.
  EXPECT_EQ(m_device->ColorFill(r32f, nullptr, D3DCOLOR_ARGB(255, 51, 0, 0)), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(r32f->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_NEAR(*static_cast<float *>(lr.pBits), 0.2f, 0.002f);
  r32f->UnlockRect();
  r32f->Release();
}

// Each fill's first bytes are read at the byte offset where the rectangle starts, and a fill not
// aligned to blocks is refused.
TEST_F(DeviceTest, ColorFillOfCompressedAndVideoFormats) {
  // Every format can be filled: compressed ones by whole blocks of the
  // colour, video ones by pairs of pixels sharing one U and V.
  const D3DCOLOR red = D3DCOLOR_ARGB(0x80, 255, 0, 0);
  struct Case {
    D3DFORMAT format;
    RECT rect;
    HRESULT expected;
    // Empty when the fill is refused, since nothing is then read back.
    std::vector<uint8_t> first;  // the bytes that start the filled area
  } cases[] = {
      {D3DFMT_DXT1, {0, 0, 8, 8}, D3D_OK, {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0}},
      {D3DFMT_DXT3, {4, 0, 8, 4}, D3D_OK, {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x00, 0xF8}},
      {D3DFMT_DXT5, {0, 4, 8, 8}, D3D_OK, {0x80, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8}},
      {D3DFMT_DXT1, {0, 0, 2, 4}, D3DERR_INVALIDCALL, {}},
      {D3DFMT_YUY2, {2, 1, 6, 3}, D3D_OK, {82, 90, 82, 240}},
      {D3DFMT_UYVY, {0, 0, 8, 8}, D3D_OK, {90, 82, 240, 82}},
  };
  for (const Case &c : cases) {
    IDirect3DSurface9 *s = nullptr;
    HRESULT created = m_device->CreateOffscreenPlainSurface(8, 8, c.format, D3DPOOL_DEFAULT, &s, nullptr);
    // Any DXT format whose surface cannot be created is skipped.
    if (c.format >= D3DFMT_DXT1 && c.format <= D3DFMT_DXT5 && FAILED(created)) continue;  // no S3TC in GL
    ASSERT_EQ(created, D3D_OK) << c.format;
    EXPECT_EQ(m_device->ColorFill(s, &c.rect, red), c.expected) << c.format;
    if (c.expected == D3D_OK) {
      D3DLOCKED_RECT lr;
      ASSERT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
      const bool blocks = c.format != D3DFMT_YUY2 && c.format != D3DFMT_UYVY;
      // Block formats index rows of 4x4 blocks and use 8 bytes per block for DXT1, 16 for the
      // others: DXT3 at left 4 starts 16 bytes into block row 0. The video formats take 2 bytes
      // per pixel, so YUY2 at (2, 1) starts 4 bytes into row 1.
      const uint8_t *bytes = static_cast<const uint8_t *>(lr.pBits) + (blocks ? c.rect.top / 4 : c.rect.top) * lr.Pitch +
                             (blocks ? c.rect.left / 4 * (c.format == D3DFMT_DXT1 ? 8 : 16) : c.rect.left * 2);
      EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + c.first.size()), c.first) << c.format;
      s->UnlockRect();
    }
    s->Release();
  }
}

// Every call in the table runs while the array is built, in order, so the Clear runs before the
// large viewport is set, and the results are checked afterwards.
TEST_F(DeviceTest, CallsAcceptedAndRefusedAsDirect3D9Does) {
  IDirect3DSurface9 *backBuffer = nullptr, *rt = nullptr, *plain = nullptr, *depthA = nullptr,
                    *depthB = nullptr, *level = nullptr, *rtLevel = nullptr;
  IDirect3DTexture9 *tex = nullptr, *rtTex = nullptr;
  IDirect3DVolumeTexture9 *volume = nullptr;
  ASSERT_EQ(m_device->GetRenderTarget(0, &backBuffer), D3D_OK);
  ASSERT_EQ(
      m_device->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr),
      D3D_OK);
  ASSERT_EQ(m_device->CreateOffscreenPlainSurface(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr),
            D3D_OK);
  ASSERT_EQ(m_device->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depthA,
                                                nullptr),
            D3D_OK);
  ASSERT_EQ(m_device->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depthB,
                                                nullptr),
            D3D_OK);
  ASSERT_EQ(m_device->CreateTexture(16, 16, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr), D3D_OK);
  ASSERT_EQ(m_device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                    &rtTex, nullptr),
            D3D_OK);
  // The two level surfaces are released with the other surfaces at the end.
  tex->GetSurfaceLevel(0, &level);
  rtTex->GetSurfaceLevel(0, &rtLevel);
  // Twice the target's size in each direction.
  D3DVIEWPORT9 large = {0, 0, kSize * 2, kSize * 2, 0.0f, 1.0f};
  // An 8x8 corner of the 16x16 depth surfaces.
  RECT part = {0, 0, 8, 8};
  struct Case {
    const char *what;
    HRESULT hr, expected;
  } cases[] = {
      {"Clear with a count and no rectangles", m_device->Clear(1, nullptr, D3DCLEAR_TARGET, kGreen, 1.0f, 0),
       D3D_OK},
      {"viewport larger than the target", m_device->SetViewport(&large), D3D_OK},
      {"ColorFill of a render target texture level", m_device->ColorFill(rtLevel, nullptr, kRed), D3D_OK},
      {"ColorFill of a plain texture level", m_device->ColorFill(level, nullptr, kRed), D3DERR_INVALIDCALL},
      {"StretchRect render target to render target texture",
       m_device->StretchRect(rt, nullptr, rtLevel, nullptr, D3DTEXF_LINEAR), D3D_OK},
      {"StretchRect off-screen plain to render target",
       m_device->StretchRect(plain, nullptr, rt, nullptr, D3DTEXF_NONE), D3D_OK},
      {"StretchRect from a plain texture level",
       m_device->StretchRect(level, nullptr, rt, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL},
      {"StretchRect into a plain texture level",
       m_device->StretchRect(rt, nullptr, level, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL},
      {"StretchRect render target to off-screen plain",
       m_device->StretchRect(rt, nullptr, plain, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL},
      {"StretchRect of whole depth surfaces",
       m_device->StretchRect(depthA, nullptr, depthB, nullptr, D3DTEXF_NONE), D3D_OK},
      {"StretchRect of part of a depth surface",
       m_device->StretchRect(depthA, &part, depthB, &part, D3DTEXF_NONE), D3DERR_INVALIDCALL},
      {"StretchRect depth into colour", m_device->StretchRect(depthA, nullptr, rt, nullptr, D3DTEXF_NONE),
       D3DERR_INVALIDCALL},
      {"CreateVolumeTexture",
       m_device->CreateVolumeTexture(4, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr),
       D3DERR_INVALIDCALL},
  };
  // Each case's name labels a failing comparison.
  for (const Case &c : cases) EXPECT_EQ(c.hr, c.expected) << c.what;
  // A refused volume texture leaves the out pointer null.
  EXPECT_EQ(volume, nullptr);
  // Clear(1, NULL) cleared the whole target.
  D3DVIEWPORT9 whole = {0, 0, kSize, kSize, 0.0f, 1.0f};
  m_device->SetViewport(&whole);
  Image img = ReadTarget();
  EXPECT_TRUE(ColorNear(img.At(0, 0), kGreen, 0));
  EXPECT_TRUE(ColorNear(img.At(kSize - 1, kSize - 1), kGreen, 0));
  // The back buffer from GetRenderTarget is released here with the surfaces created above.
  for (IDirect3DSurface9 *s : {backBuffer, rt, plain, depthA, depthB, level, rtLevel}) s->Release();
  tex->Release();
  rtTex->Release();
}

TEST_F(DeviceTest, DepthTextureCapsAgreeWithCreation) {
  // For each depth format, CheckDeviceFormat accepting a depth texture must agree with
  // CreateTexture making one.
  for (D3DFORMAT f : {D3DFMT_D16, D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D32}) {
    HRESULT check = m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL,
                                             D3DRTYPE_TEXTURE, f);
    IDirect3DTexture9 *tex = nullptr;
    HRESULT create =
        m_device->CreateTexture(16, 16, 1, D3DUSAGE_DEPTHSTENCIL, f, D3DPOOL_DEFAULT, &tex, nullptr);
    EXPECT_EQ(SUCCEEDED(check), SUCCEEDED(create)) << f;
    // Only a created texture is released.
    if (tex) tex->Release();
  }
}

// The back buffer expects destination alpha to act as 1 even though the clear wrote alpha 0; the
// A8R8G8B8 target keeps the 0.
TEST_F(DeviceTest, TargetsWithoutAlphaBlendWithDestinationAlphaOne) {
  // The target is cleared with alpha 0; green is drawn over it with the
  // destination alpha as a factor.
  IDirect3DSurface9 *backBuffer = nullptr, *withAlpha = nullptr;
  ASSERT_EQ(m_device->GetRenderTarget(0, &backBuffer), D3D_OK);
  ASSERT_EQ(m_device->CreateRenderTarget(kSize, kSize, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                         &withAlpha, nullptr),
            D3D_OK);
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  struct Row {
    IDirect3DSurface9 *target;
    DWORD src, dst;
    D3DCOLOR expected;
  } rows[] = {
      {backBuffer, D3DBLEND_DESTALPHA, D3DBLEND_ZERO, kGreen},
      {backBuffer, D3DBLEND_INVDESTALPHA, D3DBLEND_ZERO, kBlack},
      {backBuffer, D3DBLEND_ONE, D3DBLEND_DESTALPHA, 0xFF00FF80},
      {withAlpha, D3DBLEND_DESTALPHA, D3DBLEND_ZERO, 0x00000000},
      {withAlpha, D3DBLEND_INVDESTALPHA, D3DBLEND_ZERO, 0x0000FF00},
  };
  for (const Row &r : rows) {
    m_device->SetRenderTarget(0, r.target);
    m_device->SetRenderState(D3DRS_SRCBLEND, r.src);
    m_device->SetRenderState(D3DRS_DESTBLEND, r.dst);
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000080, 1.0f, 0);
    DrawScreenQuad(0, 0, kSize, kSize, 0x0000FF00);
    uint32_t p = ReadTarget().At(kSize / 2, kSize / 2);
    // Alpha is masked off both sides for this target, so only the colour channels are compared,
    // within 1.
    if (r.target == withAlpha) p &= 0x00FFFFFF;  // its own alpha is the source's
    EXPECT_TRUE(ColorNear(p, r.target == withAlpha ? r.expected & 0x00FFFFFF : r.expected, 1))
        << "source " << r.src << " destination " << r.dst;
  }
  m_device->SetRenderTarget(0, backBuffer);
  m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  backBuffer->Release();
  withAlpha->Release();
}

// Blending that copies the source (one, zero) draws as if blending were off;
// a separate alpha blend or an operation that is not a copy still blends.
TEST_F(DeviceTest, CopyingBlendWritesTheSourceAndOtherBlendsStillBlend) {
  IDirect3DSurface9 *backBuffer = nullptr, *withAlpha = nullptr;
  ASSERT_EQ(m_device->GetRenderTarget(0, &backBuffer), D3D_OK);
  ASSERT_EQ(m_device->CreateRenderTarget(kSize, kSize, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                         &withAlpha, nullptr),
            D3D_OK);
  m_device->SetRenderTarget(0, withAlpha);
  m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
  struct Row {
    const char *what;
    DWORD op, separate, srcAlpha, dstAlpha, opAlpha;
    D3DCOLOR expected;
  } rows[] = {
      {"one, zero", D3DBLENDOP_ADD, FALSE, 0, 0, 0, 0x8000FF00},
      {"one, zero, subtracted", D3DBLENDOP_SUBTRACT, FALSE, 0, 0, 0, 0x8000FF00},
      {"one, zero, reverse-subtracted", D3DBLENDOP_REVSUBTRACT, FALSE, 0, 0, 0, 0x00000000},
      {"target alpha kept", D3DBLENDOP_ADD, TRUE, D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLENDOP_ADD, 0x4000FF00},
      {"alpha copied too", D3DBLENDOP_ADD, TRUE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x8000FF00},
      {"alpha added", D3DBLENDOP_ADD, TRUE, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xC000FF00},
  };
  for (const Row &r : rows) {
    // Every state is set again in each row, so a row does not depend on the one before it.
    m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    m_device->SetRenderState(D3DRS_BLENDOP, r.op);
    m_device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, r.separate);
    if (r.separate) {
      m_device->SetRenderState(D3DRS_SRCBLENDALPHA, r.srcAlpha);
      m_device->SetRenderState(D3DRS_DESTBLENDALPHA, r.dstAlpha);
      m_device->SetRenderState(D3DRS_BLENDOPALPHA, r.opAlpha);
    }
    // Each row starts from alpha 0x40 and blue 0x80.
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x40000080, 1.0f, 0);
    DrawScreenQuad(0, 0, kSize, kSize, 0x8000FF00);
    EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), r.expected, 1)) << r.what;
  }
  // Back to an ordinary blend: the copy above must not leave blending off.
  m_device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
  // Alpha blending is still on from the loop; only the factors and the operation change.
  m_device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  DrawScreenQuad(0, 0, kSize, kSize, 0x8000FF00);
  // A green source at alpha 0x80 over black gives about 0xFF * 0x80 / 255 = 0x80 green, within 2;
  // the target's alpha is masked off.
  EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2) & 0x00FFFFFF, 0x00008000, 2));
  m_device->SetRenderTarget(0, backBuffer);
  m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  backBuffer->Release();
  withAlpha->Release();
}

TEST_F(DeviceTest, SystemMemoryTexturesAreDrawnWithAsTheCapsSay) {
  D3DCAPS9 caps;
  ASSERT_EQ(m_device->GetDeviceCaps(&caps), D3D_OK);
  // The test only applies when the caps allow drawing from system-memory textures.
  ASSERT_TRUE(caps.DevCaps & D3DDEVCAPS_TEXTURESYSTEMMEMORY);
  IDirect3DTexture9 *system = nullptr, *scratch = nullptr;
  ASSERT_EQ(m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system, nullptr),
            D3D_OK);
  FillLevels(system, {kGreen});
  EXPECT_EQ(m_device->SetTexture(0, system), D3D_OK);
  DrawTextured(m_device, system, kSize);
  EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), kGreen, 0));
  // Written after it was first drawn with: the next draw shows it.
  FillLevels(system, {kBlue});
  DrawTextured(m_device, system, kSize);
  EXPECT_TRUE(ColorNear(ReadTarget().At(kSize / 2, kSize / 2), kBlue, 0));
  ASSERT_EQ(m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &scratch, nullptr), D3D_OK);
  // Scratch textures cannot be bound, so SetTexture refuses them.
  EXPECT_EQ(m_device->SetTexture(0, scratch), D3DERR_INVALIDCALL);
  // The stage is unbound before the textures are released.
  m_device->SetTexture(0, nullptr);
  system->Release();
  scratch->Release();
}
