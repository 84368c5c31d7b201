#include "Engine/Utils/Log.h"

#include <gtest/gtest.h>
#include <platform/files.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <list>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

const std::regex kStamp(R"(\d\d:\d\d:\d\d:\d\d\d\d - )");
const char kWarning[] = "WARNING! Maximum lines count was reached. Logging was suspended.\n";

// The text with every stamp replaced by "[T]".
std::string Unstamped(const std::string &text) { return std::regex_replace(text, kStamp, "[T]"); }

std::set<std::string> Stamps(const std::string &text) {
  std::set<std::string> stamps;
  for (std::sregex_iterator it(text.begin(), text.end(), kStamp), end; it != end; ++it)
    stamps.insert(it->str());
  return stamps;
}

struct StampCase {
  bool atLineStart;
  const char *message;
  const char *expected;
  bool atLineStartAfter;
};

class LogStamping : public testing::TestWithParam<StampCase> {};

TEST_P(LogStamping, StampsEveryLineAndTracksTheOpenLine) {
  const StampCase &c = GetParam();
  CLogFile log;
  log.m_bAtLineStart = c.atLineStart;
  EXPECT_TRUE(LogPrintf(log, "%s", c.message));
  EXPECT_EQ(Unstamped(log.GetText()), c.expected);
  EXPECT_EQ(log.m_bAtLineStart, c.atLineStartAfter);
  EXPECT_LE(Stamps(log.GetText()).size(), 1u) << "one message, one time";
}

INSTANTIATE_TEST_SUITE_P(Messages, LogStamping,
                         testing::Values(StampCase{true, "abc", "[T]abc", false},
                                         StampCase{false, "def\n", "def\n", true},
                                         StampCase{true, "a\nb\n", "[T]a\n[T]b\n", true},
                                         StampCase{true, "\n\n", "[T]\n[T]\n", true},
                                         StampCase{true, "", "[T]", false}, StampCase{false, "", "", false},
                                         StampCase{false, "x\ny", "x\n[T]y", false}));

TEST(Log, OpenLineIsContinuedByTheNextMessage) {
  CLogFile log;
  LogPrintf(log, "abc");
  LogPrintf(log, "%s\n", "def");
  LogPrintf(log, "n=%d\n", 7);
  EXPECT_EQ(Unstamped(log.GetText()), "[T]abcdef\n[T]n=7\n");
}

TEST(Log, StampShowsTheLocalTime) {
  CLogFile log;
  LogPrintf(log, "x\n");
  std::string text = log.GetText();
  ASSERT_TRUE(std::regex_search(text, kStamp));
  unsigned hour = std::stoul(text.substr(0, 2)), minute = std::stoul(text.substr(3, 2));
  unsigned second = std::stoul(text.substr(6, 2)), millisecond = std::stoul(text.substr(9, 4));
  EXPECT_LT(hour, 24u);
  EXPECT_LT(minute, 60u);
  EXPECT_LT(second, 60u);
  EXPECT_LT(millisecond, 1000u);
}

TEST(Log, WriteAddsNoStampAndLeavesTheLineFlag) {
  CLogFile log;
  LogPrintf(log, "open");
  EXPECT_TRUE(log.Write("Error: InitDeviceObjects FAILED!\n"));
  EXPECT_FALSE(log.m_bAtLineStart);
  EXPECT_EQ(Unstamped(log.GetText()), "[T]openError: InitDeviceObjects FAILED!\n");
}

TEST(Log, ManyShortLinesAreStampedWholeBeyondTheFormatBuffer) {
  // 7000 lines of two characters: 14000 before stamping, 126000 after.
  std::string message;
  for (int i = 0; i < 7000; ++i) message += "a\n";
  CLogFile log;
  LogPrintf(log, "%s", message.c_str());
  std::string text = log.GetText();
  EXPECT_EQ(text.size(), 7000u * 18u);
  std::string expected;
  for (int i = 0; i < 7000; ++i) expected += "[T]a\n";
  EXPECT_EQ(Unstamped(text), expected);
  EXPECT_EQ(Stamps(text).size(), 1u);
}

// A cut message keeps its line break, so the next message starts a line of
// its own; one without a line break stays open.
TEST(Log, OverlongMessageIsCutBeforeStampingAndKeepsItsLineBreak) {
  std::string message(20000, 'x');
  CLogFile log;
  log.m_bAtLineStart = false;
  LogPrintf(log, "%s\n", message.c_str());
  EXPECT_EQ(log.GetText(), std::string(14996, 'x') + "\n");
  EXPECT_TRUE(log.m_bAtLineStart);
  LogPrintf(log, "next\n");
  EXPECT_EQ(Unstamped(log.GetText().substr(14997)), "[T]next\n");

  CLogFile open;
  open.m_bAtLineStart = false;
  LogPrintf(open, "%s", message.c_str());
  EXPECT_EQ(open.GetText(), std::string(14997, 'x'));
  EXPECT_FALSE(open.m_bAtLineStart);
}

