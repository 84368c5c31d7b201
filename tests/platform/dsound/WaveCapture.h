#pragma once
// OpenAL Soft's wave-file output for sound tests: every device this process
// opens writes what it plays into one 32-bit float stereo file, which a test
// reads back after releasing the device.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace wavecapture {

// Fixed by the first call: OpenAL reads its configuration once per process,
// while each test of the process has a home of its own.
inline const std::string &CapturePath() {
  static const std::string path = TestHomeDir() + "capture.wav";
  return path;
}

// The sound device raises its whole mix by 10 dB behind OpenAL Soft's output
// limiter: a buffer at full volume is heard at its level times this.
constexpr double kOutputGain = 3.1622776601683795;

// Must run before the first OpenAL call of the process. `limiter` false turns
// OpenAL Soft's output limiter off in its configuration, as a user can.
inline void UseWaveOutput(bool limiter = true) {
  static bool done = false;
  if (done) return;
  done = true;
  CapturePath();
  std::string conf = TestHomeDir() + "alsoft.conf";
  WriteWholeFile(conf,
                 std::string("[general]\nchannels = stereo\nsample-type = float32\nfrequency = 44100\n") +
                     "hrtf = false\ndither = false\n" + (limiter ? "" : "output-limiter = false\n") +
                     "[wave]\nfile = " + CapturePath() + "\n");
  setenv("ALSOFT_CONF", conf.c_str(), 1);
  setenv("ALSOFT_DRIVERS", "wave", 1);
}

struct Capture {
  int rate = 0;
  // As a 16-bit output would play them.
  std::vector<int16_t> left, right;
  // Samples past full scale, which a 16-bit output or a sound card clips.
  size_t clipped = 0;
};

// Reads the 32-bit float stereo capture; empty channels when the file is
// missing or not in that form.
inline Capture ReadCapture() {
  Capture cap;
  std::string bytes = ReadWholeFile(CapturePath());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return cap;
  size_t pos = 12;
  bool stereoFloat = false;
  while (pos + 8 <= bytes.size()) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    std::string id = bytes.substr(pos, 4);
    size_t data = pos + 8;
    if (id == "fmt " && data + 16 <= bytes.size()) {
      uint16_t tag, ch, bps;
      uint32_t rate;
      std::memcpy(&tag, bytes.data() + data, 2);
      std::memcpy(&ch, bytes.data() + data + 2, 2);
      std::memcpy(&rate, bytes.data() + data + 4, 4);
      std::memcpy(&bps, bytes.data() + data + 14, 2);
      // WAVE_FORMAT_EXTENSIBLE names the format in its sub-format's first two bytes.
      if (tag == 0xFFFE && size >= 40 && data + 26 <= bytes.size())
        std::memcpy(&tag, bytes.data() + data + 24, 2);
      stereoFloat = tag == 3 && ch == 2 && bps == 32;
      cap.rate = static_cast<int>(rate);
    } else if (id == "data") {
      if (!stereoFloat) return cap;
      size_t end = std::min(bytes.size(), data + size);
      auto sample = [&](size_t p) {
        float v;
        std::memcpy(&v, bytes.data() + p, 4);
        // The output limiter holds a peak at full scale, give or take the float's rounding.
        if (std::fabs(v) > 1.000001f) ++cap.clipped;
        return static_cast<int16_t>(std::lrint(std::clamp(v * 32768.0f, -32768.0f, 32767.0f)));
      };
      for (size_t p = data; p + 8 <= end; p += 8) {
        cap.left.push_back(sample(p));
        cap.right.push_back(sample(p + 4));
      }
      return cap;
    }
    pos = data + size + (size & 1);
  }
  return cap;
}

// RMS level of each 10 ms block.
inline std::vector<double> BlockLevels(const std::vector<int16_t> &samples, int rate) {
  std::vector<double> levels;
  size_t block = static_cast<size_t>(rate / 100);
  for (size_t i = 0; block && i + block <= samples.size(); i += block) {
    double sum = 0;
    for (size_t j = i; j < i + block; ++j) sum += static_cast<double>(samples[j]) * samples[j];
    levels.push_back(std::sqrt(sum / static_cast<double>(block)));
  }
  return levels;
}

// Runs of at least 5 blocks louder than `threshold`, as [first, last) block ranges.
inline std::vector<std::pair<size_t, size_t>> BurstRanges(const std::vector<double> &levels,
                                                          double threshold) {
  std::vector<std::pair<size_t, size_t>> result;
  size_t i = 0;
  while (i < levels.size()) {
    if (levels[i] <= threshold) {
      ++i;
      continue;
    }
    // A dip of up to two blocks (a late refill on a busy machine) does not end a run.
    size_t j = i;
    while (j < levels.size()) {
      if (levels[j] > threshold) {
        ++j;
      } else if (j + 2 < levels.size() && (levels[j + 1] > threshold || levels[j + 2] > threshold)) {
        j += levels[j + 1] > threshold ? 1 : 2;
      } else {
        break;
      }
    }
    if (j - i >= 5) result.emplace_back(i, j);
    i = j;
  }
  return result;
}

// Median level of the inner blocks of a range (its two edge blocks dropped).
inline double MedianLevel(const std::vector<double> &levels, std::pair<size_t, size_t> range) {
  std::vector<double> inner(levels.begin() + static_cast<long>(range.first + 2),
                            levels.begin() + static_cast<long>(range.second - 2));
  std::sort(inner.begin(), inner.end());
  return inner.empty() ? 0.0 : inner[inner.size() / 2];
}

// The median level of each burst.
inline std::vector<double> Bursts(const std::vector<double> &levels, double threshold) {
  std::vector<double> result;
  for (auto range : BurstRanges(levels, threshold)) result.push_back(MedianLevel(levels, range));
  return result;
}

// Bursts found in the louder of both channels, measured in each channel.
struct StereoBurst {
  double left, right;
};
inline std::vector<StereoBurst> StereoBursts(const Capture &cap, double threshold) {
  std::vector<double> l = BlockLevels(cap.left, cap.rate), r = BlockLevels(cap.right, cap.rate);
  std::vector<double> loud(l.size());
  for (size_t i = 0; i < l.size(); ++i) loud[i] = std::max(l[i], r[i]);
  std::vector<StereoBurst> result;
  for (auto range : BurstRanges(loud, threshold))
    result.push_back({MedianLevel(l, range), MedianLevel(r, range)});
  return result;
}

// Seconds of sound louder than `threshold` in a channel.
inline double LoudSeconds(const std::vector<int16_t> &samples, int rate, double threshold) {
  size_t n = 0;
  for (double l : BlockLevels(samples, rate))
    if (l > threshold) ++n;
  return static_cast<double>(n) / 100.0;
}

// A 16-bit mono sine tone.
inline std::vector<int16_t> Tone(int rate, double seconds, double hz, double amplitude) {
  std::vector<int16_t> s(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
  return s;
}

}  // namespace wavecapture
