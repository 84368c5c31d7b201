// Shared dynamic buffers on a real device: packing into blocks, lazy uploads
// of only what changed, growth and compaction, device loss.
#include <dxerr.h>

#include <cstring>

#include "CoreTestDevice.h"

namespace {

const DWORD kFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;  // 16 bytes
const DWORD kStatic = 0;                         // readable back, not dynamic

// Byte i is seed + 7*i, wrapping at 256, so seed 10 gives 10, 17, 24, and so on. Different seeds
// give different streams, which shows which write reached the device.
std::vector<uint8_t> Pattern(uint32_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(seed + i * 7);
  return bytes;
}

template <class TBuffer>
void Write(const std::shared_ptr<TBuffer> &buffer, const std::vector<uint8_t> &bytes, bool modify = true) {
  // With modify false, the bytes land in the buffer's copy without marking it changed. An upload
  // that still carries them proves it covered that buffer.
  std::memcpy(buffer->Lock(modify), bytes.data(), bytes.size());
}

// Bytes of the Direct3D buffer as the device holds them.
template <class TD3DBuffer>
std::vector<uint8_t> DeviceBytes(TD3DBuffer *buffer, UINT offset, UINT size) {
  std::vector<uint8_t> out;
  void *p = nullptr;
  // Locked read-only over just the given range. A null buffer or a failed lock gives an empty
  // vector, so a comparison with a pattern fails instead of crashing.
  if (!buffer || FAILED(buffer->Lock(offset, size, &p, D3DLOCK_READONLY))) return out;
  out.assign(static_cast<uint8_t *>(p), static_cast<uint8_t *>(p) + size);
  buffer->Unlock();
  return out;
}

// Each call creates a manager if none exists, so after SetInstance(nullptr) the next call starts
// from a fresh, empty manager.
CVertexBufferManager *Vertices() { return CVertexBufferManager::GetInstance(); }
CIndexBufferManager *Indices() { return CIndexBufferManager::GetInstance(); }

}  // namespace

class BufferManagerTest : public CoreDeviceTest {};

TEST_F(BufferManagerTest, BuffersOfOneFormatUsageAndPoolShareABlock) {
  struct TCase {
    const char *what;
    DWORD fvf;
    DWORD usage;
    D3DPOOL pool;
    bool separate;
    bool joinsFirst;
  };
  const TCase cases[] = {
      {"same format, usage and pool", kFVF, kStatic, D3DPOOL_DEFAULT, false, true},
      {"other pool", kFVF, kStatic, D3DPOOL_MANAGED, false, false},
      {"other usage", kFVF, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, false, false},
      {"other format", D3DFVF_XYZ, kStatic, D3DPOOL_DEFAULT, false, false},
      {"separate", kFVF, kStatic, D3DPOOL_DEFAULT, true, false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.what);
    // The manager is reset so each case starts with no blocks. The first buffer is therefore
    // always at offset 0 of a new block.
    CVertexBufferManager::SetInstance(nullptr);
    CManagedVertexBufferPtr first =
        Vertices()->CreateManagedBuffer(48, kFVF, kStatic, D3DPOOL_DEFAULT, false, "A");
    CManagedVertexBufferPtr second =
        Vertices()->CreateManagedBuffer(64, c.fvf, c.usage, c.pool, c.separate, "B");
    ASSERT_TRUE(first && second);
    // The second buffer joins only when format, usage and pool all match and it is not separate.
    // It is then appended at 48, right after the first buffer's 48 bytes.
    EXPECT_EQ(Vertices()->GetBlocks().size(), c.joinsFirst ? 1u : 2u);
    EXPECT_EQ(first->GetOffset(), 0u);
    EXPECT_EQ(second->GetOffset(), c.joinsFirst ? 48u : 0u);
    ASSERT_NE(first->GetBuffer(), nullptr);
    ASSERT_NE(second->GetBuffer(), nullptr);
    EXPECT_EQ(first->GetBuffer() == second->GetBuffer(), c.joinsFirst);
  }
}

