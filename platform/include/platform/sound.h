#pragma once
// The sound output at the end of a process that ends without its normal
// teardown (the display lost, a run stopped while it starts).

// Stops every sound device of this process in order: no thread of the sound
// layer reaches OpenAL again (each waits on the layer's lock, which is kept),
// then each context and device is closed. The process must end right after.
void PlatformStopSoundOutput();

#include <string>

// What a sound file's header may say before a reader sizes anything from it:
// 1 to 8 channels (7.1, the largest layout in use; every channel costs its
// share of each buffer) and 1 Hz to 384 kHz (the highest rate of studio
// recordings; buffers hold a time's worth of samples). Empty when the format
// is within them, else the reason for a log line.
constexpr unsigned long kPlatformMaxSoundChannels = 8;
constexpr unsigned long kPlatformMaxSampleRate = 384000;
std::string PlatformSoundFormatProblem(unsigned long channels, unsigned long rate);
