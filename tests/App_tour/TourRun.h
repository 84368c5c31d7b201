#pragma once
// One headless run of the built program over the start of the camera tour,
// with its sound written to a wave file, stopped once the shots are taken and
// the sound is long enough.
#include <string>
#include <utility>
#include <vector>

// What the run's log says of its clocks: the stamps of the lines (seconds of
// the day) and the monotonic clock after so many frames.
struct TourClocks {
  double soundsStarted = -1;                      // the first frame starts the music and the ambient loop
  double firstFrameEnded = -1;                    // the first frame is drawn
  std::vector<std::pair<double, double>> frames;  // frames drawn, monotonic seconds
  // Seconds from the start of the sounds to the end of frame `frame`;
  // negative when the log does not reach it.
  double SecondsToFrame(double frame) const;
};
TourClocks ReadTourClocks(const std::string &log);

struct TourRun {
  std::string directory;  // the shots, the program's home and what it printed
  std::string failure;    // why the run cannot be compared; empty when it can
  std::string log;
  TourClocks clocks;
  // Seconds into the capture at which the sounds started, from the first
  // audible moment and the log; the sound is at least `soundSeconds` past it.
  double soundsStart = 0;
  double fadeInEnd = 0;  // seconds after the sounds started
  // The captured sound as the mean of both channels, and its sample rate.
  std::vector<double> mix;
  int rate = 0;
};

// The shots and the capture ("capture.wav") are left in `directory`. The
// sound is kept for `minSoundSeconds` after its start, or to 20 s past
// the end of the fade-in, up to `maxSoundSeconds`.
TourRun RunTour(const std::string &directory, const char *testingMode, unsigned shots, double minSoundSeconds,
                double maxSoundSeconds);

// "Frostmere07.jpg" for 7.
std::string ShotName(unsigned shot);
