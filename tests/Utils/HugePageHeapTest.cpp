// The heap reserve of a large load: the free top it grows and marks, the
// growth it marks later, what it leaves behind, and a kernel that refuses.
#include "Engine/Utils/HugePageHeap.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LogMark.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr uintptr_t kHuge = CHugePageHeapScope::kHugePageBytes;

struct Call {
  uintptr_t start;
  size_t length;
  int advice;
};
std::vector<Call> g_Calls;

int RecordAndAdvise(void *start, size_t length, int advice) {
  g_Calls.push_back({reinterpret_cast<uintptr_t>(start), length, advice});
  return madvise(start, length, advice);
}

int Refuse(void *start, size_t length, int advice) {
  g_Calls.push_back({reinterpret_cast<uintptr_t>(start), length, advice});
  errno = EINVAL;
  return -1;
}

// The kernel's flags of the mapping holding the address ("hg": huge pages
// asked for).
std::string MappingFlags(uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= address && address < to;
    } else if (inside && line.compare(0, 8, "VmFlags:") == 0) {
      return line.substr(8);
    }
  }
  return "";
}

bool KernelHasHugePages() {
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  return enabled.good();
}

class HugePageHeap : public ::testing::Test {
 protected:
  void SetUp() override {
    // As the program runs: blocks up to 64 MiB come from the heap.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    // The list of blocks is allocated now: grown during a test, it could land
    // right after a block and keep that block, once freed, apart from the top.
    m_Blocks.reserve(64);
    m_Held.reserve(64);
    g_Calls.reserve(16);
    g_Calls.clear();
    HoldFreeMemoryInsideTheHeap();
    CHugePageHeapScope::SetAdviseFunction(RecordAndAdvise);
  }
  void TearDown() override {
    for (void *block : m_Blocks) std::free(block);
    for (void *block : m_Held) std::free(block);
    CHugePageHeapScope::SetAdviseFunction(nullptr);
  }
  // Blocks freed by an earlier test below something still in use stay free
  // inside the heap and would serve the requests the tests expect from the
  // top. They are held for the test, largest first, so the heap's free memory
  // is its top.
  void HoldFreeMemoryInsideTheHeap() {
    for (size_t size = 32 * kMiB; size >= 64 * 1024 && m_Held.size() < m_Held.capacity(); size /= 2) {
      while (m_Held.size() < m_Held.capacity()) {
        const struct mallinfo2 before = mallinfo2();
        if (before.fordblks - before.keepcost < size) break;
        void *block = std::malloc(size - 64);
        const struct mallinfo2 after = mallinfo2();
        // Served by the top (or a mapping): not what is sought at this size.
        if (!block || after.keepcost != before.keepcost || after.arena != before.arena ||
            after.hblkhd != before.hblkhd) {
          std::free(block);
          break;
        }
        m_Held.push_back(block);
      }
    }
  }
  // A block the test writes to, freed at the end.
  uintptr_t Allocate(size_t bytes) {
    void *block = std::malloc(bytes);
    EXPECT_NE(block, nullptr);
    if (block) std::memset(block, 0x5A, bytes);
    m_Blocks.push_back(block);
    return reinterpret_cast<uintptr_t>(block);
  }
  std::vector<void *> m_Blocks;
  std::vector<void *> m_Held;
};

}  // namespace

TEST_F(HugePageHeap, ReserveGrowsTheFreeTopAndMarksWholeHugePagesOfIt) {
  CHugePageHeapScope scope(64 * kMiB);
  ASSERT_FALSE(g_Calls.empty());
  const Call &call = g_Calls.back();
  EXPECT_EQ(call.advice, MADV_HUGEPAGE);
  EXPECT_EQ(call.start % kHuge, 0u);
  EXPECT_EQ(call.length % kHuge, 0u);
  // Nearly all the reserve, inside the heap, ending at the last whole page.
  EXPECT_GE(call.length, 60 * kMiB);
  EXPECT_EQ(call.start + call.length, CHugePageHeapScope::GetAdvisedEnd());
  EXPECT_LE(CHugePageHeapScope::GetAdvisedEnd(), CHugePageHeapScope::GetHeapEnd());
  EXPECT_GT(CHugePageHeapScope::GetAdvisedEnd() + kHuge, CHugePageHeapScope::GetHeapEnd());
  EXPECT_GE(mallinfo2().keepcost, 60 * kMiB);
  if (KernelHasHugePages()) {
    EXPECT_NE(MappingFlags(call.start).find(" hg"), std::string::npos);
  }

  // The load's blocks come from the marked top.
  const uintptr_t block = Allocate(8 * kMiB);
  EXPECT_GE(block + kHuge, call.start);
  EXPECT_LE(block + 8 * kMiB, CHugePageHeapScope::GetAdvisedEnd());
}