TEST_F(BufferManagerTest, ALaterBufferMayJoinASeparateOnesBlock) {
  // Here "separate" marks only this buffer's block creation: the following non-separate buffer
  // with the same key is expected to be appended behind it at offset 32.
  CManagedVertexBufferPtr alone =
      Vertices()->CreateManagedBuffer(32, kFVF, kStatic, D3DPOOL_DEFAULT, true, "A");
  CManagedVertexBufferPtr behind =
      Vertices()->CreateManagedBuffer(16, kFVF, kStatic, D3DPOOL_DEFAULT, false, "B");
  EXPECT_EQ(Vertices()->GetBlocks().size(), 1u);
  EXPECT_EQ(behind->GetOffset(), 32u);
  EXPECT_EQ(behind->GetBuffer(), alone->GetBuffer());
}

TEST_F(BufferManagerTest, IndexBlocksHoldAtMostAMillionIndices) {
  // With A at 600,000 indices, adding B's 500,000 would make 1,100,000, so B opens a second block.
  // C's 400,000 brings the first block to exactly 1,000,000, starting at index 600,000.
  CManagedIndexBufferPtr a =
      Indices()->CreateManagedBuffer(600000 * 2, D3DFMT_INDEX16, kStatic, D3DPOOL_DEFAULT, false, "A");
  CManagedIndexBufferPtr b =
      Indices()->CreateManagedBuffer(500000 * 2, D3DFMT_INDEX16, kStatic, D3DPOOL_DEFAULT, false, "B");
  CManagedIndexBufferPtr c =
      Indices()->CreateManagedBuffer(400000 * 2, D3DFMT_INDEX16, kStatic, D3DPOOL_DEFAULT, false, "C");
  const auto &blocks = Indices()->GetBlocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]->m_uCount, 1000000u);
  EXPECT_EQ(blocks[1]->m_uCount, 500000u);
  EXPECT_EQ(c->GetStartIndex(), 600000u);
  EXPECT_EQ(b->GetStartIndex(), 0u);
  EXPECT_EQ(c->GetBuffer(), a->GetBuffer());
  EXPECT_NE(b->GetBuffer(), a->GetBuffer());
}

TEST_F(BufferManagerTest, VertexBlocksHaveNoCap) {
  std::vector<CManagedVertexBufferPtr> buffers;
  // Two buffers of 600,000 twelve-byte XYZ vertices are expected to share one block of 1,200,000
  // vertices, beyond the index limit.
  for (int i = 0; i < 2; ++i)
    buffers.push_back(
        Vertices()->CreateManagedBuffer(600000 * 12, D3DFVF_XYZ, kStatic, D3DPOOL_DEFAULT, false, "big"));
  EXPECT_EQ(Vertices()->GetBlocks().size(), 1u);
  EXPECT_EQ(Vertices()->GetBlocks()[0]->m_uCount, 1200000u);
}

TEST_F(BufferManagerTest, WithoutStreamOffsetsEveryBufferHasADirect3DBufferOfItsOwn) {
  // Drawing from a nonzero offset in a Direct3D 9 vertex buffer needs D3DDEVCAPS2_STREAMOFFSET.
  // With it removed, each buffer gets its own block at offset 0.
  m_pDevice->m_dwRemoveDevCaps2 = D3DDEVCAPS2_STREAMOFFSET;
  std::vector<CManagedVertexBufferPtr> buffers;
  for (int i = 0; i < 3; ++i)
    buffers.push_back(Vertices()->CreateManagedBuffer(32, kFVF, kStatic, D3DPOOL_DEFAULT, false, "V"));
  EXPECT_EQ(Vertices()->GetBlocks().size(), 3u);
  for (auto &b : buffers) {
    EXPECT_TRUE(b->IsSeparate());
    EXPECT_EQ(b->GetOffset(), 0u);
  }
  EXPECT_NE(buffers[0]->GetBuffer(), buffers[1]->GetBuffer());
  EXPECT_NE(buffers[1]->GetBuffer(), buffers[2]->GetBuffer());
}

