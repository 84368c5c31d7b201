// The crash report's message, its sending, the reporter's choices, and a real
// crash that starts the reporter.
#include <gtest/gtest.h>

#include <platform/paths.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "Engine/Shell/CrashReport.h"
#include "Engine/Shell/UserSettings.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/SystemUtils.h"
#include "TestSupport.h"
#include "TlsTestServer.h"

namespace {

TEST(CrashReportMail, Base64FollowsTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"}};
  for (const auto &c : cases) EXPECT_EQ(Base64Encode(c.first), c.second) << c.first;
}

TEST(CrashReportMail, AttachmentNamesTurnLogIntoTxt) {
  EXPECT_EQ(CrashAttachmentName("/home/u/.local/state/frostmere/Frostmere.log"), "Frostmere.txt");
  EXPECT_EQ(CrashAttachmentName("C:\\Windows\\Frostmere.log"), "Frostmere.txt");
  EXPECT_EQ(CrashAttachmentName("/x/crash.txt"), "crash.txt");
  EXPECT_EQ(CrashAttachmentName("/x/minidump.dmp"), "minidump.dmp");
  EXPECT_EQ(CrashAttachmentName("/x/archive.log.gz"), "archive.log.gz");
}

// Two files make a multipart message with a delimiter per part and the
// closing delimiter; one file's part follows the headers directly; a file
// that cannot be read is left out.
TEST(CrashReportMail, MessageLayoutForNoneOneAndTwoAttachments) {
  std::string dir = MakeTestDir("mail");
  WriteWholeFile(dir + "a.log", std::string(100, 'x'));
  WriteWholeFile(dir + "crash.txt", "signal 11\n");
  const std::string boundary = "cd42448edf10bca4640bc7d6365e1961";

  CrashReportMail none;
  none.SetTo("r@example.org");
  none.SetFrom("s@example.org", "Sender");
  none.SetSubject("Crash report data");
  EXPECT_EQ(none.Text(), "To: <r@example.org>\r\nFrom: Sender <s@example.org>\r\nSubject: Crash report data\r\n");

  CrashReportMail one;
  one.SetSubject("Crash report data");
  EXPECT_TRUE(one.AddAttachment(dir + "crash.txt", ""));
  EXPECT_FALSE(one.AddAttachment(dir + "missing.dmp", "missing.dmp"));
  EXPECT_EQ(one.Text(),
            "Subject: Crash report data\r\n"
            "Content-Type: application/x-msdownload; name=\"crash.txt\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"crash.txt\"\r\n\r\n" +
                Base64Encode("signal 11\n") + "\r\n\r\n\r\n");

  CrashReportMail two;
  two.SetSubject("Crash report data");
  two.AddAttachment(dir + "a.log", CrashAttachmentName(dir + "a.log"));
  two.AddAttachment(dir + "crash.txt", "crash.txt");
  std::vector<std::string> lines;
  while (two.HasMoreLines() || lines.empty()) lines.push_back(two.NextLine());
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[1], "Content-Type: multipart/mixed; boundary=\"==" + boundary + "==\"\r\n");
  EXPECT_EQ(lines[2], "--==" + boundary + "==\r\n");
  EXPECT_EQ(lines[3], "Content-Type: application/x-msdownload; name=\"a.txt\"\r\n");
  // 100 bytes are 136 base64 characters: one full line of 72 and the rest.
  EXPECT_EQ(lines[6], Base64Encode(std::string(100, 'x')).substr(0, 72) + "\r\n");
  EXPECT_EQ(lines[7].size(), 136u - 72u + 2u);
  int delimiters = 0;
  for (const auto &line : lines) delimiters += line == "--==" + boundary + "==\r\n";
  EXPECT_EQ(delimiters, 2);
  EXPECT_EQ(lines.back(), "--==" + boundary + "==--\r\n");
}

// An attachment is read only when it is a regular file within the limit: a
// FIFO (put in place of a file after the report listed it) is not waited on,
// a file larger than any log is not read; each is left out with a line.
TEST(CrashReportMail, AnAttachmentThatIsNoUsableFileIsLeftOut) {
  const std::string dir = MakeTestDir("attachments");
  ASSERT_EQ(mkfifo((dir + "fifo.log").c_str(), 0600), 0);
  WriteWholeFile(dir + "huge.log", "");
  ASSERT_EQ(truncate((dir + "huge.log").c_str(), 17 << 20), 0);
  const struct {
    const char *name;
    const char *line;
  } cases[] = {{"fifo.log", "is left out: not a regular file"},
               {"huge.log", "is left out: larger than 16 MB"}};
  for (const auto &c : cases) {
    CrashReportMail mail;
    const size_t mark = GlobalLog.GetKeptSize();
    bool added = true;
    EXPECT_TRUE(
        EndsWithinDespiteFifo(dir + "fifo.log", 30, [&] { added = mail.AddAttachment(dir + c.name, "x"); }))
        << c.name << " was waited on";
    EXPECT_FALSE(added) << c.name;
    EXPECT_NE(GlobalLog.GetTextSince(mark).find(c.line), std::string::npos) << GlobalLog.GetTextSince(mark);
    mail.SetSubject("s");
    EXPECT_EQ(mail.Text().find("x-msdownload"), std::string::npos) << c.name;
  }
}

