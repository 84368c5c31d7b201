#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Engine/Sound/SoundRead.h"

namespace {

std::vector<int16_t> Decode(const char *name, WAVEFORMATEX &format) {
  COggSoundRead r;
  EXPECT_EQ(r.Open(0, name), S_OK) << name;
  format = r.GetFormat();
  std::vector<int16_t> pcm(r.GetSize() / 2);
  DWORD n = 0;
  EXPECT_EQ(r.Read(r.GetSize(), reinterpret_cast<BYTE *>(pcm.data()), &n), S_OK);
  pcm.resize(n / 2);
  return pcm;
}

double Rms(const std::vector<int16_t> &s) {
  double sum = 0;
  for (int16_t v : s) sum += static_cast<double>(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

TEST(GeneratedSounds, HaveTheFormsTheSceneExpects) {
  struct Case {
    const char *name;
    int channels;
    double minSeconds, maxSeconds;
    double minRms, maxRms;
    bool loops;
  } cases[] = {
      {"ambient01.ogg", 2, 10, 60, 300, 4000, true},           // a quiet loop
      {"Dog_Barking_mono.ogg", 1, 0.3, 3, 800, 12000, false},  // mono, for a 3D buffer
      {"Music01.ogg", 2, 60, 180, 1000, 8000, true},           // a minute or more
  };
  for (const Case &c : cases) {
    WAVEFORMATEX f{};
    std::vector<int16_t> pcm = Decode(c.name, f);
    ASSERT_FALSE(pcm.empty()) << c.name;
    EXPECT_EQ(f.nChannels, c.channels) << c.name;
    EXPECT_EQ(f.nSamplesPerSec, 44100u) << c.name;
    double seconds = static_cast<double>(pcm.size()) / c.channels / f.nSamplesPerSec;
    EXPECT_GE(seconds, c.minSeconds) << c.name;
    EXPECT_LE(seconds, c.maxSeconds) << c.name;
    double rms = Rms(pcm);
    EXPECT_GT(rms, c.minRms) << c.name;
    EXPECT_LT(rms, c.maxRms) << c.name;
    int peak = 0;
    for (int16_t v : pcm) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_LT(peak, 32000) << c.name;  // no clipping
    if (c.loops) {
      // The end runs into the start without a click.
      for (int ch = 0; ch < c.channels; ++ch) {
        int last = pcm[pcm.size() - static_cast<size_t>(c.channels - ch)];
        int first = pcm[static_cast<size_t>(ch)];
        EXPECT_LT(std::abs(last - first), 1500) << c.name << " channel " << ch;
      }
    }
  }
}

}  // namespace