TEST_F(HugePageHeap, GrowthPastTheReserveIsMarkedOnRefresh) {
  CHugePageHeapScope scope(CHugePageHeapScope::kMinReserveBytes);
  const uintptr_t first = CHugePageHeapScope::GetAdvisedEnd();
  ASSERT_NE(first, 0u);
  while (CHugePageHeapScope::GetHeapEnd() < first + 6 * kHuge) Allocate(kMiB);
  const size_t before = g_Calls.size();
  CHugePageHeapScope::Refresh();
  ASSERT_EQ(g_Calls.size(), before + 1);
  // Only what lies past the marked part, up to the last whole page.
  EXPECT_GE(g_Calls.back().start, first);
  EXPECT_EQ(CHugePageHeapScope::GetAdvisedEnd(), CHugePageHeapScope::GetHeapEnd() & ~(kHuge - 1));
  // Nothing new: no call.
  CHugePageHeapScope::Refresh();
  EXPECT_EQ(g_Calls.size(), before + 1);
}

TEST_F(HugePageHeap, SmallReservesAndRefreshOutsideAScopeDoNothing) {
  {
    CHugePageHeapScope scope(CHugePageHeapScope::kMinReserveBytes - 1);
    EXPECT_EQ(CHugePageHeapScope::GetAdvisedEnd(), 0u);
    CHugePageHeapScope::Refresh();
  }
  Allocate(16 * kMiB);
  CHugePageHeapScope::Refresh();
  EXPECT_TRUE(g_Calls.empty());
  EXPECT_EQ(CHugePageHeapScope::GetAdvisedEnd(), 0u);
}

TEST_F(HugePageHeap, NestedScopesKeepTheOuterStepAndTheEndGivesTheHeapBack) {
  uintptr_t during = 0;
  {
    CHugePageHeapScope outer(96 * kMiB);
    {
      CHugePageHeapScope inner(8 * kMiB);
      EXPECT_NE(CHugePageHeapScope::GetAdvisedEnd(), 0u);
    }
    // The inner scope's end leaves the outer reserve in force: a freed
    // block goes back to the top, which stays whole.
    std::free(reinterpret_cast<void *>(Allocate(32 * kMiB)));
    m_Blocks.pop_back();
    EXPECT_GE(mallinfo2().keepcost, 90 * kMiB);
    EXPECT_NE(CHugePageHeapScope::GetAdvisedEnd(), 0u);
    during = CHugePageHeapScope::GetHeapEnd();
  }
  EXPECT_EQ(CHugePageHeapScope::GetAdvisedEnd(), 0u);
  // With the usual step back, the next free at the top trims the heap.
  std::free(reinterpret_cast<void *>(Allocate(kMiB)));
  m_Blocks.pop_back();
  EXPECT_LT(CHugePageHeapScope::GetHeapEnd() + 64 * kMiB, during);
}

// A free top already past the size glibc maps apart from the heap (64 MiB
// here, as in the program) still grows to a larger reserve.
TEST_F(HugePageHeap, ALargerReserveGrowsATopPastTheMappingThreshold) {
  CHugePageHeapScope outer(96 * kMiB);
  ASSERT_GE(mallinfo2().keepcost, 90 * kMiB);
  const uintptr_t before = CHugePageHeapScope::GetHeapEnd();
  {
    CHugePageHeapScope inner(160 * kMiB);
    EXPECT_GE(mallinfo2().keepcost, 150 * kMiB);
    EXPECT_GE(CHugePageHeapScope::GetHeapEnd(), before + 60 * kMiB);
    EXPECT_GT(CHugePageHeapScope::GetAdvisedEnd() + kHuge, CHugePageHeapScope::GetHeapEnd());
  }
}

TEST_F(HugePageHeap, ARefusedMarkingIsLoggedOnceAndTheHeapStillServes) {
  CHugePageHeapScope::SetAdviseFunction(Refuse);
  LogMark mark;
  {
    CHugePageHeapScope scope(32 * kMiB);
    EXPECT_EQ(CHugePageHeapScope::GetAdvisedEnd(), 0u);
    const uintptr_t block = Allocate(24 * kMiB);
    EXPECT_NE(block, 0u);
    CHugePageHeapScope::Refresh();
  }
  {
    CHugePageHeapScope again(32 * kMiB);
    Allocate(24 * kMiB);
    CHugePageHeapScope::Refresh();
  }
  // Tried once; no more tries after the refusal.
  EXPECT_EQ(g_Calls.size(), 1u);
  EXPECT_EQ(mark.Count("Huge pages are not available for loading (Invalid argument); small pages are used\n"),
            1u);

  // A working call again: marking resumes.
  CHugePageHeapScope::SetAdviseFunction(RecordAndAdvise);
  CHugePageHeapScope scope(32 * kMiB);
  EXPECT_NE(CHugePageHeapScope::GetAdvisedEnd(), 0u);
}