TEST_F(BufferManagerTest, BlocksGrowInWholeGranulesWithRoomToSpare) {
  struct TCase {
    const char *what;
    bool vertex;
    uint32_t size;
    uint32_t expected;
  };
  const TCase cases[] = {
      {"100 bytes of 16-byte vertices", true, 100, 80000},
      {"exactly one granule of vertices", true, 80000, 160000},
      {"40,000 16-bit indices", false, 80000, 160000},
      {"one 32-bit index", false, 4, 160000},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.what);
    CVertexBufferManager::SetInstance(nullptr);
    CIndexBufferManager::SetInstance(nullptr);
    // Memory is measured against the counter before the case, so what earlier cases or tests left
    // counted does not matter.
    const UINT before = c.vertex ? Cache()->GetVertexBufferMemory() : Cache()->GetIndexBufferMemory();
    if (c.vertex) {
      auto b = Vertices()->CreateManagedBuffer(c.size, kFVF, kStatic, D3DPOOL_DEFAULT, false, "V");
      ASSERT_NE(b->GetBuffer(), nullptr);
      EXPECT_EQ(Vertices()->GetBlocks()[0]->m_uAllocatedSize, c.expected);
      D3DVERTEXBUFFER_DESC desc;
      b->GetBuffer()->GetDesc(&desc);
      // The Direct3D buffer's own size must equal the block's allocation, not the requested bytes.
      EXPECT_EQ(desc.Size, c.expected);
      EXPECT_EQ(Cache()->GetVertexBufferMemory() - before, c.expected);
    } else {
      D3DFORMAT format = c.size == 4 ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
      auto b = Indices()->CreateManagedBuffer(c.size, format, kStatic, D3DPOOL_DEFAULT, false, "I");
      ASSERT_NE(b->GetBuffer(), nullptr);
      EXPECT_EQ(Indices()->GetBlocks()[0]->m_uAllocatedSize, c.expected);
      EXPECT_EQ(Cache()->GetIndexBufferMemory() - before, c.expected);
    }
  }
}

TEST_F(BufferManagerTest, AGrownBlockGetsANewBufferWithEveryonesBytes) {
  const UINT before = Cache()->GetVertexBufferMemory();
  auto a = Vertices()->CreateManagedBuffer(100 * 16, kFVF, kStatic, D3DPOOL_DEFAULT, false, "A");
  // A's 1,600 bytes fit the first granule of 80,000 bytes.
  Write(a, Pattern(a->GetSize(), 1));
  ASSERT_NE(a->GetBuffer(), nullptr);
  EXPECT_EQ(Vertices()->GetBlocks()[0]->m_uAllocatedSize, 80000u);

  // B adds 80,000 bytes, making 81,600 in the block. That exceeds 80,000, so the block must grow,
  // but only when a buffer is next fetched.
  auto b = Vertices()->CreateManagedBuffer(5000 * 16, kFVF, kStatic, D3DPOOL_DEFAULT, false, "B");
  Write(b, Pattern(b->GetSize(), 2));
  EXPECT_TRUE(a->IsUpToDate());  // nothing happens before the next use
  IDirect3DVertexBuffer9 *grown = b->GetBuffer();
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(Vertices()->GetBlocks()[0]->m_uAllocatedSize, 160000u);
  // The growth to 160,000 must add only the difference, which shows the old 80,000-byte buffer was
  // subtracted when it was replaced.
  EXPECT_EQ(Cache()->GetVertexBufferMemory() - before, 160000u) << "the old buffer is taken off the counters";
  EXPECT_EQ(a->GetBuffer(), grown);
  EXPECT_EQ(b->GetOffset(), 1600u);
  // The new buffer holds both A's old bytes at 0 and B's at 1,600, so growing re-uploads every
  // buffer in the block.
  EXPECT_EQ(DeviceBytes(grown, 0, a->GetSize()), Pattern(a->GetSize(), 1));
  EXPECT_EQ(DeviceBytes(grown, 1600, b->GetSize()), Pattern(b->GetSize(), 2));
}

