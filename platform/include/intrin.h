#pragma once
// Processor intrinsics: __cpuid, __cpuidex, __rdtsc.
#include "win32/system.h"
