// Synthesizes the scene's sounds and encodes them as Ogg Vorbis, the same
// bytes on every run: a winter-wind loop, a short mono bark and a gentle
// music-box loop of 64 seconds, each mastered to its peak level.
//
//   soundgen <output directory>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// Peaks of the masters in dB below full scale. The scene turns the music and
// the wind well down (their tuned ranges and the settings' percentages through
// the DirectSound volume curve), so the music is mastered just below full
// scale and the wind about 10 dB under it in loudness; the bark, played
// near full volume close to the camera, stays low enough that with the music
// under it the raised mix still peaks below -1 dBFS.
constexpr double kMusicPeakDb = -2.0;
constexpr double kAmbiencePeakDb = -4.0;
constexpr double kBarkPeakDb = -9.0;

// Small deterministic generator (xorshift32).
struct Noise {
  uint32_t state;
  explicit Noise(uint32_t seed) : state(seed) {}
  double Next() {  // -1 .. 1
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double>(state) / 2147483648.0 - 1.0;
  }
};

struct Audio {
  int channels;
  std::vector<std::vector<float>> data;  // per channel
  Audio(int ch, size_t frames)
      : channels(ch), data(static_cast<size_t>(ch), std::vector<float>(frames, 0.0f)) {}
  size_t Frames() const { return data[0].size(); }
};

bool Encode(const Audio &audio, float quality, uint32_t serial, const std::string &path) {
  FILE *out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, audio.channels, kRate, quality) != 0) {
    std::fclose(out);
    return false;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "ENCODER", "frostmere soundgen");
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, static_cast<int>(serial));

  ogg_packet header, comments, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &code);
  ogg_page og;
  auto writePage = [&](const ogg_page &page) {
    std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), out);
    std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), out);
  };
  while (ogg_stream_flush(&os, &og) != 0) writePage(og);

  auto drain = [&] {
    ogg_packet op;
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og) != 0) writePage(og);
      }
    }
  };
  const size_t step = 4096;
  for (size_t pos = 0; pos < audio.Frames(); pos += step) {
    size_t n = std::min(step, audio.Frames() - pos);
    float **buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
    for (int c = 0; c < audio.channels; ++c)
      for (size_t i = 0; i < n; ++i) buffer[c][i] = audio.data[static_cast<size_t>(c)][pos + i];
    vorbis_analysis_wrote(&vd, static_cast<int>(n));
    drain();
  }
  vorbis_analysis_wrote(&vd, 0);
  drain();
  while (ogg_stream_flush(&os, &og) != 0) writePage(og);

  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return std::fclose(out) == 0;
}

// Scales every channel by one factor so that the loudest sample lies `dbfs`
// decibels below full scale.
void ScaleToPeak(Audio &audio, double dbfs) {
  float peak = 0.0f;
  for (const std::vector<float> &channel : audio.data)
    for (float v : channel) peak = std::max(peak, std::fabs(v));
  if (peak <= 0.0f) return;
  const float gain = static_cast<float>(std::pow(10.0, dbfs / 20.0)) / peak;
  for (std::vector<float> &channel : audio.data)
    for (float &v : channel) v *= gain;
}

// A look-ahead peak limiter over a loop: the gain ramps down over the 5 ms
// before every sample louder than `ceiling`, so that the sample reaches at
// most the ceiling, and recovers over `releaseSeconds`. Everything wraps
// round the loop, and the release is run round it twice, so that the gain at
// its start follows on from its end.
void LimitLoop(Audio &audio, double ceiling, double releaseSeconds) {
  const size_t frames = audio.Frames();
  const size_t ahead = static_cast<size_t>(0.005 * kRate);
  std::vector<double> need(frames);  // the gain each frame needs on its own
  for (size_t i = 0; i < frames; ++i) {
    double loudest = 0.0;
    for (const std::vector<float> &channel : audio.data)
      loudest = std::max(loudest, std::fabs(static_cast<double>(channel[i])));
    need[i] = loudest > ceiling ? ceiling / loudest : 1.0;
  }
  // The smallest need from each frame to `ahead` frames on, then its mean over
  // the `ahead` frames up to each frame: a ramp that ends at or under the need.
  std::vector<double> lowest(frames, 1.0);
  for (size_t i = 0; i < frames; ++i)
    if (need[i] < 1.0)
      for (size_t k = 0; k <= ahead; ++k) {
        double &l = lowest[(i + frames - k) % frames];
        l = std::min(l, need[i]);
      }
  std::vector<double> ramp(frames);
  double sum = 0.0;
  for (size_t k = 1; k <= ahead + 1; ++k) sum += lowest[frames - k];
  for (size_t i = 0; i < frames; ++i) {
    sum += lowest[i] - lowest[(i + frames - ahead - 1) % frames];
    ramp[i] = sum / static_cast<double>(ahead + 1);
  }
  const double recover = 1.0 - std::exp(-1.0 / (releaseSeconds * kRate));
  double gain = 1.0;
  for (int pass = 0; pass < 2; ++pass)
    for (size_t i = 0; i < frames; ++i) {
      gain = ramp[i] < gain ? ramp[i] : gain + (ramp[i] - gain) * recover;
      if (pass == 1)
        for (std::vector<float> &channel : audio.data) channel[i] = static_cast<float>(channel[i] * gain);
    }
}