TEST_F(BufferManagerTest, AStaticBlockUploadsOnlyFromTheFirstToTheLastChangedBuffer) {
  auto a = Vertices()->CreateManagedBuffer(32, kFVF, kStatic, D3DPOOL_DEFAULT, false, "A");
  auto b = Vertices()->CreateManagedBuffer(48, kFVF, kStatic, D3DPOOL_DEFAULT, false, "B");
  auto c = Vertices()->CreateManagedBuffer(64, kFVF, kStatic, D3DPOOL_DEFAULT, false, "C");
  Write(a, Pattern(32, 10));
  Write(b, Pattern(48, 20));
  Write(c, Pattern(64, 30));
  // One GetBuffer on C uploads the whole block, leaving A, B and C up to date; their offsets are
  // 0, 32 and 80, 144 bytes in all.
  IDirect3DVertexBuffer9 *buffer = c->GetBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_TRUE(a->IsUpToDate() && b->IsUpToDate() && c->IsUpToDate()) << "one upload writes the whole block";

  // A and C change in their copies without being marked: an upload that
  // touched them would show it.
  Write(a, Pattern(32, 11), false);
  Write(c, Pattern(64, 31), false);
  // Only B is marked, so the upload should cover bytes 32 to 80 and leave A's and C's old device
  // bytes in place.
  Write(b, Pattern(48, 21));
  EXPECT_FALSE(b->IsUpToDate());
  // The block did not grow, so B keeps the same Direct3D buffer.
  EXPECT_EQ(b->GetBuffer(), buffer);
  EXPECT_EQ(DeviceBytes(buffer, 0, 32), Pattern(32, 10));
  EXPECT_EQ(DeviceBytes(buffer, 32, 48), Pattern(48, 21));
  EXPECT_EQ(DeviceBytes(buffer, 80, 64), Pattern(64, 30));
  EXPECT_EQ(a->GetOffset(), 0u);
  EXPECT_EQ(c->GetOffset(), 80u);

  // Up-to-date buffers upload nothing.
  a->GetBuffer();
  // Fetching up-to-date buffers uploads nothing, so the unmarked seeds 11 and 31 must not reach
  // the device.
  c->GetBuffer();
  EXPECT_EQ(DeviceBytes(buffer, 0, 32), Pattern(32, 10));
  EXPECT_EQ(DeviceBytes(buffer, 80, 64), Pattern(64, 30));

  // A and C changed: the span between them goes up, B included.
  Write(a, Pattern(32, 12));
  Write(c, Pattern(64, 32));
  Write(b, Pattern(48, 22), false);
  // Fetching A alone uploads the block's span from A through C, which includes B's unmarked
  // seed-22 bytes lying between them.
  a->GetBuffer();
  std::vector<uint8_t> all = Pattern(32, 12), mid = Pattern(48, 22), end = Pattern(64, 32);
  all.insert(all.end(), mid.begin(), mid.end());
  all.insert(all.end(), end.begin(), end.end());
  EXPECT_EQ(DeviceBytes(buffer, 0, 144), all);
}

TEST_F(BufferManagerTest, ADynamicBlockIsRewrittenWhole) {
  auto a = Vertices()->CreateManagedBuffer(32, kFVF, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, false, "A");
  auto b = Vertices()->CreateManagedBuffer(32, kFVF, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, false, "B");
  // The block is dynamic, so any upload rewrites all of it.
  Write(a, Pattern(32, 1));
  Write(b, Pattern(32, 2));
  IDirect3DVertexBuffer9 *buffer = a->GetBuffer();
  Write(a, Pattern(32, 3), false);
  Write(b, Pattern(32, 4));
  // Only B was marked, yet A's unmarked seed-3 bytes must also reach the device, because the whole
  // block is written.
  b->GetBuffer();
  EXPECT_EQ(DeviceBytes(buffer, 0, 32), Pattern(32, 3));
  EXPECT_EQ(DeviceBytes(buffer, 32, 32), Pattern(32, 4));
}

