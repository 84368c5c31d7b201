/*
 * Brackets a D3DPERF event: construction begins it, destruction ends it.
 */
#include "Engine/SceneEffects/PerfEvent.h"

#include <d3d9.h>

CPerfEvent::CPerfEvent(const wchar_t *name) { D3DPERF_BeginEvent(0xFFFFFFFF, name); }

CPerfEvent::~CPerfEvent() { D3DPERF_EndEvent(); }