class ReportSending : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTestDir("send");
    certificate = dir + "test-ca.pem";
    WriteWholeFile(dir + "Frostmere.log", "the log of the crashed run\n");
    WriteWholeFile(dir + "crash.txt", "signal 11 (SIGSEGV)\n");
    request.files = {dir + "Frostmere.log", dir + "crash.txt"};
    sentCalls = 0;
    g_ReportSentCallback = [] { ++sentCalls; };
  }
  void TearDown() override { g_ReportSentCallback = nullptr; }

  // Answers every question with `answer` and keeps what was shown.
  CrashReportAsk Answer(int answer) {
    return [this, answer](const std::string &text, UINT type) {
      shown.push_back(text);
      return (type & 0x0F) == MB_YESNO ? answer : IDOK;
    };
  }

  std::string dir, certificate;
  CrashReportRequest request;
  std::vector<std::string> shown;
  static int sentCalls;
};
int ReportSending::sentCalls = 0;

TEST_F(ReportSending, AnAgreedReportArrivesOverVerifiedHttps) {
  TlsTestServer server(certificate);
  request.url = server.Url();
  request.caFile = certificate;
  EXPECT_EQ(RunCrashReport(request, Answer(IDYES)), CrashReportOutcome::Sent);
  std::string arrived = server.Finish();
  EXPECT_EQ(arrived.rfind("POST /report HTTP/1.1\r\n", 0), 0u) << arrived.substr(0, 200);
  EXPECT_NE(arrived.find("Content-Type: message/rfc822"), std::string::npos);
  EXPECT_NE(arrived.find("filename=\"Frostmere.txt\""), std::string::npos);
  EXPECT_NE(arrived.find(Base64Encode("the log of the crashed run\n")), std::string::npos);
  EXPECT_NE(arrived.find("filename=\"crash.txt\""), std::string::npos);
  EXPECT_EQ(sentCalls, 1);
  ASSERT_EQ(shown.size(), 2u);
  // The user saw which files go, and where.
  EXPECT_NE(shown[0].find(dir + "Frostmere.log"), std::string::npos);
  EXPECT_NE(shown[0].find(server.Url()), std::string::npos);
  EXPECT_EQ(shown[1], "The report was sent. Thank you.");
}

// Nothing leaves the machine when the certificate is not trusted, when the
// address is not https, when the endpoint refuses, or when the user says no.
TEST_F(ReportSending, NothingIsSentOrRecordedWithoutTrustAgreementOrSuccess) {
  struct Case {
    const char *name;
    bool trusted;
    bool plainHttp;
    int status;
    int answer;
    CrashReportOutcome outcome;
    bool requestArrives;
    const char *shownText;
  } cases[] = {
      {"untrusted certificate", false, false, 200, IDYES, CrashReportOutcome::SendFailed, false, "certificate"},
      {"plain http address", true, true, 200, IDYES, CrashReportOutcome::SendFailed, false, "not an https://"},
      {"endpoint refuses", true, false, 500, IDYES, CrashReportOutcome::SendFailed, true, "HTTP status 500"},
      {"user declines", true, false, 200, IDNO, CrashReportOutcome::Declined, false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    shown.clear();
    sentCalls = 0;
    TlsTestServer server(certificate, c.status);
    request.url = c.plainHttp ? "http://localhost:" + std::to_string(server.Port()) + "/report" : server.Url();
    request.caFile = c.trusted ? certificate : std::string();
    EXPECT_EQ(RunCrashReport(request, Answer(c.answer)), c.outcome);
    int connections = 0;
    std::string arrived = server.Finish(&connections);
    EXPECT_EQ(!arrived.empty(), c.requestArrives);
    if (c.plainHttp || c.answer == IDNO) {
      EXPECT_EQ(connections, 0);
    }
    EXPECT_EQ(sentCalls, 0);
    if (c.shownText) {
      ASSERT_EQ(shown.size(), 2u);
      EXPECT_EQ(shown[1].rfind("The report could not be sent: ", 0), 0u) << shown[1];
      EXPECT_NE(shown[1].find(c.shownText), std::string::npos) << shown[1];
    } else {
      EXPECT_EQ(shown.size(), 1u);
    }
  }
}

TEST_F(ReportSending, WithoutAnEndpointTheUserIsToldWhereTheFilesAre) {
  EXPECT_EQ(RunCrashReport(request, Answer(IDYES)), CrashReportOutcome::NoEndpoint);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find(dir + "crash.txt"), std::string::npos);
  EXPECT_NE(shown[0].find("nothing is sent"), std::string::npos);
  request.files = {dir + "gone.log"};
  EXPECT_EQ(RunCrashReport(request, Answer(IDYES)), CrashReportOutcome::NothingToSend);
  EXPECT_EQ(sentCalls, 0);
}