TEST_F(BufferManagerTest, ADestroyedBufferIsCompactedAwayAtTheNextUpload) {
  struct TCase {
    const char *what;
    int destroyed;
    int locked;
  };
  const TCase cases[] = {
      {"middle destroyed, first locked", 1, 0},
      {"last destroyed, middle locked", 2, 1},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.what);
    CVertexBufferManager::SetInstance(nullptr);
    // The sizes add up to 144 bytes, or 9 vertices of 16 bytes each.
    const uint32_t sizes[3] = {32, 48, 64};
    std::vector<CManagedVertexBufferPtr> buffers;
    for (int i = 0; i < 3; ++i) {
      buffers.push_back(
          Vertices()->CreateManagedBuffer(sizes[i], kFVF, kStatic, D3DPOOL_DEFAULT, false, "V"));
      Write(buffers[i], Pattern(sizes[i], (uint8_t)(40 + i)));
    }
    IDirect3DVertexBuffer9 *buffer = buffers[0]->GetBuffer();
    // Releasing the last pointer destroys the buffer, but the block still counts its bytes until
    // the next upload compacts it.
    buffers[c.destroyed].reset();
    auto &block = *Vertices()->GetBlocks()[0];
    EXPECT_EQ(block.m_uDataSize, 144u) << "the dead entry counts until the next upload";

    // The write and fetch of a surviving buffer trigger the compaction. For example, dropping the
    // 48-byte middle buffer leaves 96 bytes (6 vertices), with the third buffer moved from 80 to
    // 32.
    Write(buffers[c.locked], Pattern(sizes[c.locked], 90));
    // Compaction reuses the block's Direct3D buffer rather than making a new one.
    EXPECT_EQ(buffers[c.locked]->GetBuffer(), buffer);
    EXPECT_EQ(block.m_Buffers.size(), 2u);
    EXPECT_EQ(block.m_uDataSize, 144u - sizes[c.destroyed]);
    EXPECT_EQ(block.m_uCount, (144u - sizes[c.destroyed]) / 16);
    uint32_t offset = 0;
    for (int i = 0; i < 3; ++i) {
      if (i == c.destroyed) continue;
      EXPECT_EQ(buffers[i]->GetOffset(), offset) << "buffer " << i;
      const uint8_t seed = i == c.locked ? 90 : (uint8_t)(40 + i);
      // Every survivor's bytes must sit at its new packed offset, not only the buffer that was
      // locked.
      EXPECT_EQ(DeviceBytes(buffer, offset, sizes[i]), Pattern(sizes[i], seed)) << "buffer " << i;
      offset += sizes[i];
    }
  }
}

TEST_F(BufferManagerTest, BuffersSurviveADeviceResetWithTheirContents) {
  const UINT vertexBefore = Cache()->GetVertexBufferMemory(), indexBefore = Cache()->GetIndexBufferMemory();
  auto a = Vertices()->CreateManagedBuffer(64, kFVF, kStatic, D3DPOOL_DEFAULT, false, "A");
  auto b = Vertices()->CreateManagedBuffer(32, kFVF, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, false, "B");
  // Default static, default dynamic and managed pools give three vertex blocks of 80,000 bytes
  // each. The index buffer is counted separately.
  auto m = Vertices()->CreateManagedBuffer(32, kFVF, kStatic, D3DPOOL_MANAGED, false, "M");
  auto i = Indices()->CreateManagedBuffer(12, D3DFMT_INDEX16, kStatic, D3DPOOL_DEFAULT, false, "I");
  Write(a, Pattern(64, 1));
  Write(b, Pattern(32, 2));
  Write(m, Pattern(32, 3));
  Write(i, Pattern(12, 4));
  ASSERT_TRUE(a->GetBuffer() && b->GetBuffer() && m->GetBuffer() && i->GetBuffer());
  EXPECT_EQ(Cache()->GetVertexBufferMemory() - vertexBefore, 3 * 80000u);

  LoseAndReset();
  // Every vertex block is expected to drop its buffer on loss, including the managed-pool block.
  for (auto &block : Vertices()->GetBlocks()) {
    EXPECT_EQ(block->m_pBuffer, nullptr);
    EXPECT_EQ(block->m_uAllocatedSize, 0u);
  }
  EXPECT_FALSE(a->IsUpToDate() || b->IsUpToDate() || m->IsUpToDate() || i->IsUpToDate());
  EXPECT_EQ(Cache()->GetVertexBufferMemory(), vertexBefore);
  EXPECT_EQ(Cache()->GetIndexBufferMemory(), indexBefore);
  // A loss that has already been handled must not subtract the memory a second time.
  Cache()->NotifyDeviceLost();  // a second loss changes nothing
  EXPECT_EQ(Cache()->GetVertexBufferMemory(), vertexBefore);

  // Fetching rebuilds each buffer from its copy, so the contents return without being written
  // again.
  EXPECT_EQ(DeviceBytes(a->GetBuffer(), a->GetOffset(), 64), Pattern(64, 1));
  EXPECT_EQ(DeviceBytes(m->GetBuffer(), m->GetOffset(), 32), Pattern(32, 3));
  EXPECT_EQ(DeviceBytes(i->GetBuffer(), i->GetOffset(), 12), Pattern(12, 4));
  // Only blocks that were fetched are recreated, so the dynamic block adds its 80,000 bytes only
  // at B's own GetBuffer.
  EXPECT_EQ(Cache()->GetVertexBufferMemory() - vertexBefore, 2 * 80000u) << "the unused dynamic block waits";
  ASSERT_NE(b->GetBuffer(), nullptr);
  EXPECT_EQ(Cache()->GetVertexBufferMemory() - vertexBefore, 3 * 80000u);
}

