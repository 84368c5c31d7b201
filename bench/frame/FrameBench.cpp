// The frame budget of the real program: runs frostmere headless in testing
// mode for each back-buffer size and rasteriser thread count, and prints
// frames per wall-clock second, CPU milliseconds per frame (all threads and
// the main thread), the start-up time to the first frame and the peak
// resident memory; then, from a profiled run, each frame section's share.
// All runs share one shader cache, empty for the first run only: its start-up
// is that of a first run, the others' that of a later one.
//
//   bench_frame [--program PATH] [--sizes 1280x720,1920x1080] [--threads 8,2]
//               [--quality 4] [--seconds 8] [--no-profile] [--antialiasing]
// --antialiasing stores "EnableAntialiasing" 1 in each run's settings.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Defaults apply when a flag is absent; each size and thread count pair gives one run, or two with
// profiling.
struct Options {
  std::string program;
  std::vector<std::string> sizes = {"1280x720", "1920x1080"};
  std::vector<std::string> threads = {"8", "2"};
  std::string quality = "4";
  int seconds = 8;
  bool profile = true;
  bool antialiasing = false;
};

// One parsed log line; valid only when all four numbers were read.
struct Clocks {
  bool valid = false;
  unsigned long long frames = 0;
  double monotonic = 0, process = 0, mainThread = 0;
};

// On failure ok stays false and error holds the reason; times are in seconds, per-frame CPU in
// milliseconds.
struct Result {
  bool ok = false;
  std::string error;
  double startUp = 0, fps = 0, cpuPerFrame = 0, mainPerFrame = 0, peakMB = 0;
  std::string profile;
};

// Empty parts are dropped: "a,,b" gives a and b, and an empty string gives no parts.
std::vector<std::string> Split(const std::string &text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ','))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

