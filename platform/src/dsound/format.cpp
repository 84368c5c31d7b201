// The bounds of the sound formats the readers take from files.
#include <platform/sound.h>

#include <cstdio>

// Returns an empty string when both values are in range; otherwise it returns a sentence naming
// the first bad value, with channels checked before rate. The rate bound is printed in whole kHz
// through integer division.
std::string PlatformSoundFormatProblem(unsigned long channels, unsigned long rate) {
  char text[96];
  if (channels < 1 || channels > kPlatformMaxSoundChannels)
    std::snprintf(text, sizeof(text), "%lu channels (1 to %lu are read)", channels,
                  kPlatformMaxSoundChannels);
  else if (rate < 1 || rate > kPlatformMaxSampleRate)
    std::snprintf(text, sizeof(text), "a sample rate of %lu Hz (1 Hz to %lu kHz are read)", rate,
                  kPlatformMaxSampleRate / 1000);
  else
    return std::string();
  return text;
}