TEST_F(BufferManagerTest, SharedBuffersDrawAtTheirOffsetsBeforeAndAfterAReset) {
  struct TVertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
  };
  const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
  // Two quads in one block: the left half red, the right half green.
  auto left = Vertices()->CreateManagedBuffer(4 * sizeof(TVertex), fvf, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
                                              false, "left");
  auto right = Vertices()->CreateManagedBuffer(4 * sizeof(TVertex), fvf, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
                                               false, "right");
  auto indices = Indices()->CreateManagedBuffer(6 * sizeof(WORD), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                D3DPOOL_DEFAULT, false, "first quad");
  auto other = Indices()->CreateManagedBuffer(6 * sizeof(WORD), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                              D3DPOOL_DEFAULT, false, "second quad");
  // With kSize 64, m is 32, so the left quad covers x 0 to 32 and the right one 32 to 64. The -0.5
  // shift aligns Direct3D 9 pixel centres so edges fall on whole pixels.
  const float h = (float)kSize, m = kSize / 2.0f;
  const TVertex l[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFF0000},
                        {m - 0.5f, -0.5f, 0, 1, 0xFFFF0000},
                        {-0.5f, h - 0.5f, 0, 1, 0xFFFF0000},
                        {m - 0.5f, h - 0.5f, 0, 1, 0xFFFF0000}};
  TVertex r[4];
  for (int k = 0; k < 4; ++k) r[k] = {l[k].x + m, l[k].y, 0, 1, 0xFF00FF00};
  std::memcpy(left->Lock(true), l, sizeof(l));
  std::memcpy(right->Lock(true), r, sizeof(r));
  const WORD quad[6] = {0, 1, 2, 1, 3, 2};
  std::memcpy(indices->Lock(true), quad, sizeof(quad));
  std::memcpy(other->Lock(true), quad, sizeof(quad));

  auto draw = [&] {
    // Clear and the draw calls go straight to m_pReal, so the wrapper does not record them; only
    // the states go through the cache.
    m_pReal->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    Cache()->SetRenderState(D3DRS_LIGHTING, FALSE);
    Cache()->SetRenderState(D3DRS_ZENABLE, FALSE);
    Cache()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    Cache()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Cache()->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    m_pReal->BeginScene();
    m_pReal->SetFVF(fvf);
    // The stream offset and start index come from the managers, so the draw itself proves that the
    // buffers' placement inside the shared blocks is correct.
    m_pReal->SetStreamSource(0, left->GetBuffer(), left->GetOffset(), sizeof(TVertex));
    m_pReal->SetIndices(indices->GetBuffer());
    m_pReal->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, indices->GetStartIndex(), 2);
    m_pReal->SetStreamSource(0, right->GetBuffer(), right->GetOffset(), sizeof(TVertex));
    m_pReal->SetIndices(other->GetBuffer());
    m_pReal->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, other->GetStartIndex(), 2);
    m_pReal->EndScene();
    return ReadBackBuffer();
  };
  auto check = [&](const std::vector<DWORD> &pixels) {
    ASSERT_EQ(pixels.size(), (size_t)kSize * kSize);
    // Pixels are sampled every 7th row and 5th column. Only RGB is compared because the back
    // buffer is X8R8G8B8.
    for (UINT y = 0; y < kSize; y += 7)
      for (UINT x = 0; x < kSize; x += 5)
        ASSERT_EQ(pixels[y * kSize + x] & 0xFFFFFF, x < kSize / 2 ? 0xFF0000u : 0x00FF00u) << x << "," << y;
  };
  // Each TVertex is 20 bytes, so the right quad starts at 80 bytes and the second index list at
  // index 6.
  EXPECT_EQ(right->GetOffset(), 4 * sizeof(TVertex));
  EXPECT_EQ(other->GetStartIndex(), 6u);
  check(draw());
  // The second draw uses the buffers rebuilt after the reset.
  LoseAndReset();
  check(draw());
}

