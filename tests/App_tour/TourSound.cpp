/*
 * Turns captured 16-bit stereo into a mono mix and measures it second by second. The RMS level
 * comes from running sums of squares in LevelMeter, and the wind floor from a Hann-windowed FFT of
 * each second. MeasureEnvelope joins both into a SoundEnvelope, which ReadEnvelope and
 * WriteEnvelope carry to and from text files. FirstAudible finds where sound begins in the
 * capture.
 */
#include "TourSound.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr size_t kFftSize = 65536;  // a second at 44.1 kHz, zero-padded

// In-place radix-2 FFT; the size is a power of two.
void Fft(std::vector<std::complex<double>> &x) {
  const size_t n = x.size();
  // Bit-reversal permutation: j steps through the bit-reversed values of i, and each pair is
  // swapped once; the butterfly passes then double the transform length from 2 up to n.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t length = 2; length <= n; length <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2.0 * M_PI / static_cast<double>(length));
    for (size_t i = 0; i < n; i += length) {
      std::complex<double> w = 1.0;
      for (size_t k = 0; k < length / 2; ++k, w *= step) {
        const std::complex<double> u = x[i + k], v = x[i + k + length / 2] * w;
        x[i + k] = u + v;
        x[i + k + length / 2] = u - v;
      }
    }
  }
}

// The samples of one second from `start`; empty when it is not all in `mix`.
bool Second(const std::vector<double> &mix, int rate, double start, size_t *first) {
  const double at = std::round(start * rate);
  if (at < 0 || at + rate > static_cast<double>(mix.size())) return false;
  *first = static_cast<size_t>(at);
  return true;
}

double WindFloor(const std::vector<double> &mix, size_t first, int rate) {
  std::vector<std::complex<double>> x(kFftSize);
  for (int i = 0; i < rate && static_cast<size_t>(i) < kFftSize; ++i) {
    // A Hann window over the second's samples, at most kFftSize of them; the rest of x stays zero.
    const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (rate - 1));
    x[static_cast<size_t>(i)] = mix[first + static_cast<size_t>(i)] * hann;
  }
  Fft(x);
  const double binHz = static_cast<double>(rate) / kFftSize;
  std::vector<double> power;
  // At 44.1 kHz a bin is 44100 / 65536 ≈ 0.673 Hz, so bins 149 to 1188 cover 100 to 800 Hz, 1040
  // bins, and the median taken is element 520.
  for (size_t k = static_cast<size_t>(std::ceil(100.0 / binHz)); k * binHz <= 800.0; ++k)
    power.push_back(std::norm(x[k]));
  std::nth_element(power.begin(), power.begin() + static_cast<long>(power.size() / 2), power.end());
  // 1e-24 keeps a silent second from taking the log of zero.
  return 10.0 * std::log10(power[power.size() / 2] + 1e-24);
}

}  // namespace

std::vector<double> MixDown(const std::vector<int16_t> &left, const std::vector<int16_t> &right) {
  std::vector<double> mix(std::min(left.size(), right.size()));
  // The int16 sum is done in int; dividing by 65536 both halves it and scales by 32768, so both
  // channels at -32768 give -1.
  for (size_t i = 0; i < mix.size(); ++i) mix[i] = (left[i] + right[i]) / 65536.0;
  return mix;
}

double FirstAudible(const std::vector<double> &mix, int rate) {
  // 10 ms blocks, 441 samples at 44.1 kHz; a rate under 100 gives a zero block and the result -1.
  // -60 dBFS is an RMS of 0.001.
  const size_t block = static_cast<size_t>(rate / 100);
  const double threshold = std::pow(10.0, -60.0 / 20.0);
  for (size_t i = 0; block && i + block <= mix.size(); i += block) {
    double sum = 0;
    for (size_t j = i; j < i + block; ++j) sum += mix[j] * mix[j];
    if (std::sqrt(sum / block) > threshold) return static_cast<double>(i) / rate;
  }
  return -1;
}

LevelMeter::LevelMeter(const std::vector<double> &mix, int rate)
    : m_Sums(mix.size() + 1, 0.0), m_iRate(rate) {
  // m_Sums[i] holds the sum of the first i squares, so any span's sum is the difference of two
  // entries.
  for (size_t i = 0; i < mix.size(); ++i) m_Sums[i + 1] = m_Sums[i] + mix[i] * mix[i];
}

double LevelMeter::Level(double start) const {
  const double at = std::round(start * m_iRate);
  // The second uses samples at through at + rate - 1, so at + rate may be at most mix.size(),
  // which is m_Sums.size() - 1.
  if (m_iRate <= 0 || at < 0 || at + m_iRate >= static_cast<double>(m_Sums.size())) return kNaN;
  const size_t first = static_cast<size_t>(at);
  const double sum = m_Sums[first + static_cast<size_t>(m_iRate)] - m_Sums[first];
  // max keeps a tiny negative difference from rounding out of the log; an RMS of 0.1 reads as -20
  // dB.
  return 10.0 * std::log10(std::max(sum, 0.0) / m_iRate + 1e-24);
}

std::vector<double> LevelMeter::Levels(double start, size_t seconds) const {
  std::vector<double> levels(seconds);
  for (size_t s = 0; s < seconds; ++s) levels[s] = Level(start + static_cast<double>(s));
  return levels;
}

SoundEnvelope MeasureEnvelope(const std::vector<double> &mix, int rate, double start, size_t seconds) {
  SoundEnvelope envelope;
  envelope.level = LevelMeter(mix, rate).Levels(start, seconds);
  envelope.wind.assign(seconds, kNaN);
  size_t first = 0;
  for (size_t s = 0; s < seconds; ++s)
    if (Second(mix, rate, start + static_cast<double>(s), &first))
      envelope.wind[s] = WindFloor(mix, first, rate);
  return envelope;
}

bool ReadEnvelope(const std::string &path, SoundEnvelope *envelope) {
  std::ifstream in(path);
  if (!in) return false;
  *envelope = SoundEnvelope();
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    size_t second = 0;
    std::string level, wind;
    // Second numbers must run 0, 1, 2 in order; envelope->Seconds() is the count read so far.
    if (!(fields >> second >> level >> wind) || second != envelope->Seconds()) return false;
    // "-" stands for NaN; atof gives 0 for text it cannot read.
    auto value = [](const std::string &text) { return text == "-" ? kNaN : std::atof(text.c_str()); };
    envelope->level.push_back(value(level));
    envelope->wind.push_back(value(wind));
  }
  // A file with no data lines counts as a failure.
  return envelope->Seconds() > 0;
}

bool WriteEnvelope(const std::string &path, const SoundEnvelope &envelope, const std::string &comment) {
  std::ofstream out(path, std::ios::trunc);
  // The comment is written as it stands, so it must carry its own '#' and line ends to be skipped
  // when read back.
  out << comment;
  for (size_t s = 0; s < envelope.Seconds(); ++s) {
    auto text = [](double v) {
      if (std::isnan(v)) return std::string("-");
      char buffer[32];
      std::snprintf(buffer, sizeof(buffer), "%.1f", v);
      return std::string(buffer);
    };
    out << s << ' ' << text(envelope.level[s]) << ' ' << text(envelope.wind[s]) << '\n';
  }
  // The stream's state after the last write, false if opening or any write failed.
  return static_cast<bool>(out);
}
