// The shipped tour as a viewer sees and hears it: the built program in testing
// mode over the first 41 seconds of the camera tour at 480x270, its shots
// compared region by region with the reference pictures of references/, and
// its sound, through OpenAL Soft's wave output, with the reference loudness
// envelope there. A failure leaves the shot, its reference and their
// difference in tour-differences/ of this folder of the build tree.
//
// With FROSTMERE_TOUR_MAKE_REFERENCES=1 (scripts/make-references.sh) the test
// runs the program twice instead, checks that both runs took the same shots,
// and writes the references again, with a difference picture of every shot
// that changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TourPictures.h"
#include "TourRun.h"
#include "TourSound.h"

#ifdef FROSTMERE_PROGRAM

namespace {

// The first shot while the loading picture still fades out, then one every 3
// seconds: a first delay unlike the interval shows shots taken at the wrong
// times. The run takes more shots than are compared and is stopped when its
// sound is long enough.
const char kTestingMode[] = "/TESTINGMODE=999,2,3";
constexpr unsigned kShots = 14;
constexpr unsigned kFirstShotSeconds = 2, kShotSeconds = 3;

// The shots are compared at half size (2x2 pixels averaged, which also evens
// out the JPEG's blocks), on a grid of 16 x 9 regions of 15 x 15 pixels: the
// largest mean absolute difference of one channel over one region against the
// tolerance. The same program draws the same shots to the byte whatever the
// number of cores and rasteriser threads; the rasteriser's 128-bit code path
// on an emulated processor without AVX stays under 4 (lit windows differ
// most); lamps that vanish from a view, or snow falling round another
// camera, go past 15.
constexpr unsigned kColumns = 16, kRows = 9;
constexpr double kRegionTolerance = 6.0;

// The sound is compared from the end of the fade-in (plus a second) to at
// least 72 s after the sounds started: past the end of the wind loop's first
// pass (24 s) and of the music's (64 s). A slow machine, whose fade-in ends
// later, is heard for 20 s after it, up to the reference's 100 s.
constexpr double kMinSoundSeconds = 72, kMaxSoundSeconds = 100;
// The level of a second within this many dB of the reference's.
constexpr double kLevelTolerance = 3.0;
// The wind's floor: the loudest of the 2 seconds around each second at most
// this many dB under the reference's second. The camera tour's fades to black
// silence the wind for a moment, at times of the scene's clock that the real
// time of the mix does not follow.
constexpr double kWindTolerance = 10.0;
constexpr int kWindAround = 2;

std::string ReferencePath(unsigned shot) {
  char name[32];
  std::snprintf(name, sizeof(name), "/tour-%02u.png", shot);
  return TOUR_REFERENCES_DIR + std::string(name);
}
const std::string kEnvelopePath = TOUR_REFERENCES_DIR "/sound-envelope.txt";

std::string OutputPath(const std::string &name) { return TOUR_OUTPUT_DIR "/" + name; }

std::string Numbered(const char *prefix, unsigned shot, const char *extension) {
  char name[64];
  std::snprintf(name, sizeof(name), "%s-%02u.%s", prefix, shot, extension);
  return name;
}

const char *ChannelName(unsigned channel) { return channel == 0 ? "red" : channel == 1 ? "green" : "blue"; }

std::string Describe(const RegionDifference &d) {
  std::ostringstream text;
  text << "region column " << d.column + 1 << " of " << kColumns << ", row " << d.row + 1 << " of " << kRows
       << " (x " << d.x << ".." << d.x + d.width - 1 << ", y " << d.y << ".." << d.y + d.height - 1
       << " of the half-size picture), " << ChannelName(d.channel) << " off by " << d.value << " on average";
  return text.str();
}

// The shot as compared: half its size.
RgbPicture Shot(const TourRun &run, unsigned shot) {
  return HalfSize(ReadJpeg(run.directory + ShotName(shot)));
}

// The sounds' start refined: the level is the music's, whose loudness follows
// the same notes every run; the start is moved by up to 10 s to fit the
// reference's levels best. (The estimate from the log is seconds off where the
// first frames are slow; a fit a bar of the music, 4 s, away from the right
// one is nearly as good, and compares as well.)
double AlignedStart(const TourRun &run, const SoundEnvelope &reference, size_t first, size_t last) {
  const LevelMeter meter(run.mix, run.rate);
  double best = run.soundsStart, bestError = -1;
  for (int step = -200; step <= 200; ++step) {
    const double start = run.soundsStart + step * 0.05;
    double error = 0;
    for (size_t s = first; s < last; ++s) {
      if (std::isnan(reference.level[s])) continue;
      const double level = meter.Level(start + static_cast<double>(s));
      error += std::isnan(level) ? 1e6 : (level - reference.level[s]) * (level - reference.level[s]);
    }
    if (bestError < 0 || error < bestError) bestError = error, best = start;
  }
  return best;
}

// The seconds compared: from the second after the fade-in to the end of
// what the run kept.
void ComparedSeconds(const TourRun &run, size_t *first, size_t *last) {
  *first = static_cast<size_t>(std::ceil(run.fadeInEnd)) + 1;
  *last = static_cast<size_t>(
      std::min(kMaxSoundSeconds, std::max(kMinSoundSeconds, std::ceil(run.fadeInEnd) + 20)));
}

// How far the sound strayed from the reference.
struct SoundMargins {
  double level = 0;  // the largest difference of a second's level, dB
  double wind = 0;   // the most the wind's floor fell under the reference's, dB
};

// The first second that differs from the reference, described; empty when none does.
std::string CompareEnvelopes(const SoundEnvelope &measured, const SoundEnvelope &reference, size_t first,
                             size_t last, SoundMargins *margins) {
  std::ostringstream text;
  for (size_t s = first; s < last && s < reference.Seconds(); ++s) {
    if (std::isnan(reference.level[s])) continue;
    if (!std::isnan(measured.level[s]))
      margins->level = std::max(margins->level, std::fabs(measured.level[s] - reference.level[s]));
    if (std::isnan(measured.level[s]) ||
        std::fabs(measured.level[s] - reference.level[s]) > kLevelTolerance) {
      text << "second " << s << " after the sounds started: level " << measured.level[s]
           << " dBFS, the reference " << reference.level[s] << " dBFS (tolerance " << kLevelTolerance
           << " dB)";
      return text.str();
    }
    double loudest = -1e9;
    for (int d = -kWindAround; d <= kWindAround; ++d) {
      const long t = static_cast<long>(s) + d;
      if (t >= static_cast<long>(first) && t < static_cast<long>(last) && !std::isnan(measured.wind[t]))
        loudest = std::max(loudest, measured.wind[t]);
    }
    margins->wind = std::max(margins->wind, reference.wind[s] - loudest);
    if (loudest < reference.wind[s] - kWindTolerance) {
      text << "second " << s << " after the sounds started: the wind's floor is at most " << loudest
           << " dB around it, the reference " << reference.wind[s] << " dB (tolerance " << kWindTolerance
           << " dB): the ambient loop is not heard";
      return text.str();
    }
  }
  return "";
}

// The run's sound against `reference`; the measured envelope in `measured`.
std::string CompareSound(const TourRun &run, const SoundEnvelope &reference, SoundEnvelope *measured) {
  SoundMargins margins;
  if (run.rate <= 0) return "no sound was captured";
  size_t first = 0, last = 0;
  ComparedSeconds(run, &first, &last);
  if (last > reference.Seconds())
    return "the reference envelope is shorter than " + std::to_string(last) + " s";
  if (first + 15 > last)
    return "the fade-in ended " + std::to_string(run.fadeInEnd) +
           " s after the sounds started: too late to compare 15 s of sound";
  const double start = AlignedStart(run, reference, first, last);
  *measured = MeasureEnvelope(run.mix, run.rate, start, last);
  const std::string differs = CompareEnvelopes(*measured, reference, first, last, &margins);
  std::printf(
      "sound: seconds %zu to %zu compared (the sounds started %.2f s into the capture, %+.2f s from the "
      "log's estimate); levels within %.1f dB, the wind's floor at most %.1f dB under the reference\n",
      first, last - 1, start, start - run.soundsStart, margins.level, margins.wind);
  if (differs.empty()) return "";
  std::ostringstream text;
  text << differs << "; seconds " << first << " to " << last - 1 << " compared, the sounds started " << start
       << " s into the capture";
  return text.str();
}

void MakeReferences() {
  const TourRun first =
      RunTour(MakeTestDir("tour1"), kTestingMode, kShots, kMaxSoundSeconds, kMaxSoundSeconds);
  ASSERT_EQ(first.failure, "");
  const TourRun second =
      RunTour(MakeTestDir("tour2"), kTestingMode, kShots, kMaxSoundSeconds, kMaxSoundSeconds);
  ASSERT_EQ(second.failure, "");
  std::filesystem::create_directories(TOUR_OUTPUT_DIR);
  std::filesystem::create_directories(TOUR_REFERENCES_DIR);
  for (unsigned shot = 1; shot <= kShots; ++shot) {
    const std::string name = ShotName(shot);
    ASSERT_EQ(ReadWholeFile(first.directory + name), ReadWholeFile(second.directory + name))
        << name << " differs between two runs: references need runs that repeat";
    const RgbPicture made = Shot(first, shot), old = ReadPng(ReferencePath(shot));
    ASSERT_FALSE(made.Empty()) << name;
    if (!old.Empty() && old.width == made.width && old.height == made.height) {
      const RegionDifference d = LargestRegionDifference(made, old, kColumns, kRows);
      if (d.value > 0) {
        WritePng(OutputPath(Numbered("old", shot, "png")), old);
        WritePng(OutputPath(Numbered("new", shot, "png")), made);
        WritePng(OutputPath(Numbered("changed", shot, "png")), DifferencePicture(made, old, d));
      }
      std::printf("shot %2u: %s\n", shot,
                  d.value > 0 ? ("changed, most in " + Describe(d)).c_str() : "unchanged");
    } else {
      std::printf("shot %2u: new\n", shot);
    }
    ASSERT_TRUE(WritePng(ReferencePath(shot), made)) << ReferencePath(shot);
  }

  // The envelope of the run whose fade-in ended sooner (the other compiled
  // the shaders), from the second after the fade-in; the other run's sound
  // must match it.
  const TourRun &sooner = first.fadeInEnd <= second.fadeInEnd ? first : second;
  const TourRun &later = &sooner == &first ? second : first;
  ASSERT_GT(sooner.rate, 0) << "no sound was captured";
  SoundEnvelope made = MeasureEnvelope(sooner.mix, sooner.rate, sooner.soundsStart, kMaxSoundSeconds);
  for (size_t s = 0; s <= static_cast<size_t>(std::ceil(sooner.fadeInEnd)) && s < made.Seconds(); ++s)
    made.level[s] = made.wind[s] = std::nan("");
  SoundEnvelope measured;
  const std::string differs = CompareSound(later, made, &measured);
  ASSERT_EQ(differs, "") << "the runs' sounds do not match each other";
  std::printf("sound: the fade-in ended %.1f s after the sounds started\n", sooner.fadeInEnd);
  ASSERT_TRUE(
      WriteEnvelope(kEnvelopePath, made,
                    "# The tour test's sound: each second after the music and the ambient loop\n"
                    "# started, its level (dBFS RMS) and the wind's floor (dB); '-' during the fade-in.\n"
                    "# Made by scripts/make-references.sh.\n"));
  std::printf("sound: %s written\n", kEnvelopePath.c_str());
}

}  // namespace