TEST_F(BufferManagerTest, AFailedCreationIsLoggedOnceAndRetriedAtTheNextUse) {
  // Only the first vertex-buffer creation fails; later ones reach the real device.
  m_pDevice->m_VertexBufferResults = {E_OUTOFMEMORY};
  auto a = Vertices()->CreateManagedBuffer(32, kFVF, kStatic, D3DPOOL_DEFAULT, false, "A");
  Write(a, Pattern(32, 5));
  size_t mark = LogMark();
  EXPECT_EQ(a->GetBuffer(), nullptr);
  const std::string expected =
      std::string(
          "FAILED to create buffer: CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned long,4294967295,"
          "5000>::TBufferInfo::UpdateManagedBuffers (") +
      DXGetErrorString(E_OUTOFMEMORY) + ")\n";
  // The full message names the failing function and the Direct3D error string, and it must appear
  // exactly once.
  EXPECT_EQ(Count(LogSince(mark), expected), 1u) << LogSince(mark);
  EXPECT_EQ(Vertices()->GetBlocks()[0]->m_uAllocatedSize, 0u);
  EXPECT_FALSE(a->IsUpToDate());

  // A later call such as GetOffset retries the creation; the queue is empty by then, so it
  // succeeds and uploads A's copy.
  EXPECT_EQ(a->GetOffset(), 0u);  // the retry
  EXPECT_TRUE(a->IsUpToDate());
  EXPECT_EQ(DeviceBytes(a->GetBuffer(), 0, 32), Pattern(32, 5));
  // A successful retry logs nothing more.
  EXPECT_EQ(Count(LogSince(mark), "FAILED to create buffer"), 1u);

  m_pDevice->m_IndexBufferResults = {D3DERR_OUTOFVIDEOMEMORY};
  auto i = Indices()->CreateManagedBuffer(12, D3DFMT_INDEX16, kStatic, D3DPOOL_DEFAULT, false, "I");
  mark = LogMark();
  EXPECT_EQ(i->GetBuffer(), nullptr);
  EXPECT_NE(
      LogSince(mark).find("CBufferManager<struct IDirect3DIndexBuffer9 *,enum _D3DFORMAT,1000000,40000>::"
                          "TBufferInfo::UpdateManagedBuffers"),
      std::string::npos);
  // The index manager follows the same rule: the failure is logged under its own function name,
  // and the next fetch succeeds.
  EXPECT_NE(i->GetBuffer(), nullptr);
}

TEST_F(BufferManagerTest, AFormatWithoutVertexSizeIsRefused) {
  size_t mark = LogMark();
  // An FVF of 0 gives no vertex size, so creation returns null and logs the buffer's name. No
  // block may be created.
  EXPECT_EQ(Vertices()->CreateManagedBuffer(64, 0, kStatic, D3DPOOL_DEFAULT, false, "no format"), nullptr);
  EXPECT_NE(LogSince(mark).find("no format"), std::string::npos);
  EXPECT_TRUE(Vertices()->GetBlocks().empty());
}

