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

double Dbfs(double level) { return level > 0 ? 20.0 * std::log10(level / 32768.0) : -200.0; }

// Mastered for a scene that turns the music and the wind well down: the music
// loud and just below full scale, the wind about 10 dB under it, the bark
// leaving room for the music when it plays near full volume close by.
TEST(GeneratedSounds, HaveTheFormsTheSceneExpects) {
  struct Case {
    const char *name;
    int channels;
    double minSeconds, maxSeconds;
    double minRmsDb, maxRmsDb;    // over the whole sound
    double minPeakDb, maxPeakDb;  // no clipping, whatever the encoder adds
    bool loops;
  } cases[] = {
      {"ambient01.ogg", 2, 10, 60, -25, -18, -8, -3, true},          // a loop under the music
      {"Dog_Barking_mono.ogg", 1, 0.3, 3, -36, -24, -11, -7, false},  // mono, for a 3D buffer
      {"Music01.ogg", 2, 60, 180, -14, -9, -3, -1, true},            // a minute or more
  };
  double rmsDb[3] = {0, 0, 0};
  int n = 0;
  for (const Case &c : cases) {
    WAVEFORMATEX f{};
    std::vector<int16_t> pcm = Decode(c.name, f);
    ASSERT_FALSE(pcm.empty()) << c.name;
    EXPECT_EQ(f.nChannels, c.channels) << c.name;
    EXPECT_EQ(f.nSamplesPerSec, 44100u) << c.name;
    double seconds = static_cast<double>(pcm.size()) / c.channels / f.nSamplesPerSec;
    EXPECT_GE(seconds, c.minSeconds) << c.name;
    EXPECT_LE(seconds, c.maxSeconds) << c.name;
    const double rms = Dbfs(Rms(pcm));
    rmsDb[n++] = rms;
    EXPECT_GE(rms, c.minRmsDb) << c.name;
    EXPECT_LE(rms, c.maxRmsDb) << c.name;
    int peak = 0;
    for (int16_t v : pcm) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_GE(Dbfs(peak), c.minPeakDb) << c.name;
    EXPECT_LE(Dbfs(peak), c.maxPeakDb) << c.name;
    if (c.loops) {
      // The end runs into the start without a click.
      for (int ch = 0; ch < c.channels; ++ch) {
        int last = pcm[pcm.size() - static_cast<size_t>(c.channels - ch)];
        int first = pcm[static_cast<size_t>(ch)];
        EXPECT_LT(std::abs(last - first), 1500) << c.name << " channel " << ch;
      }
    }
  }
  EXPECT_NEAR(rmsDb[2] - rmsDb[0], 10.0, 3.0) << "the wind under the music";
}

}  // namespace