double Monotonic() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// "Testing mode clocks: <what> after N frames: monotonic M s, process CPU P s, main-thread CPU T s"
Clocks FindClocks(const std::string &log, const std::string &what) {
  Clocks clocks;
  std::string key = "Testing mode clocks: " + what + " after ";
  // Only the first line with this key is used.
  size_t at = log.find(key);
  if (at == std::string::npos) return clocks;
  // All four fields must parse for valid to be true.
  clocks.valid = std::sscanf(log.c_str() + at + key.size(),
                             "%llu frames: monotonic %lf s, process CPU %lf s, main-thread CPU %lf s",
                             &clocks.frames, &clocks.monotonic, &clocks.process, &clocks.mainThread) == 4;
  return clocks;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One run: two shots, the first after two seconds of scene time (warm-up),
// the second `seconds` later; the steady state lies between them.
Result Run(const Options &options, const std::string &size, const std::string &threads, bool profile,
           const std::string &cache) {
  Result result;
  // mkdtemp replaces the X characters in place; the directory is the child's home and is removed
  // at the end.
  char homeTemplate[] = "/tmp/frostmere-bench-XXXXXX";
  if (!mkdtemp(homeTemplate)) {
    result.error = "no temporary directory";
    return result;
  }
  const std::string home = homeTemplate;
  // The settings file is written only with --antialiasing; otherwise the program keeps its own
  // settings.
  if (options.antialiasing) {
    std::filesystem::create_directories(home + "/config");
    std::ofstream settings(home + "/config/HKLM.reg");
    settings << "frostmere-registry 1\nstamp 0000000000000001\n"
                "key \"Software\\\\Orvane\\\\Frostmere 3D Screensaver\"\n"
                "value \"EnableAntialiasing\" sz \"2: 1\"\nend 2\n";
  }
  std::error_code linked;
  // Every run links the same cache directory, so all runs share one cache; the error_code overload
  // keeps a failure from throwing.
  std::filesystem::create_directory_symlink(cache, home + "/cache", linked);
  const std::string testing = "/TESTINGMODE=2,2," + std::to_string(options.seconds);
  // Flushed before fork so buffered output is not written a second time by the child.
  std::fflush(stdout);
  // startUp subtracts this from the first-frame monotonic value in the log, so both must come from
  // the same clock.
  const double start = Monotonic();
  pid_t child = fork();
  if (child == 0) {
    // Exit codes 120, 121 and 127 mark a failed chdir, redirect and exec; any nonzero status
    // becomes an error with the child's stderr.
    if (chdir(home.c_str()) != 0) _exit(120);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("FROSTMERE_HOME", home.c_str(), 1);
    setenv("FROSTMERE_HEADLESS_MODE", (size + "@60").c_str(), 1);
    setenv("FROSTMERE_GRAPHICS_QUALITY", options.quality.c_str(), 1);
    setenv("LP_NUM_THREADS", threads.c_str(), 1);
    if (profile)
      setenv("FROSTMERE_FRAME_PROFILE", "1", 1);
    else
      unsetenv("FROSTMERE_FRAME_PROFILE");
    // stdout is discarded; stderr is kept in the home so a failure can be reported.
    if (!freopen("/dev/null", "w", stdout) || !freopen((home + "/stderr.txt").c_str(), "w", stderr))
      _exit(121);
    execl(options.program.c_str(), options.program.c_str(), testing.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage = {};
  // wait4 also returns the child's rusage; ru_maxrss is in kilobytes on Linux, hence the division
  // by 1024.
  if (child < 0 || wait4(child, &status, 0, &usage) != child) {
    result.error = "the program could not be run";
    return result;
  }
  const std::string log = ReadFile(home + "/state/Frostmere.log");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.error = "the program ended with status " + std::to_string(status) + ": " +
                   ReadFile(home + "/stderr.txt").substr(0, 300);
  } else {
    Clocks first = FindClocks(log, "first frame"), warm = FindClocks(log, "shot 1"),
           end = FindClocks(log, "shot 2");
    // The second shot must come after the first in frames, or the steady-state interval is empty.
    if (!first.valid || !warm.valid || !end.valid || end.frames <= warm.frames) {
      result.error = "the log holds no testing-mode clocks";
    } else {
      // Frames between the two shots less 2: a warm shot at frame 120 and an end shot at 600 give
      // 478 frames.
      const double frames = static_cast<double>(end.frames - warm.frames - 2);
      result.ok = true;
      result.startUp = first.monotonic - start;
      result.fps = frames / (end.monotonic - warm.monotonic);
      // CPU seconds across the interval, times 1000, divided by frames: milliseconds per frame.
      result.cpuPerFrame = (end.process - warm.process) * 1000.0 / frames;
      result.mainPerFrame = (end.mainThread - warm.mainThread) * 1000.0 / frames;
      result.peakMB = usage.ru_maxrss / 1024.0;
      // The profile starts at the line holding "Frame profile over" and runs while the following
      // lines, after their time stamp, begin with two spaces.
      size_t at = log.find("Frame profile over");
      if (at != std::string::npos) {
        size_t lineStart = log.rfind('\n', at);
        std::stringstream lines(log.substr(lineStart == std::string::npos ? 0 : lineStart + 1));
        std::string line;
        bool header = true;
        while (std::getline(lines, line)) {
          // Log lines carry a time stamp: "HH:MM:SS:mmmm - text".
          size_t dash = line.find(" - ");
          std::string text = dash == std::string::npos ? line : line.substr(dash + 3);
          if (!header && text.rfind("  ", 0) != 0) break;
          result.profile += "  " + text + "\n";
          header = false;
        }
      }
    }
  }
  std::error_code ignored;
  // Removes the home, including the cache link; remove_all does not follow the link into the
  // shared cache.
  std::filesystem::remove_all(home, ignored);
  return result;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
#ifdef FROSTMERE_PROGRAM
  // The default program comes from a build-time definition; --program overrides it.
  options.program = FROSTMERE_PROGRAM;
#endif
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument; when none is left it returns an empty string, so a trailing --sizes
    // gives an empty list.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (arg == "--program")
      options.program = value();
    else if (arg == "--sizes")
      options.sizes = Split(value());
    else if (arg == "--threads")
      options.threads = Split(value());
    else if (arg == "--quality")
      options.quality = value();
    else if (arg == "--seconds")
      options.seconds = std::max(1, std::atoi(value().c_str()));
    else if (arg == "--no-profile")
      options.profile = false;
    else if (arg == "--antialiasing")
      options.antialiasing = true;
    else {
      std::fprintf(stderr,
                   "usage: bench_frame [--program PATH] [--sizes WxH,...] [--threads N,...] [--quality 0-4] "
                   "[--seconds N] [--no-profile] [--antialiasing]\n");
      return 2;
    }
  }
  // The program must exist and be executable before any run starts.
  if (options.program.empty() || access(options.program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "bench_frame: no program at \"%s\"\n", options.program.c_str());
    return 1;
  }
  std::printf("frostmere headless, testing mode, graphics quality %s%s, %d s of scene time per run\n\n",
              options.quality.c_str(), options.antialiasing ? ", antialiasing on" : "", options.seconds);
  std::printf("%-10s %7s %8s %14s %14s %11s %9s\n", "size", "threads", "fps", "CPU ms/frame", "main ms/frame",
              "start-up s", "peak MB");
  char cacheTemplate[] = "/tmp/frostmere-bench-cache-XXXXXX";
  if (!mkdtemp(cacheTemplate)) {
    std::fprintf(stderr, "bench_frame: no temporary directory\n");
    return 1;
  }
  const std::string cache = cacheTemplate;
  std::vector<std::string> profiles;
  std::vector<double> laterStartUps;
  double firstStartUp = -1;
  bool failed = false;
  for (const std::string &size : options.sizes)
    for (const std::string &threads : options.threads) {
      // The table comes from an unprofiled run; a separate profiled run gives the section shares,
      // so profiling does not colour the table.
      Result r = Run(options, size, threads, false, cache);
      if (!r.ok) {
        std::printf("%-10s %7s  failed: %s\n", size.c_str(), threads.c_str(), r.error.c_str());
        failed = true;
        continue;
      }
      std::printf("%-10s %7s %8.1f %14.2f %14.2f %11.2f %9.0f\n", size.c_str(), threads.c_str(), r.fps,
                  r.cpuPerFrame, r.mainPerFrame, r.startUp, r.peakMB);
      std::fflush(stdout);
      // The first successful run's start-up is reported on its own; the later ones go to the
      // median.
      if (firstStartUp < 0)
        firstStartUp = r.startUp;
      else
        laterStartUps.push_back(r.startUp);
      if (options.profile) {
        Result p = Run(options, size, threads, true, cache);
        if (p.ok && !p.profile.empty())
          profiles.push_back(size + ", " + threads + " threads (each section waits for the one before):\n" +
                             p.profile);
      }
    }
  if (firstStartUp >= 0) {
    std::printf("\nstart-up to the first frame: %.2f s on the first run (empty shader cache)", firstStartUp);
    if (!laterStartUps.empty()) {
      std::sort(laterStartUps.begin(), laterStartUps.end());
      // Index size / 2 is the upper of the two middle values for an even count: with four values,
      // the third.
      std::printf(", %.2f s median of the %zu later runs", laterStartUps[laterStartUps.size() / 2],
                  laterStartUps.size());
    }
    std::printf("\n");
  }
  for (const std::string &profile : profiles) std::printf("\n%s", profile.c_str());
  std::error_code ignored;
  std::filesystem::remove_all(cache, ignored);
  // Exits 1 when any run failed, even though the others were printed.
  return failed ? 1 : 0;
}
