// The built program in testing mode with no display: three screenshots of
// the scene.
#include <gtest/gtest.h>

#include <cstdio>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "Engine/Utils/Log.h"
#include "TestSupport.h"

#ifdef FROSTMERE_PROGRAM

namespace {

// Luminance samples of a JPEG file; empty when it cannot be decoded.
std::vector<unsigned char> DecodeGray(const std::string &path, unsigned *width, unsigned *height) {
  JpegGray image = DecodeJpegGray(path);
  *width = image.width;
  *height = image.height;
  return std::move(image.pixels);
}

double Variance(const std::vector<unsigned char> &pixels) {
  double sum = 0.0, squares = 0.0;
  for (unsigned char p : pixels) {
    sum += p;
    squares += static_cast<double>(p) * p;
  }
  double n = static_cast<double>(pixels.size());
  return squares / n - (sum / n) * (sum / n);
}

// A headless run; `quality` ("0" to "4") sets the graphics quality of a first
// run, `mode` ("WxH") the size of the virtual monitor.
int RunProgram(const std::string &directory, const char *argument, const char *quality = nullptr,
               const char *mode = nullptr) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    if (quality) setenv("FROSTMERE_GRAPHICS_QUALITY", quality, 1);
    if (mode) setenv("FROSTMERE_HEADLESS_MODE", mode, 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execl(FROSTMERE_PROGRAM, FROSTMERE_PROGRAM, argument, static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

double Mean(const std::vector<unsigned char> &pixels) {
  double sum = 0.0;
  for (unsigned char p : pixels) sum += p;
  return pixels.empty() ? 0.0 : sum / static_cast<double>(pixels.size());
}

TEST(AppProgram, TestingModeWritesThreeScreenshotsOfTheScene) {
  std::string dir = MakeTestDir("program");
  ASSERT_EQ(RunProgram(dir, "/TESTINGMODE=3,5,5"), 0);
  for (const char *name : {"Frostmere01.jpg", "Frostmere02.jpg", "Frostmere03.jpg"}) {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> pixels = DecodeGray(dir + "/" + name, &width, &height);
    ASSERT_FALSE(pixels.empty()) << name;
    EXPECT_GT(Variance(pixels), 25.0) << name << " " << width << "x" << height << " looks uniform";
  }
  EXPECT_TRUE(ReadWholeFile(dir + "/Frostmere04.jpg").empty());
}

// A shot a second over two and a half minutes of scene time, twice:
// the tour stands at more than one camera, fades to black around a cut, and
// both runs give the same pictures.
TEST(AppProgram, TestingModeShowsTheTourWithFadesTheSameEveryRun) {
  const int shots = 150;
  const std::string first = MakeTestDir("tour1"), second = MakeTestDir("tour2");
  // One after the other: a second instance of the same mode would not start.
  // The tour and its fades depend neither on the effects a higher quality
  // adds nor on the picture's size, which cost most of the frame on a
  // software renderer: the smallest of both.
  ASSERT_EQ(RunProgram(first, "/TESTINGMODE=150,1,1", "0", "640x480"), 0);
  ASSERT_EQ(RunProgram(second, "/TESTINGMODE=150,1,1", "0", "640x480"), 0);
  std::vector<double> means;
  // The first seconds show the loading picture fading out; the reference view
  // is the first camera's after that.
  const int reference = 5;
  std::vector<unsigned char> firstShot;
  double mostChanged = 0.0;  // share of pixels far from the reference shot's
  for (int i = 1; i <= shots; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "/Frostmere%02d.jpg", i);
    const std::string bytes = ReadWholeFile(first + name);
    ASSERT_FALSE(bytes.empty()) << name;
    EXPECT_EQ(bytes, ReadWholeFile(second + name)) << name << " differs between two runs";
    unsigned width = 0, height = 0;
    const std::vector<unsigned char> gray = DecodeGray(first + name, &width, &height);
    means.push_back(Mean(gray));
    if (i == reference) firstShot = gray;
    if (i <= reference || gray.size() != firstShot.size()) continue;
    size_t far = 0;
    for (size_t k = 0; k < gray.size(); ++k) far += std::abs(gray[k] - firstShot[k]) > 40;
    mostChanged = std::max(mostChanged, static_cast<double>(far) / static_cast<double>(gray.size()));
  }
  // Things move in every view, but only another camera changes most of the picture.
  EXPECT_GT(mostChanged, 0.3) << "the tour never left its first camera";
  // A fade: a shot far darker than the run's typical picture.
  std::vector<double> sorted = means;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  EXPECT_LT(sorted.front(), median * 0.6) << "no shot was taken in a fade to black";
}

// A run with stderr kept in "<directory>/stderr.txt" and, when `home` is set,
// FROSTMERE_HOME moved there; `beforeStart` runs in the child before the
// program starts. The exit code, -1000 when it had to be stopped after five
// minutes.
int RunProgramCapturing(const std::string &directory, const char *argument, const char *home,
                        void (*beforeStart)() = nullptr) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    if (!std::freopen("stderr.txt", "w", stderr)) _exit(126);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (home) setenv("FROSTMERE_HOME", home, 1);
    if (beforeStart) beforeStart();
    execl(FROSTMERE_PROGRAM, FROSTMERE_PROGRAM, argument, static_cast<char *>(nullptr));
    _exit(127);
  }
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1000;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// No file of the program may grow past 4 KB: the log's first lines fit, the
// rest is lost as on a full disk. (A run that takes no shot saves no file
// that would fail as well.)
void FillTheDiskAfterAFewLines() {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit = {4 << 10, 4 << 10};
  setrlimit(RLIMIT_FSIZE, &limit);
}

// A shot that cannot be saved, or a log that cannot go where it belongs, is
// said on stderr and fails the testing run.
TEST(AppProgram, UnusableSurroundingsAreReportedAndFailTheTestingRun) {
  struct Case {
    const char *what;
    bool shotNameTaken;  // a directory where the first screenshot goes
    bool homeIsAFile;    // FROSTMERE_HOME names a plain file
    bool logDiskFull;    // the log goes to a disk that is full
    bool logIsAFifo;     // a FIFO has the log's name: nothing would read it
    int exitCode;
    const char *said;
  } cases[] = {
      {"screenshot not saved", true, false, false, false, 2, "screenshot \"Frostmere01.jpg\" not saved"},
      {"home unusable", false, true, false, false, 3, "the log is written to the working directory"},
      {"log disk full", false, false, true, false, 3, "Frostmere.log\" could not be written: it lacks lines"},
      {"log is a FIFO", false, false, false, true, 3,
       "Frostmere.log\" cannot be opened (not a regular file)"},
  };
  for (const Case &c : cases) {
    std::string dir = MakeTestDir(c.shotNameTaken ? "shot"
                                  : c.logDiskFull ? "full"
                                  : c.logIsAFifo  ? "fifo"
                                                  : "home");
    if (c.shotNameTaken) {
      ASSERT_EQ(mkdir((dir + "/Frostmere01.jpg").c_str(), 0755), 0);
    }
    std::string home = dir + "/home";
    if (c.homeIsAFile) WriteWholeFile(home, "not a directory");

    if (c.logIsAFifo) {
      ASSERT_EQ(
          system(("mkdir -p '" + home + "/state' && mkfifo '" + home + "/state/Frostmere.log'").c_str()), 0);
    }
    const bool ownHome = c.homeIsAFile || c.logDiskFull || c.logIsAFifo;
    EXPECT_EQ(RunProgramCapturing(dir, c.logDiskFull ? "/TESTINGMODE=0,0,0" : "/TESTINGMODE=1,0,0",
                                  ownHome ? home.c_str() : nullptr,
                                  c.logDiskFull ? FillTheDiskAfterAFewLines : nullptr),
              c.exitCode)
        << c.what;
    if (c.logIsAFifo) {
      struct stat st;
      EXPECT_TRUE(lstat((home + "/state/Frostmere.log").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
    std::string errors = ReadWholeFile(dir + "/stderr.txt");
    EXPECT_NE(errors.find(c.said), std::string::npos) << c.what << ": " << errors;
    if (c.homeIsAFile) {
      // The log says so first, where it went.
      std::string log = ReadWholeFile(dir + "/Frostmere.log");
      EXPECT_NE(log.substr(0, log.find('\n')).find(c.said), std::string::npos) << log.substr(0, 300);
    }
  }
}

// Standard error a pipe that nobody reads any more (`frostmere ... 2>&1 | true`
// once `true` has ended), with the default meaning of SIGPIPE, as a shell
// leaves it.
void StderrToAPipeWithoutReader() {
  int ends[2];
  if (pipe(ends) != 0 || dup2(ends[1], STDERR_FILENO) < 0) _exit(126);
  close(ends[0]);
  close(ends[1]);
  signal(SIGPIPE, SIG_DFL);
}

// What the run says on stderr then goes nowhere: the run still takes its
// shots and ends with the code of what went wrong.
TEST(AppProgram, StderrWithoutAReaderDoesNotEndTheRun) {
  const struct {
    const char *what;
    bool homeIsAFile;  // else the first shot's name is taken by a directory
    int exitCode;
    const char *shotSaved;
  } cases[] = {{"home unusable", true, 3, "Frostmere01.jpg"},
               {"screenshot not saved", false, 2, "Frostmere02.jpg"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeTestDir(c.homeIsAFile ? "epipe-home" : "epipe-shot");
    const std::string home = dir + "/home";
    if (c.homeIsAFile)
      WriteWholeFile(home, "not a directory");
    else
      ASSERT_EQ(mkdir((dir + "/Frostmere01.jpg").c_str(), 0755), 0);
    EXPECT_EQ(RunProgramCapturing(dir, c.homeIsAFile ? "/TESTINGMODE=1,0,0" : "/TESTINGMODE=2,0,0",
                                  home.c_str(), StderrToAPipeWithoutReader),
              c.exitCode)
        << "-13: ended by SIGPIPE";
    unsigned width = 0, height = 0;
    EXPECT_FALSE(DecodeGray(dir + "/" + c.shotSaved, &width, &height).empty()) << c.shotSaved;
  }
}

// A screenshot name held by something that is not a file of ours is left as
// it is: a FIFO is not waited on (the run would hang after the frames of the
// shot), a link to a user's file is not written through. The shot fails with
// its lines, and the run ends with the code for a shot not saved.
TEST(AppProgram, AScreenshotNameThatIsNotOursFailsTheShotAndIsLeftAlone) {
  const struct {
    const char *what;
    bool fifo;
  } cases[] = {{"a FIFO", true}, {"a link to a user's file", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeTestDir(c.fifo ? "shot-fifo" : "shot-link");
    const std::string home = dir + "/home", shot = dir + "/Frostmere01.jpg", users = dir + "/notes.txt";
    WriteWholeFile(users, "the user's notes");
    ASSERT_EQ(c.fifo ? mkfifo(shot.c_str(), 0600) : symlink(users.c_str(), shot.c_str()), 0);
    EXPECT_EQ(RunProgramCapturing(dir, "/TESTINGMODE=1,0,0", home.c_str()), 2) << "-1000: it did not end";
    const std::string errors = ReadWholeFile(dir + "/stderr.txt");
    EXPECT_NE(errors.find("screenshot \"Frostmere01.jpg\" not saved"), std::string::npos) << errors;
    const std::string log = ReadWholeFile(home + "/state/Frostmere.log");
    EXPECT_NE(log.find("\"Frostmere01.jpg\" could not be written: not a regular file"), std::string::npos)
        << log;
    struct stat st;
    ASSERT_EQ(lstat(shot.c_str(), &st), 0);
    EXPECT_TRUE(c.fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
    EXPECT_TRUE(ReadWholeFile(users) == "the user's notes") << "the user's file was written";
  }
}

// Without the folder of named objects (a file has its name) the run has no
// single-instance lock: it goes on, and says so on stderr and in its log.
TEST(AppProgram, ARunWithoutItsSingleInstanceLockSaysSo) {
  const std::string dir = MakeTestDir("objects-file");
  const std::string home = dir + "/home";
  std::filesystem::create_directories(home + "/state");
  WriteWholeFile(home + "/state/objects", "a file");
  EXPECT_EQ(RunProgramCapturing(dir, "/TESTINGMODE=1,0,0", home.c_str()), 0);
  const std::string said = "the single-instance lock cannot be made (\"" + home +
                           "/state/objects\" is not a folder): a second instance is not kept out";
  const std::string errors = ReadWholeFile(dir + "/stderr.txt");
  EXPECT_NE(errors.find(said), std::string::npos) << errors;
  const std::string log = ReadWholeFile(home + "/state/Frostmere.log");
  EXPECT_NE(log.find("Warning: " + said), std::string::npos) << log.substr(0, 1000);
  EXPECT_EQ(ReadWholeFile(home + "/state/objects"), "a file");
}

// A run that finds its log held by another live run (the wallpaper, while
// the screensaver starts) neither empties nor writes that log: it writes a
// numbered log of its own and says so there first.
TEST(AppProgram, ARunBesideAnotherKeepsToALogOfItsOwn) {
  const std::string dir = MakeTestDir("two-runs");
  const std::string home = dir + "home", state = home + "/state/";
  std::filesystem::create_directories(state);
  CLogFile other;
  ASSERT_TRUE(other.Open((state + "Frostmere.log").c_str()));
  other.Write("the other run's line\n");
  EXPECT_EQ(RunProgramCapturing(dir, "/TESTINGMODE=1,0,0", home.c_str()), 0);
  other.Write("the other run's next line\n");
  const std::string held = ReadWholeFile(state + "Frostmere.log");
  EXPECT_TRUE(held == "the other run's line\nthe other run's next line\n") << held.substr(0, 300);
  const std::string own = ReadWholeFile(state + "Frostmere-2.log");
  const std::string said = "The log \"" + state +
                           "Frostmere.log\" is held by another run: this run writes \"" + state +
                           "Frostmere-2.log\"\n";
  EXPECT_EQ(own.find(said), 16u) << own.substr(0, 500);
  EXPECT_NE(own.find("Testing mode clocks: shot 1"), std::string::npos);
}

}  // namespace

#endif