// One-pole low-pass.
struct LowPass {
  double y = 0;
  double Run(double x, double cutoffHz) {
    double a = 1.0 - std::exp(-2.0 * kPi * cutoffHz / kRate);
    y += a * (x - y);
    return y;
  }
};

// Wind through snowy trees: two channels of filtered noise whose colour and
// strength drift slowly, periodic over the loop so it repeats without a seam.
Audio MakeAmbience() {
  const double seconds = 24.0;
  const size_t frames = static_cast<size_t>(seconds * kRate);
  const size_t fade = kRate;  // the extra second is cross-faded into the start
  Audio audio(2, frames);
  for (int c = 0; c < 2; ++c) {
    Noise noise(0x51A7E + static_cast<uint32_t>(c) * 7919);
    LowPass lp1, lp2, hp;
    std::vector<double> raw(frames + fade);
    for (size_t i = 0; i < raw.size(); ++i) {
      double t = static_cast<double>(i % frames) / kRate;
      double phase = 2.0 * kPi * t / seconds;
      double gust = 0.55 + 0.30 * std::sin(phase + c * 0.9) + 0.15 * std::sin(3.0 * phase + 1.3 + c);
      double cutoff = 250.0 + 500.0 * gust;
      double x = lp2.Run(lp1.Run(noise.Next(), cutoff), cutoff * 1.5);
      double body = x - hp.Run(x, 60.0);  // no rumble
      raw[i] = body * gust * 0.55;
    }
    for (size_t i = 0; i < frames; ++i) {
      double v = raw[i];
      if (i < fade) {
        double w = static_cast<double>(i) / fade;
        v = raw[i] * w + raw[frames + i] * (1.0 - w);
      }
      audio.data[static_cast<size_t>(c)][i] = static_cast<float>(v);
    }
  }
  ScaleToPeak(audio, kAmbiencePeakDb);
  return audio;
}

// Two short barks: a voiced tone falling in pitch with a breathy onset.
Audio MakeBark() {
  const size_t frames = static_cast<size_t>(1.1 * kRate);
  Audio audio(1, frames);
  Noise noise(0xB00F);
  const double starts[] = {0.05, 0.42};
  for (double start : starts) {
    const double length = 0.22;
    double phase = 0;
    LowPass breath;
    for (size_t i = static_cast<size_t>(start * kRate); i < frames; ++i) {
      double t = static_cast<double>(i) / kRate - start;
      if (t > length) break;
      double f0 = 520.0 - 900.0 * t;  // pitch falls through the bark
      phase += 2.0 * kPi * f0 / kRate;
      double env = (t < 0.012 ? t / 0.012 : std::exp(-(t - 0.012) * 14.0));
      double voice = 0.0;
      const double partials[] = {1.0, 0.7, 0.55, 0.35, 0.2, 0.12};
      for (int h = 0; h < 6; ++h) voice += partials[h] * std::sin(phase * (h + 1));
      double rough = breath.Run(noise.Next(), 2500.0) * (t < 0.05 ? 1.0 : 0.3);
      audio.data[0][i] += static_cast<float>(env * (0.22 * voice + 0.5 * rough));
    }
  }
  ScaleToPeak(audio, kBarkPeakDb);
  return audio;
}

double NoteHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// Soft pads under a music-box melody, 16 bars at 60 beats a minute in D major
// (D, B minor, G, A), with a light echo. Rendered twice, the second pass kept,
// so the echo tails of the end continue into the start.
Audio MakeMusic() {
  const int beatsPerBar = 4, bars = 16;
  const double beat = 1.0;
  const double loopSeconds = bars * beatsPerBar * beat;
  const size_t loopFrames = static_cast<size_t>(loopSeconds * kRate);
  std::vector<double> left(loopFrames * 2, 0.0), right(loopFrames * 2, 0.0);

  const int chords[4][3] = {{62, 66, 69}, {59, 62, 66}, {55, 59, 62}, {57, 61, 64}};  // D, Bm, G, A
  const int scale[] = {74, 76, 78, 81, 83, 86, 88, 90};  // D major pentatonic-ish
  Noise pick(0x70E1);

  auto addNote = [&](double start, double hz, double length, double gain, double pan, bool bell) {
    size_t first = static_cast<size_t>(start * kRate);
    size_t count = static_cast<size_t>(length * kRate);
    for (size_t k = 0; k < count && first + k < left.size(); ++k) {
      double t = static_cast<double>(k) / kRate;
      double v;
      if (bell) {
        double env = (t < 0.004 ? t / 0.004 : 1.0) * std::exp(-t * 2.2);
        v = env *
            (std::sin(2 * kPi * hz * t) + 0.25 * std::sin(2 * kPi * hz * 3.01 * t) * std::exp(-t * 6.0));
      } else {
        double attack = std::min(1.0, t / 0.8), release = std::min(1.0, (length - t) / 1.0);
        double env = attack * std::max(0.0, release);
        v = env * (std::sin(2 * kPi * hz * t) + 0.5 * std::sin(2 * kPi * hz * 1.003 * t + 0.7) +
                   0.2 * std::sin(2 * kPi * hz * 2.0 * t));
      }
      left[first + k] += v * gain * (1.0 - pan);
      right[first + k] += v * gain * pan;
    }
  };

  for (int pass = 0; pass < 2; ++pass) {
    double base = pass * loopSeconds;
    for (int bar = 0; bar < bars; ++bar) {
      const int *chord = chords[bar % 4];
      double barStart = base + bar * beatsPerBar * beat;
      for (int n = 0; n < 3; ++n)
        addNote(barStart, NoteHz(chord[n] - 12), beatsPerBar * beat + 0.6, 0.045, 0.35 + 0.15 * n, false);
      addNote(barStart, NoteHz(chord[0] - 24), beatsPerBar * beat + 0.6, 0.05, 0.5, false);
      // Melody on eighth notes, some left out; chord tones on strong beats.
      for (int e = 0; e < beatsPerBar * 2; ++e) {
        double r = (pick.Next() + 1.0) * 0.5;
        if (e % 2 == 1 && r < 0.45) continue;
        int midi =
            (e % 4 == 0) ? chord[static_cast<int>(r * 3) % 3] + 12 : scale[static_cast<int>(r * 8) % 8];
        addNote(barStart + e * beat * 0.5, NoteHz(midi), 2.5, e % 4 == 0 ? 0.11 : 0.08, 0.3 + 0.4 * r, true);
      }
    }
  }
  // A light stereo echo.
  const size_t delay = static_cast<size_t>(0.375 * kRate);
  for (size_t i = delay; i < left.size(); ++i) {
    left[i] += 0.28 * right[i - delay];
    right[i] += 0.28 * left[i - delay];
  }
  Audio audio(2, loopFrames);
  for (size_t i = 0; i < loopFrames; ++i) {
    audio.data[0][i] = static_cast<float>(std::tanh(2.2 * left[loopFrames + i]));
    audio.data[1][i] = static_cast<float>(std::tanh(2.2 * right[loopFrames + i]));
  }
  // Mastered: the bell strikes 5 dB down, then the whole up to just below
  // full scale (the encoder's overshoot stays under -1 dBFS).
  ScaleToPeak(audio, 0.0);
  LimitLoop(audio, std::pow(10.0, -5.0 / 20.0), 0.25);
  ScaleToPeak(audio, kMusicPeakDb);
  return audio;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: soundgen <output directory>\n");
    return 2;
  }
  std::string dir = argv[1];
  if (!dir.empty() && dir.back() != '/') dir += '/';
  struct Job {
    const char *name;
    Audio (*make)();
    float quality;
    uint32_t serial;
  } jobs[] = {
      {"ambient01.ogg", MakeAmbience, 0.1f, 0x46524d01},
      {"Dog_Barking_mono.ogg", MakeBark, 0.3f, 0x46524d02},
      {"Music01.ogg", MakeMusic, 0.2f, 0x46524d03},
  };
  for (const Job &job : jobs) {
    if (!Encode(job.make(), job.quality, job.serial, dir + job.name)) {
      std::fprintf(stderr, "soundgen: cannot write %s%s\n", dir.c_str(), job.name);
      return 1;
    }
  }
  return 0;
}
