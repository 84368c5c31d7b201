/*
 * Drives one run of the built program in a forked child with its sound written to a wave file, and
 * reads the run's log to line the scene's frames up with that sound. RunTour polls until the last
 * shot's JPEG is complete. It then uses ReadTourClocks and the capture's first audible moment to
 * work out how many capture bytes the comparison needs, and waits until the file is that long.
 * Finally it stops the child with SIGTERM, checks the exit status the program's shutdown returns,
 * and keeps the mixed-down capture. Any failure returns early with `failure` set and the log's
 * last lines attached.
 */
#include "TourRun.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "TestSupport.h"
#include "TourSound.h"
#include "WaveCapture.h"

namespace {

// The testing mode draws 25 frames a second of scene time, and the scene's
// sounds fade in over its first 3 seconds.
constexpr double kFadeInFrames = 75;
// The wave file's header, and a second of 32-bit float stereo at 44.1 kHz.
constexpr double kCaptureHeaderBytes = 80;
constexpr double kCaptureBytesPerSecond = 44100.0 * 8;

// "HH:MM:SS:mmmm - " at the start of every log line.
bool LineStamp(const std::string &line, double *seconds, std::string *text) {
  unsigned h, m, s, ms;
  int used = 0;
  // %n stores how many characters the pattern consumed, so `used` marks where the message text
  // begins; it stays 0 when the trailing " - " never matched. For "01:02:03:0450 - x" the stamp is
  // 3723.45 s and the text "x".
  if (std::sscanf(line.c_str(), "%2u:%2u:%2u:%4u - %n", &h, &m, &s, &ms, &used) != 4 || used == 0)
    return false;
  *seconds = h * 3600.0 + m * 60.0 + s + ms / 1000.0;
  *text = line.substr(static_cast<size_t>(used));
  return true;
}

bool CompleteJpeg(const std::string &path) {
  const std::string bytes = ReadWholeFile(path);
  // A JPEG ends with the FF D9 end-of-image marker, so a shot still being written does not count
  // as taken.
  return bytes.size() > 4 && static_cast<unsigned char>(bytes[bytes.size() - 2]) == 0xFF &&
         static_cast<unsigned char>(bytes[bytes.size() - 1]) == 0xD9;
}

off_t FileSize(const std::string &path) {
  struct stat st;
  // A missing file counts as empty, so the size check below cannot pass before the capture exists.
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

std::string Tail(const std::string &text, size_t lines) {
  size_t at = text.size();
  while (lines-- > 0 && at > 0) at = text.rfind('\n', at - 2 < at ? at - 2 : 0) + 1;
  return text.substr(at);
}

}  // namespace

std::string ShotName(unsigned shot) {
  char name[32];
  std::snprintf(name, sizeof(name), "Frostmere%02u.jpg", shot);
  return name;
}

double TourClocks::SecondsToFrame(double frame) const {
  // Both stamps and at least one frame record are needed; the result is the stamp gap from the
  // sounds' start to the first frame's end, plus the monotonic time elapsed since that frame.
  if (soundsStarted < 0 || firstFrameEnded < 0 || frames.empty()) return -1;
  for (size_t i = 1; i < frames.size(); ++i)
    if (frames[i].first >= frame) {
      const auto &a = frames[i - 1], &b = frames[i];
      // Linear interpolation between the records around `frame`: with (10 frames, 100.0 s) and
      // (110, 104.0), frame 75 gives 102.6 s, and with a 5 s gap between the two stamps the result
      // is 5 + 2.6 = 7.6 s.
      const double monotonic = a.second + (b.second - a.second) * (frame - a.first) / (b.first - a.first);
      return firstFrameEnded - soundsStarted + monotonic - frames.front().second;
    }
  // A frame past the last record is not yet in the log.
  return -1;
}

TourClocks ReadTourClocks(const std::string &log) {
  TourClocks clocks;
  std::istringstream lines(log);
  std::string line, text;
  double stamp = 0, previous = 0, day = 0;
  while (std::getline(lines, line)) {
    if (!LineStamp(line, &stamp, &text)) continue;
    // Stamps are times of day; one more than an hour below the previous line's is taken as the
    // next day, so stamps keep rising across midnight.
    if (stamp + day < previous - 3600) day += 86400;  // past midnight
    stamp += day;
    previous = stamp;
    if (clocks.soundsStarted < 0 && text.rfind("Frame step: ambient sounds", 0) == 0)
      clocks.soundsStarted = stamp;
    unsigned long long frames = 0;
    double monotonic = 0;
    if (std::sscanf(text.c_str(), "Testing mode clocks: first frame after %llu frames: monotonic %lf",
                    &frames, &monotonic) == 2) {
      // A first-frame line starts the record list afresh; shot lines seen before any such line are
      // skipped by the check below.
      clocks.firstFrameEnded = stamp;
      clocks.frames.assign(1, {static_cast<double>(frames), monotonic});
    } else if (!clocks.frames.empty() &&
               std::sscanf(text.c_str(), "Testing mode clocks: shot %*u after %llu frames: monotonic %lf",
                           &frames, &monotonic) == 2) {
      clocks.frames.emplace_back(static_cast<double>(frames), monotonic);
    }
  }
  return clocks;
}

#ifdef FROSTMERE_PROGRAM
TourRun RunTour(const std::string &directory, const char *testingMode, unsigned shots, double minSoundSeconds,
                double maxSoundSeconds) {
  TourRun run;
  run.directory = directory;
  const std::string home = directory + "home";
  const std::string logPath = home + "/state/Frostmere.log";
  // OpenAL Soft reads its configuration from the environment the child inherits.
  wavecapture::UseWaveOutput();
  // A capture left by an earlier run would satisfy the size check at once.
  unlink(wavecapture::CapturePath().c_str());
  const pid_t pid = fork();
  // Runs only in the child; exit codes 126 and 127 tell a setup failure apart from a failed exec
  // in the parent's report.
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0 || !std::freopen("stderr.txt", "w", stderr) ||
        !std::freopen("stdout.txt", "w", stdout))
      _exit(126);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("FROSTMERE_HOME", home.c_str(), 1);
    setenv("FROSTMERE_GRAPHICS_QUALITY", "3", 1);
    setenv("FROSTMERE_HEADLESS_MODE", "480x270", 1);
    execl(FROSTMERE_PROGRAM, FROSTMERE_PROGRAM, testingMode, static_cast<char *>(nullptr));
    _exit(127);
  }
  if (pid < 0) {
    run.failure = "the program could not be started";
    return run;
  }

  // The shots come from the scene's clock; the sound is mixed in real time,
  // however fast the frames are drawn: the run goes on until both are there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(20);
  bool shotsTaken = false;
  double captureBytesNeeded = -1;
  int status = 0;
  for (;;) {
    // A child that ends before the parent stops it is a failure, whatever its status.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.log = ReadWholeFile(logPath);
      run.failure = "the program ended (" +
                    (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                       : "signal " + std::to_string(WTERMSIG(status))) +
                    ") before it was stopped; its stderr:\n" +
                    Tail(ReadWholeFile(directory + "stderr.txt"), 20) + "its log ends:\n" + Tail(run.log, 20);
      return run;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.log = ReadWholeFile(logPath);
      run.failure = std::string("the run did not ") +
                    (shotsTaken ? "reach the sound's length" : "take its shots") +
                    " within 20 minutes; its log ends:\n" + Tail(run.log, 20);
      return run;
    }
    if (!shotsTaken) shotsTaken = CompleteJpeg(directory + ShotName(shots));
    // Retried on each poll after the shots until the log's clocks and the capture's first audible
    // moment can both be read.
    if (shotsTaken && captureBytesNeeded < 0) {
      run.clocks = ReadTourClocks(ReadWholeFile(logPath));
      run.fadeInEnd = run.clocks.SecondsToFrame(kFadeInFrames);
      const wavecapture::Capture capture = wavecapture::ReadCapture();
      const double audible =
          capture.rate > 0 ? FirstAudible(MixDown(capture.left, capture.right), capture.rate) : -1;
      if (run.fadeInEnd >= 0 && audible >= 0) {
        // The sounds start at volume 0 before the first frame is drawn, which
        // may take long (its shaders are compiled); they are heard from the
        // second frame on.
        run.soundsStart = audible - (run.clocks.firstFrameEnded - run.clocks.soundsStarted);
        // 20 s past the fade-in's end, clamped between the two limits: a fade-in ending at 7.6 s
        // gives 28, raised to 30 when minSoundSeconds is 30; with soundsStart at 2 the file must
        // reach 80 + 43 × 352800 = 15170480 bytes.
        const double seconds =
            std::min(maxSoundSeconds, std::max(minSoundSeconds, std::ceil(run.fadeInEnd) + 20));
        // The comparison fits the start within 10 s of this estimate: the
        // sound is kept to the end of the latest start it may choose.
        captureBytesNeeded = kCaptureHeaderBytes + (run.soundsStart + seconds + 11) * kCaptureBytesPerSecond;
      }
    }
    // captureBytesNeeded stays negative until the estimate exists, so the loop cannot stop before
    // it.
    if (captureBytesNeeded >= 0 && FileSize(wavecapture::CapturePath()) >= captureBytesNeeded) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(shotsTaken ? 200 : 500));
  }
  kill(pid, SIGTERM);
  const bool ended = WaitOrKill(pid, std::chrono::minutes(2), status);
  run.log = ReadWholeFile(logPath);
  // 128 + SIGTERM is the exit code expected from the program's own shutdown; a child killed by the
  // signal itself has no exit code and fails this check.
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 128 + SIGTERM) {
    run.failure = std::string("the program did not end through its shutdown on SIGTERM (") +
                  (ended ? "wait status " + std::to_string(status) : "killed after 2 minutes") +
                  "); its log ends:\n" + Tail(run.log, 20);
    return run;
  }
  const wavecapture::Capture capture = wavecapture::ReadCapture();
  run.mix = MixDown(capture.left, capture.right);
  run.rate = capture.rate;
  // The capture is read before it is moved next to the shots.
  std::rename(wavecapture::CapturePath().c_str(), (directory + "capture.wav").c_str());
  return run;
}
#endif