TEST(Log, LineBudgetSuspendsIntoTheRingAndResumes) {
  CLogFile log;
  log.SetMaxLines(2);
  log.Write("m1\n");
  log.Write("m2\n");
  EXPECT_EQ(log.GetText(), std::string("m1\nm2\n") + kWarning);
  for (int i = 3; i <= 14; ++i) log.Write(("m" + std::to_string(i) + "\n").c_str());
  EXPECT_EQ(log.GetText(), std::string("m1\nm2\n") + kWarning) << "suspended: nothing reaches the text";

  log.SetMaxLines(-1);
  std::string expected = std::string("m1\nm2\n") + kWarning;
  for (int i = 5; i <= 14; ++i) expected += "m" + std::to_string(i) + "\n";  // only the last ten
  EXPECT_EQ(log.GetText(), expected);

  log.SetMaxLines(-1);  // the ring was emptied: nothing is written twice
  log.Write("after\n");
  EXPECT_EQ(log.GetText(), expected + "after\n");
}

TEST(Log, BudgetOfZeroSuspendsSilentlyAndAPositiveOneKeepsTheRing) {
  CLogFile log;
  log.SetMaxLines(0);
  log.Write("held\n");
  EXPECT_EQ(log.GetText(), "");
  log.SetMaxLines(5);
  log.Write("next\n");
  EXPECT_EQ(log.GetText(), "next\n");
  log.SetMaxLines(-1);
  EXPECT_EQ(log.GetText(), "next\nheld\n");
}

TEST(Log, BudgetCountsMessagesNotLines) {
  CLogFile log;
  log.SetMaxLines(1);
  LogPrintf(log, "one\ntwo\nthree\n");
  EXPECT_EQ(Unstamped(log.GetText()), std::string("[T]one\n[T]two\n[T]three\n") + kWarning);
}

TEST(Log, FileReceivesMessagesWhileOpen) {
  std::string dir = MakeTestDir("LogFile");
  CLogFile log;
  LogPrintf(log, "before open\n");
  EXPECT_EQ(log.GetFileName(), "");

  ASSERT_TRUE(log.Open((dir + "app.log").c_str()));
  EXPECT_EQ(log.GetFileName(), dir + "app.log");
  LogPrintf(log, "in file\n");
  log.Write("raw\n");
  EXPECT_EQ(Unstamped(ReadWholeFile(dir + "app.log")), "[T]in file\nraw\n") << "flushed at once";

  EXPECT_TRUE(log.Close());
  LogPrintf(log, "after close\n");
  EXPECT_EQ(Unstamped(ReadWholeFile(dir + "app.log")), "[T]in file\nraw\n");
  EXPECT_EQ(Unstamped(log.GetText()), "[T]before open\n[T]after close\n") << "what the file holds is not kept";
  EXPECT_EQ(log.GetFileName(), dir + "app.log") << "the name stays after closing";
  EXPECT_TRUE(log.Close()) << "closing twice is harmless";
}

// A log that grows past its limit becomes the one previous file and a new
// file goes on; whole messages only, and never more than two files.
TEST(Log, FileRotatesToOnePreviousFileAtItsLimit) {
  std::string dir = MakeTestDir("LogRotate");
  CLogFile log;
  ASSERT_TRUE(log.Open((dir + "app.log").c_str()));
  const std::string line = std::string(1023, 'r') + "\n";
  const size_t perFile = CLogFile::kMaxFileBytes / line.size();
  for (size_t i = 0; i < 2 * perFile + 10; ++i) log.Write(line.c_str());
  log.Write("last\n");
  const std::string current = ReadWholeFile(dir + "app.log");
  const std::string previous = ReadWholeFile(dir + "app.log.1");
  EXPECT_EQ(current.size(), 10 * line.size() + 5);
  EXPECT_EQ(current.substr(current.size() - 5), "last\n");
  EXPECT_EQ(previous.size(), perFile * line.size());
  EXPECT_LE(previous.size(), CLogFile::kMaxFileBytes);
  EXPECT_FALSE(std::filesystem::exists(dir + "app.log.2"));
  EXPECT_EQ(log.GetText(), "") << "nothing written to the file is kept in memory";
  EXPECT_FALSE(log.HasWriteFailed());
}