// Heap corruption found inside free(): the allocator aborts with its lock
// held. The handler must neither wait for that lock (as fork() does) nor
// leave the process hanging: the crash file is written and the process ends.
TEST(CrashHandler, ACrashInsideTheAllocatorEndsTheProcess) {
  const std::string crashFile = MakeTestDir("allocator") + "crash.txt";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_CrashCallback = RelaunchAsReporter;
    // The reporter started here is a program that ends at once.
    if (!InstallCrashHandler(crashFile, "/bin/true")) _exit(40);
    // Like the program, the process has more than one thread: only then
    // does fork() take the allocator's locks.
    std::thread([] { pause(); }).detach();
    void *volatile block = std::malloc(4000);
    void *volatile neighbour = std::malloc(4000);  // keeps the block off the top chunk
    std::free(block);
    std::free(block);  // a double free, found with the arena locked
    std::free(neighbour);
    _exit(41);
  }
  int status = 0;
  ASSERT_TRUE(WaitOrKill(child, std::chrono::seconds(60), status))
      << "the crashed process did not end within 60 s: the crash handler hangs";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string crash = ReadWholeFile(crashFile);
  EXPECT_EQ(crash.rfind("signal 6 (SIGABRT)\n", 0), 0u) << crash;
  EXPECT_NE(crash.find("backtrace:\n"), std::string::npos) << crash;
}

#ifdef FROSTMERE_PROGRAM

// Every file under the per-user settings directory, by path.
std::map<std::string, std::string> SettingsFiles() {
  std::map<std::string, std::string> files;
  std::string dir = PlatformGetUserDir(PlatformDir::Config);
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[entry.path().string()] = ReadWholeFile(entry.path().string());
  return files;
}

std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof(text), "%d%m%y", &local);
  return text;
}

// A child installs the handler and writes through a null pointer. The crash
// file appears, the crashed process ends with 1, and the program started as
// reporter (headless: no dialog) says what the report holds on stderr and in
// the log, or, after a report sent today, offers nothing. The settings stay
// as they were.
TEST(CrashHandler, ACrashWritesItsFileAndStartsTheReporter) {
  const std::string key = GetSettingsKeyPath("Frostmere 3D Screensaver");
  ASSERT_EQ(S_OK, RegWriteString(HKEY_LOCAL_MACHINE, key.c_str(), "MusicVolume", "2: 40", false));
  const std::string stateDir = PlatformGetUserDir(PlatformDir::State);
  const std::string crashFile = stateDir + "crash.txt";
  const std::string logFile = stateDir + "Frostmere.log";

  for (bool sentToday : {false, true}) {
    SCOPED_TRACE(sentToday ? "a report was sent today" : "no report sent today");
    if (sentToday) {
      ASSERT_EQ(S_OK, RegWriteString(HKEY_LOCAL_MACHINE, key.c_str(), "LastErrorReportTime", Today(), false));
    }
    std::remove(crashFile.c_str());
    WriteWholeFile(logFile, "log of the run that crashes\n");
    const std::map<std::string, std::string> settingsBefore = SettingsFiles();
    const std::string errors = MakeTestDir(sentToday ? "second" : "first") + "stderr.txt";

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::freopen(errors.c_str(), "w", stderr);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      setenv("FROSTMERE_NO_MESSAGEBOX", "1", 1);
      g_CrashCallback = RelaunchAsReporter;
      if (!InstallCrashHandler(crashFile, FROSTMERE_PROGRAM)) _exit(40);
      volatile int *nowhere = nullptr;
      *nowhere = 7;
      _exit(41);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);

    std::string crash = ReadWholeFile(crashFile);
    EXPECT_EQ(crash.rfind("signal 11 (SIGSEGV)\naddress 0x0000000000000000\n", 0), 0u) << crash;
    EXPECT_NE(crash.find("backtrace:\n"), std::string::npos);

    // The reporter is a process of its own: wait for its last log line.
    const char *last = sentToday ? "nothing is offered" : "nothing is sent";
    std::string log;
    for (int i = 0; i < 600 && (log = ReadWholeFile(logFile)).find(last) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log.rfind("log of the run that crashes\n", 0), 0u) << "the crashed run's log was replaced";
    EXPECT_NE(log.find("Crash report of the previous run"), std::string::npos) << log;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string said = ReadWholeFile(errors);
    if (sentToday) {
      EXPECT_NE(log.find("A report was already sent today"), std::string::npos) << log;
      EXPECT_EQ(said.find("MessageBox"), std::string::npos) << said;
    } else {
      EXPECT_NE(said.find("This 3D screensaver has encountered a problem"), std::string::npos) << said;
      EXPECT_NE(said.find(crashFile), std::string::npos) << said;
      EXPECT_NE(said.find("No report address is set up"), std::string::npos) << said;
    }
    EXPECT_EQ(SettingsFiles(), settingsBefore);
  }
}

