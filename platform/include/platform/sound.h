#pragma once
// The sound output at the end of a process that ends without its normal
// teardown (the display lost, a run stopped while it starts).

// Stops every sound device of this process in order: no thread of the sound
// layer reaches OpenAL again (each waits on the layer's lock, which is kept),
// then each context and device is closed. The process must end right after.
void PlatformStopSoundOutput();