TEST_F(BufferManagerTest, EmptyBuffersAndBuffersWithoutAManagerGiveNothing) {
  auto empty = Vertices()->CreateManagedBuffer(0, kFVF, kStatic, D3DPOOL_DEFAULT, false, "empty");
  // A zero-size buffer has no copy to lock, nothing to upload and zero elements.
  EXPECT_EQ(empty->Lock(true), nullptr);
  EXPECT_EQ(empty->GetBuffer(), nullptr);
  EXPECT_EQ(empty->GetCount(), 0u);

  auto orphan = Vertices()->CreateManagedBuffer(32, kFVF, kStatic, D3DPOOL_DEFAULT, false, "orphan");
  ASSERT_NE(orphan->GetBuffer(), nullptr);
  // The manager is destroyed while the buffer is still held. Later use must return null and report
  // no block rather than touching freed memory.
  CVertexBufferManager::SetInstance(nullptr);
  Write(orphan, Pattern(32, 1));
  EXPECT_EQ(orphan->GetBuffer(), nullptr);
  EXPECT_FALSE(orphan->HasBlock());
}

TEST_F(BufferManagerTest, GetBufferAddsNoReferenceAndCopiesAreAligned) {
  auto a = Vertices()->CreateManagedBuffer(40, kFVF, kStatic, D3DPOOL_DEFAULT, false, "A");
  auto b = Vertices()->CreateManagedBuffer(24, kFVF, kStatic, D3DPOOL_DEFAULT, false, "B");
  IDirect3DVertexBuffer9 *buffer = a->GetBuffer();
  b->GetBuffer();
  a->GetBuffer();
  // AddRef returning 2 shows that only the block held a reference and that repeated GetBuffer
  // calls added none. Release then restores the count.
  EXPECT_EQ(buffer->AddRef(), 2u);
  EXPECT_EQ(buffer->Release(), 1u);
  // Integer division: 40 / 16 gives 2 vertices, and the leftover 8 bytes count for nothing.
  EXPECT_EQ(a->GetCount(), 2u) << "40 bytes of 16-byte vertices";
  // B's 24-byte copy follows A's 40-byte one, yet both copies must start on 16-byte boundaries.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a->Lock(true)) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b->Lock(true)) % 16, 0u);
}

namespace {

struct TProbe {
  // Counts live instances, so a test can see which ones the singleton destroyed.
  static int s_iAlive;
  TProbe() { ++s_iAlive; }
  ~TProbe() { --s_iAlive; }
};
int TProbe::s_iAlive = 0;

// Its constructor asks for the instance itself.
struct TReentrant {
  static int s_iAlive;
  TReentrant() {
    ++s_iAlive;
    // Only the first instance asks for the singleton, so the nested construction sees a count of 2
    // and does not recurse.
    if (s_iAlive == 1) singleton<TReentrant>::GetInstance();
  }
  ~TReentrant() { --s_iAlive; }
};
int TReentrant::s_iAlive = 0;

}  // namespace

TEST(SingletonTest, CreatedOnFirstUseReplacedAndDestroyedBySetInstance) {
  // Peeking must not create an instance.
  EXPECT_EQ(singleton<TProbe>::PeekInstance(), nullptr);
  TProbe *first = singleton<TProbe>::GetInstance();
  EXPECT_EQ(singleton<TProbe>::GetInstance(), first);
  EXPECT_EQ(TProbe::s_iAlive, 1);
  TProbe *replacement = new TProbe;
  singleton<TProbe>::SetInstance(replacement);
  EXPECT_EQ(TProbe::s_iAlive, 1) << "the replaced instance is destroyed";
  // Installing the instance already held must not destroy it.
  singleton<TProbe>::SetInstance(replacement);
  EXPECT_EQ(TProbe::s_iAlive, 1) << "installing the same instance keeps it";
  singleton<TProbe>::SetInstance(nullptr);
  EXPECT_EQ(TProbe::s_iAlive, 0);

  TReentrant *kept = singleton<TReentrant>::GetInstance();
  // The outer construction finishes last. The instance the nested call installed is expected to be
  // destroyed, with the outer one kept and returned.
  EXPECT_EQ(TReentrant::s_iAlive, 1) << "the instance installed during construction is destroyed";
  EXPECT_EQ(singleton<TReentrant>::PeekInstance(), kept);
  // This leaves no instance behind for other tests in the same process.
  singleton<TReentrant>::SetInstance(nullptr);
}
