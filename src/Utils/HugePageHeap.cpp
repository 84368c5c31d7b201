#include "Engine/Utils/HugePageHeap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Engine/Utils/Log.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

// Loads run on one thread at a time (the main thread); the state below is
// that thread's.
namespace {

CHugePageHeapScope::TAdviseFunction g_pAdvise = nullptr;
bool g_bRefused = false;
int g_iActiveScopes = 0;
uintptr_t g_uAdvisedEnd = 0;

#ifdef __GLIBC__
// glibc's growth step of the main heap when nobody set it.
constexpr size_t kDefaultTopPad = 128 * 1024;
// The step in force.
size_t g_uTopPad = kDefaultTopPad;
// Keep the compiler from dropping the allocations that grow the heap.
void *volatile g_pHeld = nullptr;
void *volatile g_pGrowth = nullptr;
// Requests of the growth past a mapped one, from 32 KiB doubling.
constexpr int kMaxGrowthTries = 16;

uintptr_t HeapBreak() {
  void *brk = sbrk(0);
  return brk == reinterpret_cast<void *>(-1) ? 0 : reinterpret_cast<uintptr_t>(brk);
}

// The free top of the main heap: [break - top chunk size, break).
bool HeapTop(uintptr_t *start, uintptr_t *end) {
  const uintptr_t top = HeapBreak();
  const size_t free = mallinfo2().keepcost;
  if (top == 0 || free > top) return false;
  *start = top - free;
  *end = top;
  return true;
}

// Marks the whole huge pages of the free top that lie past what is marked.
void AdviseTop() {
  if (g_bRefused) return;
  uintptr_t start = 0, end = 0;
  if (!HeapTop(&start, &end)) return;
  // The top's chunk header stays out.
  start = std::max((start + CHugePageHeapScope::kHugePageBytes) & ~(CHugePageHeapScope::kHugePageBytes - 1),
                   g_uAdvisedEnd);
  end &= ~(CHugePageHeapScope::kHugePageBytes - 1);
  if (end <= start) return;
  const int result = g_pAdvise ? g_pAdvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE)
                               : madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
  if (result != 0) {
    g_bRefused = true;
    LogPrintf(GlobalLog, "Huge pages are not available for loading (%s); small pages are used\n",
              std::strerror(errno));
    return;
  }
  g_uAdvisedEnd = end;
}
#endif

}  // namespace

void CHugePageHeapScope::SetAdviseFunction(TAdviseFunction function) {
  g_pAdvise = function;
  g_bRefused = false;
}

uintptr_t CHugePageHeapScope::GetAdvisedEnd() { return g_uAdvisedEnd; }

uintptr_t CHugePageHeapScope::GetHeapEnd() {
#ifdef __GLIBC__
  return HeapBreak();
#else
  return 0;
#endif
}

CHugePageHeapScope::CHugePageHeapScope(size_t bytes) {
#ifdef __GLIBC__
  if (bytes < kMinReserveBytes) return;
  bytes = std::min(bytes, kMaxReserveBytes);
  m_bActive = true;
  ++g_iActiveScopes;
  m_uPreviousTopPad = g_uTopPad;
  if (bytes > g_uTopPad) {
    // Every growth of the heap during the load comes with this much more
    // free top, and a trim leaves this much.
    mallopt(M_TOP_PAD, static_cast<int>(bytes));
    g_uTopPad = bytes;
    m_bTopPadSet = true;
  }
  uintptr_t start = 0, end = 0;
  if (HeapTop(&start, &end) && end - start < bytes) {
    // A request just past the free top grows the heap by it and the step;
    // freed again, it joins the top. (A free block elsewhere in the heap
    // may take the request instead: Refresh then marks the later growth.)
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t top = end - start;
    const size_t mappedBefore = mallinfo2().hblkhd;
    g_pGrowth = std::malloc(top + page);
    const bool mapped = mallinfo2().hblkhd > mappedBefore;
    std::free(g_pGrowth);
    g_pGrowth = nullptr;
    if (mapped && top > 8 * page) {
      // A request at or past M_MMAP_THRESHOLD is mapped apart from the heap:
      // a block holds most of the top while smaller requests grow it. Each
      // is held until one has grown the heap, so that a free block elsewhere
      // that takes one does not take the next.
      void *held[kMaxGrowthTries] = {};
      g_pHeld = std::malloc(top - 4 * page);
      const uintptr_t brk = HeapBreak();
      size_t request = 8 * page;
      for (int i = 0; i < kMaxGrowthTries && HeapBreak() == brk && request < top; ++i, request *= 2) {
        const size_t mappedNow = mallinfo2().hblkhd;
        g_pGrowth = held[i] = std::malloc(request);
        if (mallinfo2().hblkhd > mappedNow) break;
      }
      for (void *block : held) std::free(block);
      std::free(g_pHeld);
      g_pGrowth = nullptr;
      g_pHeld = nullptr;
    }
  }
  Refresh();
#else
  (void)bytes;
#endif
}

CHugePageHeapScope::~CHugePageHeapScope() {
#ifdef __GLIBC__
  if (!m_bActive) return;
  if (m_bTopPadSet) {
    mallopt(M_TOP_PAD, static_cast<int>(m_uPreviousTopPad));
    g_uTopPad = m_uPreviousTopPad;
  }
  if (--g_iActiveScopes == 0) g_uAdvisedEnd = 0;
#endif
}

void CHugePageHeapScope::Refresh() {
#ifdef __GLIBC__
  if (g_iActiveScopes == 0) return;
  const uintptr_t brk = HeapBreak();
  // A trim gave back memory that was marked; growth there is new.
  if (brk < g_uAdvisedEnd) g_uAdvisedEnd = brk & ~(kHugePageBytes - 1);
  if (brk < g_uAdvisedEnd + kHugePageBytes) return;
  AdviseTop();
#endif
}
