#include "Engine/Utils/Random.h"

#include <atomic>
#include <cstdint>

namespace {

// One process-wide state; the update is atomic so a worker thread drawing a
// number cannot tear it.
std::atomic<uint32_t> g_RandomState{1};

}  // namespace

int FrostmereRand() {
  uint32_t state = g_RandomState.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = state * 214013u + 2531011u;
  } while (!g_RandomState.compare_exchange_weak(state, next, std::memory_order_relaxed));
  return static_cast<int>((next >> 16) & 0x7fff);
}

void FrostmereSrand(unsigned int seed) { g_RandomState.store(seed, std::memory_order_relaxed); }
