#pragma once
// The tour test's sound: the loudness of the captured mix second by second.
// Two figures a second: the level (the RMS of both channels' mean, in dBFS),
// which the music rules, and the wind's floor (the median power of the
// spectrum between 100 and 800 Hz, in dB): the music's notes are narrow peaks
// of that spectrum, the wind's noise fills the bins between them.
#include <cstdint>
#include <string>
#include <vector>

struct SoundEnvelope {
  // One entry a second; NaN where nothing was measured.
  std::vector<double> level, wind;
  size_t Seconds() const { return level.size(); }
};

// The mean of both channels of 16-bit samples, as -1..1.
std::vector<double> MixDown(const std::vector<int16_t> &left, const std::vector<int16_t> &right);

// Seconds from the start of `mix` to its first 10 ms louder than -60 dBFS;
// negative when there is none.
double FirstAudible(const std::vector<double> &mix, int rate);

// The level of any second of a mix, from running sums of its squared samples.
class LevelMeter {
 public:
  LevelMeter(const std::vector<double> &mix, int rate);
  // The level of the second from `start` (seconds into the mix); NaN where
  // it is not all in the mix.
  double Level(double start) const;
  // The level of each of `seconds` seconds from `start` on.
  std::vector<double> Levels(double start, size_t seconds) const;

 private:
  std::vector<double> m_Sums;  // of the first i squared samples
  int m_iRate;
};

// Level and wind of each second from `start` on.
SoundEnvelope MeasureEnvelope(const std::vector<double> &mix, int rate, double start, size_t seconds);

// The text form: a line "second level wind" a second, "-" for NaN; lines
// beginning with '#' are comments.
bool ReadEnvelope(const std::string &path, SoundEnvelope *envelope);
bool WriteEnvelope(const std::string &path, const SoundEnvelope &envelope, const std::string &comment);