TEST(AppTour, ShotsAndSoundOfTheTourMatchTheReferences) {
  const char *make = std::getenv("FROSTMERE_TOUR_MAKE_REFERENCES");
  if (make && *make && std::string(make) != "0") {
    MakeReferences();
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(TOUR_OUTPUT_DIR, ignored);
  const TourRun run = RunTour(MakeTestDir("tour"), kTestingMode, kShots, kMinSoundSeconds, kMaxSoundSeconds);
  ASSERT_EQ(run.failure, "");

  RegionDifference largest;
  unsigned largestShot = 0;
  for (unsigned shot = 1; shot <= kShots; ++shot) {
    const RgbPicture seen = Shot(run, shot), reference = ReadPng(ReferencePath(shot));
    ASSERT_FALSE(seen.Empty()) << ShotName(shot) << " is missing or cannot be read";
    ASSERT_FALSE(reference.Empty()) << ReferencePath(shot)
                                    << " is missing: scripts/make-references.sh makes it";
    ASSERT_TRUE(seen.width == reference.width && seen.height == reference.height)
        << ShotName(shot) << " at half size is " << seen.width << "x" << seen.height << ", its reference "
        << reference.width << "x" << reference.height;
    const RegionDifference d = LargestRegionDifference(seen, reference, kColumns, kRows);
    if (largestShot == 0 || d.value > largest.value) largest = d, largestShot = shot;
    if (d.value <= kRegionTolerance) continue;
    std::filesystem::create_directories(TOUR_OUTPUT_DIR);
    WritePng(OutputPath(Numbered("shot", shot, "png")), seen);
    WritePng(OutputPath(Numbered("reference", shot, "png")), reference);
    WritePng(OutputPath(Numbered("difference", shot, "png")), DifferencePicture(seen, reference, d));
    ADD_FAILURE() << "shot " << shot << " (" << kFirstShotSeconds + (shot - 1) * kShotSeconds
                  << " s into the tour) differs from its reference in " << Describe(d) << " (tolerance "
                  << kRegionTolerance
                  << "); the shot, its reference and their difference (the region in red) are "
                  << OutputPath(Numbered("shot", shot, "png")) << ", " << Numbered("reference", shot, "png")
                  << " and " << Numbered("difference", shot, "png");
  }

  std::printf("pictures: the largest difference is in shot %u, %s (tolerance %.1f)\n", largestShot,
              Describe(largest).c_str(), kRegionTolerance);

  SoundEnvelope reference, measured;
  ASSERT_TRUE(ReadEnvelope(kEnvelopePath, &reference))
      << kEnvelopePath << " is missing or unreadable: scripts/make-references.sh makes it";
  const std::string differs = CompareSound(run, reference, &measured);
  if (!differs.empty()) {
    std::filesystem::create_directories(TOUR_OUTPUT_DIR);
    WriteEnvelope(OutputPath("sound-envelope.txt"), measured, "# measured: second level wind\n");
    ADD_FAILURE() << "the sound differs from its reference envelope: " << differs
                  << "; the measured envelope is " << OutputPath("sound-envelope.txt") << ", the reference "
                  << kEnvelopePath;
  }
}

#endif