// A previous name that cannot take the full file (a folder, a FIFO, a link
// has it) leaves the file where it is: it grows on with every line, says so
// once, and what has the name is left alone.
TEST(Log, ARotationThatCannotMoveTheFileKeepsEveryLineAndSaysSo) {
  for (const char *what : {"folder", "FIFO"}) {
    SCOPED_TRACE(what);
    const std::string dir = MakeTestDir(std::string("LogNoRotate-") + what);
    if (std::string(what) == "folder") {
      ASSERT_EQ(mkdir((dir + "app.log.1").c_str(), 0700), 0);
      WriteWholeFile(dir + "app.log.1/kept.txt", "kept");
    } else {
      ASSERT_EQ(mkfifo((dir + "app.log.1").c_str(), 0600), 0);
    }
    CLogFile log;
    ASSERT_TRUE(log.Open((dir + "app.log").c_str()));
    const std::string line = std::string(1023, 'r') + "\n";
    const size_t lines = 2 * (CLogFile::kMaxFileBytes / line.size()) + 10;
    for (size_t i = 0; i < lines; ++i) log.Write(line.c_str());
    log.Write("last\n");
    const std::string text = Unstamped(ReadWholeFile(dir + "app.log"));
    const std::string warning = "[T]Warning: the log is not rotated: \"" + dir +
                                "app.log.1\" cannot take it (not a regular file); it grows on\n";
    EXPECT_EQ(text.size(), lines * line.size() + 5 + warning.size());
    EXPECT_EQ(text.find(warning), (CLogFile::kMaxFileBytes / line.size()) * line.size())
        << "said once, where it happened";
    EXPECT_EQ(text.substr(text.size() - 5), "last\n");
    struct stat st;
    ASSERT_EQ(lstat((dir + "app.log.1").c_str(), &st), 0);
    EXPECT_TRUE(std::string(what) == "folder" ? S_ISDIR(st.st_mode) : S_ISFIFO(st.st_mode));
  }
}

namespace {

// Another run of the program, holding its log `path` open in a process of
// its own: it writes "<name> first\n", then on each byte from `go` one more
// line, and ends on end of input.
class OtherRun {
 public:
  OtherRun(const std::string &path, const char *name) {
    int toChild[2], fromChild[2];
    EXPECT_EQ(pipe(toChild), 0);
    EXPECT_EQ(pipe(fromChild), 0);
    m_pid = fork();
    if (m_pid == 0) {
      close(toChild[1]);
      close(fromChild[0]);
      CLogFile log;
      const bool opened = log.Open(path.c_str());
      log.Write((std::string(name) + " first\n").c_str());
      char ready = opened ? 'y' : 'n';
      if (write(fromChild[1], &ready, 1) != 1) _exit(2);
      int n = 2;
      char byte;
      while (read(toChild[0], &byte, 1) == 1) {
        log.Write((std::string(name) + " line " + std::to_string(n++) + "\n").c_str());
        if (write(fromChild[1], &byte, 1) != 1) _exit(2);
      }
      _exit(0);
    }
    close(toChild[0]);
    close(fromChild[1]);
    m_iTo = toChild[1];
    m_iFrom = fromChild[0];
    char ready = 0;
    m_bOpened = read(m_iFrom, &ready, 1) == 1 && ready == 'y';
  }
  ~OtherRun() { End(); }
  bool Opened() const { return m_bOpened; }
  // One more line, written before this returns.
  void WriteLine() {
    char byte = 'x';
    EXPECT_EQ(write(m_iTo, &byte, 1), 1);
    EXPECT_EQ(read(m_iFrom, &byte, 1), 1);
  }
  void End() {
    if (m_pid <= 0) return;
    close(m_iTo);
    close(m_iFrom);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = 0;
  }

 private:
  pid_t m_pid = 0;
  int m_iTo = -1, m_iFrom = -1;
  bool m_bOpened = false;
};

}  // namespace

