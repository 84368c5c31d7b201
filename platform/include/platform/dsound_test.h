#pragma once
// Test hook of the DirectSound layer: a secondary buffer can be made "lost"
// as a sound card takes a buffer back. Its memory is cleared; Play and Lock
// then fail with DSERR_BUFFERLOST until Restore succeeds, and Restore fails
// with DSERR_BUFFERLOST `restoreFailures` times first (-1: always).
#include <dsound.h>

void PlatformDSoundTestLoseBuffer(IDirectSoundBuffer *buffer, int restoreFailures);
