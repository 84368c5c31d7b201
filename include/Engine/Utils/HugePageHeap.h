#pragma once
// A large load fills hundreds of megabytes of fresh heap memory, and the
// kernel hands fresh memory out one 4 KiB page at a time, each with a fault
// of its own. For the length of a load the heap keeps a large free top,
// marked for transparent huge pages, so that the load's memory comes in
// 2 MiB pages. What the load allocates and reads is the same either way.
#include <cstddef>
#include <cstdint>

class CHugePageHeapScope {
 public:
  // The call that marks a range for huge pages (madvise).
  typedef int (*TAdviseFunction)(void *start, size_t length, int advice);

  // Makes the heap's free top about `bytes` large (capped at
  // kMaxReserveBytes; less than kMinReserveBytes is left alone), lets the
  // heap grow in steps that large while the scope lives, and marks the free
  // top for huge pages. Scopes nest; the largest step in force wins.
  explicit CHugePageHeapScope(size_t bytes);
  // The heap grows and trims as it did before the scope.
  ~CHugePageHeapScope();
  CHugePageHeapScope(const CHugePageHeapScope &) = delete;
  CHugePageHeapScope &operator=(const CHugePageHeapScope &) = delete;

  // While a scope is active: marks the free top when the heap has grown
  // past the part already marked. Cheap when it has not; call it between
  // pieces of a load.
  static void Refresh();

  // The highest address marked so far by the active scopes; 0 when nothing
  // is marked (no scope, a small reserve, no glibc heap, or the marking was
  // refused).
  static uintptr_t GetAdvisedEnd();
  // The break of the main heap as the scopes see it.
  static uintptr_t GetHeapEnd();

  // Replaces the marking call (null restores madvise); for tests. A refused
  // marking stops further tries until the call is replaced.
  static void SetAdviseFunction(TAdviseFunction function);

  static constexpr size_t kHugePageBytes = 2 * 1024 * 1024;
  static constexpr size_t kMinReserveBytes = 2 * kHugePageBytes;
  static constexpr size_t kMaxReserveBytes = 512 * 1024 * 1024;

 private:
  size_t m_uPreviousTopPad = 0;
  bool m_bActive = false;
  bool m_bTopPadSet = false;
};