// A log another run holds is neither emptied nor written by a second run:
// that run writes a numbered name of its own and says so in its first line,
// and each file holds one run's lines, whole and in order. Once the holder
// has ended, a run takes the name again and empties it, as a single run does.
TEST(Log, ASecondRunNeverEmptiesNorWritesTheLogAnotherRunHolds) {
  const std::string dir = MakeTestDir("LogTwoRuns");
  const std::string first = dir + "app.log", second = dir + "app-2.log", third = dir + "app-3.log";
  OtherRun other(first, "wallpaper");
  ASSERT_TRUE(other.Opened());

  std::list<CLogFile> runs;  // each holds its file until the test ends
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "appending" : "new");
    const std::string own = append ? third : second;
    CLogFile &log = runs.emplace_back();
    ASSERT_TRUE(log.Open(first.c_str(), append));
    EXPECT_EQ(log.GetFileName(), own);
    LogPrintf(log, "hack %s\n", append ? "appended" : "started");
    other.WriteLine();
    log.Write("hack goes on\n");
    const std::string text = ReadWholeFile(own);
    EXPECT_EQ(Unstamped(text), "[T]The log \"" + first + "\" is held by another run: this run writes \"" +
                                   own + "\"\n[T]hack " + (append ? "appended" : "started") +
                                   "\nhack goes on\n");
    if (!append) {
      // The hack's own file rotates without touching the other run's.
      const std::string line = std::string(1023, 'h') + "\n";
      for (size_t i = 0; i <= CLogFile::kMaxFileBytes / line.size(); ++i) log.Write(line.c_str());
      EXPECT_EQ(ReadWholeFile(own + ".1").substr(0, text.size()), text);
      EXPECT_FALSE(std::filesystem::exists(first + ".1"));
    }
  }
  other.WriteLine();
  EXPECT_EQ(ReadWholeFile(first), "wallpaper first\nwallpaper line 2\nwallpaper line 3\nwallpaper line 4\n");

  other.End();
  runs.clear();
  CLogFile after;
  ASSERT_TRUE(after.Open(first.c_str()));
  EXPECT_EQ(after.GetFileName(), first);
  EXPECT_EQ(ReadWholeFile(first), "") << "a single run empties its log";
}

// A run that takes over from one that is ending (the wallpaper told to stop)
// waits for it to let its log go, and then has the usual name.
TEST(Log, ARunWaitsForAnEndingHolderWhenAsked) {
  const std::string dir = MakeTestDir("LogTakeOver");
  const std::string path = dir + "app.log";
  auto other = std::make_unique<OtherRun>(path, "older");
  ASSERT_TRUE(other->Opened());
  std::thread ending([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other->End();
  });
  CLogFile log;
  const bool opened = log.Open(path.c_str(), false, 30000);
  ending.join();
  ASSERT_TRUE(opened);
  EXPECT_EQ(log.GetFileName(), path);
  EXPECT_FALSE(std::filesystem::exists(dir + "app-2.log"));
}

// Without a file only the newest text stays in memory; a mark taken before
// the cut still gives what follows it. Run in a child: the megabytes it
// allocates would change how this process's heap serves later tests.
TEST(Log, TextInMemoryIsCutToItsNewestPart) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CLogFile log;
    log.Write("first\n");
    const size_t mark = log.GetKeptSize();
    const std::string block(1 << 20, 'm');
    for (size_t i = 0; i <= CLogFile::kMaxKeptBytes / block.size(); ++i) log.Write(block.c_str());
    log.Write("newest\n");
    const std::string text = log.GetText();
    int failed = 0;
    if (text.size() > CLogFile::kMaxKeptBytes) failed |= 1;
    if (text.find("first") != std::string::npos) failed |= 2;
    if (text.size() < 7 || text.substr(text.size() - 7) != "newest\n") failed |= 4;
    if (log.GetTextSince(mark) != text) failed |= 8;
    const size_t end = log.GetKeptSize();
    log.Write("after\n");
    if (log.GetTextSince(end) != "after\n") failed |= 16;
    _exit(failed);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int failed = WEXITSTATUS(status);
  EXPECT_FALSE(failed & 1) << "the kept text grew past its limit";
  EXPECT_FALSE(failed & 2) << "the oldest text was not cut";
  EXPECT_FALSE(failed & 4) << "the newest text is not at the end";
  EXPECT_FALSE(failed & 8) << "a mark from before the cut does not give the whole kept text";
  EXPECT_FALSE(failed & 16) << "a mark after the cut does not give what followed it";
}

// A full disk: the lines are lost, and the log says so when asked. The disk
// is full for a child whose files may not grow.
TEST(Log, AFailedWriteIsRemembered) {
  const std::string path = MakeTestDir("LogFull") + "app.log";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    CLogFile log;
    int failed = 0;
    if (!log.Open(path.c_str())) _exit(1);
    if (log.HasWriteFailed()) failed |= 2;
    LogPrintf(log, "lost line\n");
    if (!log.HasWriteFailed()) failed |= 4;
    log.Close();
    LogPrintf(log, "kept\n");
    if (!log.HasWriteFailed()) failed |= 8;
    _exit(failed);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int failed = WEXITSTATUS(status);
  ASSERT_FALSE(failed & 1) << "the file could not be opened";
  EXPECT_FALSE(failed & 2) << "a failure before any write";
  EXPECT_FALSE(failed & 4) << "the lost line was not noticed";
  EXPECT_FALSE(failed & 8) << "closing the file forgot the failure";
}