// Runs the program as the reporter with `variables` set, stderr to
// `errors`; its exit code, or minus the signal that ended it; one still
// running after 60 s is killed.
int RunReporter(const std::string &errors, const std::map<std::string, std::string> &variables) {
  pid_t child = fork();
  if (child == 0) {
    std::freopen(errors.c_str(), "w", stderr);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("FROSTMERE_NO_MESSAGEBOX", "1", 1);
    unsetenv(kReportLogVariable);
    for (const auto &variable : variables) setenv(variable.first.c_str(), variable.second.c_str(), 1);
    execl(FROSTMERE_PROGRAM, FROSTMERE_PROGRAM, "/SHOWEXCEPTION", static_cast<char *>(nullptr));
    _exit(127);
  }
  if (child < 0) return -1000;
  int status = 0;
  WaitOrKill(child, std::chrono::seconds(60), status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// The reporter takes the crashed run's own log, which the run names for it
// (another run may have held the usual name), and only the regular files
// among that log's: a previous log that is a FIFO is never opened (it would
// wait for a writer for ever).
TEST(CrashHandler, TheReporterTakesTheRunsOwnLogAndOnlyRegularFiles) {
  const std::string key = GetSettingsKeyPath("Frostmere 3D Screensaver");
  ASSERT_EQ(S_OK, RegWriteString(HKEY_LOCAL_MACHINE, key.c_str(), "LastErrorReportTime", "", false));
  const std::string stateDir = PlatformGetUserDir(PlatformDir::State);
  const struct {
    const char *what;
    const char *runLog;  // the crashed run's log, named by it or not
  } cases[] = {{"the usual log", nullptr}, {"a log of its own", "Frostmere-2.log"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (const char *name : {"Frostmere.log", "Frostmere.log.1", "Frostmere-2.log", "Frostmere-2.log.1"})
      std::remove((stateDir + name).c_str());
    const std::string runLog = stateDir + (c.runLog ? c.runLog : "Frostmere.log");
    WriteWholeFile(stateDir + "Frostmere.log", "the usual log\n");
    WriteWholeFile(runLog, "log of the run that crashed\n");
    ASSERT_EQ(mkfifo((runLog + ".1").c_str(), 0600), 0);
    WriteWholeFile(stateDir + "crash.txt", "signal 11 (SIGSEGV)\n");
    const std::string errors = MakeTestDir("reporter") + "stderr.txt";
    std::map<std::string, std::string> variables;
    if (c.runLog) variables[kReportLogVariable] = runLog;

    EXPECT_EQ(RunReporter(errors, variables), 1) << "a negative code is the signal that ended it";
    const std::string said = ReadWholeFile(errors);
    EXPECT_NE(said.find(" " + runLog + " "), std::string::npos) << said;
    EXPECT_EQ(said.find(runLog + ".1"), std::string::npos) << said;
    const std::string log = ReadWholeFile(runLog);
    EXPECT_EQ(log.rfind("log of the run that crashed\n", 0), 0u) << log;
    EXPECT_NE(log.find("Crash report of the previous run"), std::string::npos) << log;
    if (c.runLog) {
      EXPECT_EQ(ReadWholeFile(stateDir + "Frostmere.log"), "the usual log\n");
    }
    std::remove((runLog + ".1").c_str());
  }
}

#endif

}  // namespace
