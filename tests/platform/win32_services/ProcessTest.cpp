/*
 * Starts real child processes through CreateProcessA and ShellExecuteA and checks what they
 * received. Most tests run the peer program in its write-args mode, which writes each argument in
 * brackets and then a "cwd" line into a file. RunPeer returns that file's text after checking for
 * exit code 0. Other tests check exit codes, failed starts, the SIGPIPE disposition a child
 * inherits, and the test process's own id and command line.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace {

// Runs the peer through CreateProcessA with `arguments` after the program,
// waits for it, and returns what it wrote (or "<failed n>").
std::string RunPeer(const std::string &arguments, const char *directory = nullptr) {
  // The output path goes right after write-args and the caller's arguments follow unchanged, so
  // the file shows exactly how the child split them.
  std::string out = MakeTestDir("process") + "args.txt";
  std::string command = std::string("\"") + PEER_PROGRAM + "\" write-args " + out + " " + arguments;
  STARTUPINFOA startup = {};
  startup.cb = 68;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = 1;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, directory, &startup,
                      &info))
    return "<failed " + std::to_string(GetLastError()) + ">";
  EXPECT_EQ(WaitForSingleObject(info.hThread, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0);
  DWORD code = 1234;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(CloseHandle(info.hThread));
  EXPECT_TRUE(CloseHandle(info.hProcess));
  return ReadWholeFile(out);
}

std::string WithCwd(const std::string &lines, const std::string &cwd) { return lines + "cwd " + cwd + "\n"; }

}  // namespace

// Arguments are split by the Windows rules and handed over as they are: no
// shell sees them.
TEST(Processes, CommandLineSplitting) {
  std::string cwd = std::filesystem::current_path().string();
  // Backslashes stay literal except before a quote, where 2n of them give n and the quote still
  // delimits, so the case with two trailing backslashes ends in one; inside quotes, a doubled
  // quote gives one literal quote, as in the a"b case.
  struct Case {
    std::string arguments;
    std::string expected;
  } cases[] = {
      {"a b\tc", "[a]\n[b]\n[c]\n"},
      {"\"two words\" x", "[two words]\n[x]\n"},
      {"back\\slash \"C:\\Program Files\\\\\"", "[back\\slash]\n[C:\\Program Files\\]\n"},
      {"say\\\"hi\\\" \"in \\\"quotes\\\"\"", "[say\"hi\"]\n[in \"quotes\"]\n"},
      {"\"\" end", "[]\n[end]\n"},
      {"\"a\"\"b\"", "[a\"b]\n"},
      {"; touch /tmp/frostmere-never $(id) `id` | cat",
       "[;]\n[touch]\n[/tmp/frostmere-never]\n[$(id)]\n[`id`]\n[|]\n[cat]\n"},
  };
  // The last case passes shell syntax, which must arrive as plain words; the marker file must not
  // exist afterward, showing no shell ran the line.
  for (const Case &c : cases) EXPECT_EQ(RunPeer(c.arguments), WithCwd(c.expected, cwd)) << c.arguments;
  EXPECT_FALSE(std::filesystem::exists("/tmp/frostmere-never"));
}

TEST(Processes, StartsInTheGivenDirectory) {
  std::string dir = MakeTestDir("cwd here");
  // The directory is resolved with canonical to match the absolute path the child reports as its
  // working directory.
  EXPECT_EQ(RunPeer("x", dir.c_str()), WithCwd("[x]\n", std::filesystem::canonical(dir).string()));
}

TEST(Processes, ExitCodeAndFailures) {
  std::string command = std::string("\"") + PEER_PROGRAM + "\" exit-code 7";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(
      CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);

  std::string notExecutable = MakeTestDir("noexec") + "file.scr";
  WriteWholeFile(notExecutable, "#!/bin/sh\n");
  struct Case {
    std::string command;
    DWORD error;
  } cases[] = {
      {"\"C:\\Windows\\System32\\Frostmere 3D Screensaver.scr\" /c", ERROR_FILE_NOT_FOUND},
      {"", ERROR_FILE_NOT_FOUND},
      {"\"" + notExecutable + "\"", ERROR_ACCESS_DENIED},
  };
  // A failed start must return FALSE and set the listed error; an empty command line counts as a
  // missing file.
  for (Case &c : cases) {
    SetLastError(0);
    EXPECT_FALSE(CreateProcessA(nullptr, c.command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &info))
        << c.command;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.command;
  }
}

// The program ignores SIGPIPE for itself; a program it starts gets the
// signal's default meaning, as a shell would give it.
TEST(Processes, AStartedProgramDoesNotInheritAnIgnoredSigpipe) {
  const std::string out = MakeTestDir("sigpipe") + "status.txt";
  std::string command = "/bin/sh -c \"grep SigIgn /proc/self/status > '" + out + "'\"";
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  // SIGPIPE is ignored only across the CreateProcessA call and restored right after, so only the
  // child's start sees it ignored.
  sigaction(SIGPIPE, &ignore, &previous);
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  const bool started =
      CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(started) << GetLastError();
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  const std::string status = ReadWholeFile(out);
  ASSERT_EQ(status.rfind("SigIgn:", 0), 0u) << status;
  // SigIgn holds the ignored-signal mask in hex after its 7-character label; signal s is bit s -
  // 1, bit 12 for SIGPIPE 13 on Linux, and that bit must be clear.
  const unsigned long long ignored = std::strtoull(status.c_str() + 7, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << status;
}

TEST(Processes, ShellExecuteStartsProgramsAndOpensNothingHeadless) {
  std::string out = MakeTestDir("shell") + "args.txt";
  std::string parameters = "write-args " + out + " \"one arg\" two";
  HINSTANCE r = ShellExecuteA(nullptr, "open", PEER_PROGRAM, parameters.c_str(), nullptr, 1);
  EXPECT_GT(reinterpret_cast<INT_PTR>(r), 32);
  // The child runs on its own, so the file is polled up to 6000 times at 10 ms, 60 s in all, until
  // its closing cwd line appears.
  for (int i = 0; i < 6000 && ReadWholeFile(out).find("cwd") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The first 20 characters, "[one arg]\n[two]\ncwd ", show the quoted parameter stayed one
  // argument.
  EXPECT_EQ(ReadWholeFile(out).substr(0, 20), "[one arg]\n[two]\ncwd ");

  EXPECT_EQ(reinterpret_cast<INT_PTR>(
                ShellExecuteA(nullptr, "open", "C:\\Windows\\Frostmere.html", nullptr, nullptr, 1)),
            SE_ERR_FNF);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, "", nullptr, nullptr, 1)), SE_ERR_FNF);

  // A document needs the desktop's opener, which a headless run does not have.
  std::string document = MakeTestDir("doc") + "page.html";
  WriteWholeFile(document, "<html></html>");
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  // Without DISPLAY and WAYLAND_DISPLAY, documents and links must fail with SE_ERR_NOASSOC; each
  // variable is put back only if it had a non-empty value.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", document.c_str(), nullptr, nullptr, 1)),
            SE_ERR_NOASSOC);
  EXPECT_EQ(
      reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "https://example.org/", nullptr, nullptr, 1)),
      SE_ERR_NOASSOC);
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}

TEST(Processes, Identity) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  std::string line = GetCommandLineA();
  // The line must start with a quote and hold the quoted program name of this test binary.
  EXPECT_EQ(line.rfind("\"", 0), 0u) << line;
  EXPECT_NE(line.find("test_platform_win32_services\""), std::string::npos) << line;
}