// Only a regular file takes the log: a FIFO by its name would swallow the
// lines unread, and block the program once its buffer is full. The name is
// left as it is and the text stays in memory.
TEST(Log, OnlyARegularFileIsOpened) {
  const std::string dir = MakeTestDir("LogNotAFile");
  ASSERT_EQ(mkfifo((dir + "fifo.log").c_str(), 0600), 0);
  std::filesystem::create_directory(dir + "dir.log");
  for (const char *name : {"fifo.log", "dir.log"}) {
    for (bool append : {false, true}) {
      CLogFile log;
      EXPECT_FALSE(log.Open((dir + name).c_str(), append)) << name << (append ? " appended" : "");
      EXPECT_EQ(PlatformOpenErrorText(errno), "not a regular file") << name;
      EXPECT_EQ(log.GetFileName(), "") << name;
      LogPrintf(log, "kept\n");
      EXPECT_EQ(Unstamped(log.GetText()), "[T]kept\n") << name;
    }
  }
  struct stat st;
  ASSERT_EQ(lstat((dir + "fifo.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  CLogFile log;
  EXPECT_TRUE(log.Open((dir + "file.log").c_str(), true)) << "a new file is made";
}

TEST(Log, OpenEmptiesAnExistingFile) {
  std::string dir = MakeTestDir("LogReopen");
  WriteWholeFile(dir + "old.log", "stale text\n");
  CLogFile log;
  ASSERT_TRUE(log.Open((dir + "old.log").c_str()));
  EXPECT_EQ(ReadWholeFile(dir + "old.log"), "");
}

TEST(Log, RelativeAndBackslashPathsGiveTheFullName) {
  std::string dir = MakeTestDir("LogRelative");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  MakeTestDir("LogRelative/logs");
  CLogFile log;
  bool opened = log.Open("LOGS\\Frostmere.log");
  std::string name = log.GetFileName();
  log.Write("x\n");
  log.Close();
  ASSERT_EQ(chdir(previous), 0);

  ASSERT_TRUE(opened);
  EXPECT_EQ(name, dir + "logs/Frostmere.log");
  EXPECT_EQ(ReadWholeFile(dir + "logs/Frostmere.log"), "x\n");
}

TEST(Log, FileThatCannotBeCreatedKeepsTheTextInMemory) {
  std::string dir = MakeTestDir("LogMissingDir");
  CLogFile log;
  EXPECT_FALSE(log.Open((dir + "no/such/dir/app.log").c_str()));
  EXPECT_EQ(log.GetFileName(), "");
  LogPrintf(log, "kept\n");
  EXPECT_EQ(Unstamped(log.GetText()), "[T]kept\n");
}

TEST(Log, WritersOnTwoThreadsKeepEveryLineWhole) {
  CLogFile log;
  auto writer = [&log](char tag) {
    for (int i = 0; i < 2000; ++i) LogPrintf(log, "%c%04d\n", tag, i);
  };
  std::thread worker(writer, 'w');
  writer('m');
  worker.join();

  std::string text = Unstamped(log.GetText());
  size_t lines = 0, start = 0;
  std::set<std::string> seen;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    std::string line = text.substr(start, end - start);
    ASSERT_EQ(line.size(), 8u) << line;
    EXPECT_EQ(line.substr(0, 3), "[T]");
    seen.insert(line.substr(3));
  }
  EXPECT_EQ(lines, 4000u);
  EXPECT_EQ(seen.size(), 4000u);
}

TEST(Log, FormatTempStringRotatesTenBuffers) {
  std::vector<char *> buffers;
  for (int i = 0; i < 10; ++i) buffers.push_back(FormatTempString("v%d", i));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(std::string(buffers[i]), "v" + std::to_string(i));
  EXPECT_EQ(FormatTempString("again"), buffers[0]);
}

TEST(Log, GlobalLogKeepsTextWithoutAFile) {
  LogPrintf(GlobalLog, "global %s\n", "line");
  EXPECT_NE(GlobalLog.GetText().find("global line\n"), std::string::npos);
  EXPECT_EQ(GlobalLog.GetFileName(), "");
}

}  // namespace
