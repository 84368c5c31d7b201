// The crash signal handler. Everything it needs is prepared when it is
// installed; in the handler only async-signal-safe calls are made.
#include <execinfo.h>
#include <platform/files.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Engine/Shell/CrashReport.h"

extern char **environ;

CrashCallback g_CrashCallback = nullptr;
ReportSentCallback g_ReportSentCallback = nullptr;
const char *const kCrashFileName = "crash.txt";
const char *const kReportLogVariable = "FROSTMERE_REPORT_LOG";

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kPathCapacity = 4096;
// The longest the handler may take before the process is ended regardless.
constexpr unsigned kHandlerSeconds = 10;

char g_CrashFile[kPathCapacity];
char g_Program[kPathCapacity];
char g_ReporterSwitch[] = "/SHOWEXCEPTION";
bool g_Installed = false;
struct sigaction g_Previous[sizeof(kSignals) / sizeof(kSignals[0])];
void *g_AltStack = nullptr;

const char *SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

void WriteText(int fd, const char *text) {
  size_t length = std::strlen(text);
  while (length > 0) {
    ssize_t written = write(fd, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

void WriteDecimal(int fd, long value) {
  char digits[24];
  char *end = digits + sizeof(digits) - 1;
  *end = '\0';
  char *p = end;
  bool negative = value < 0;
  unsigned long magnitude = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (negative) *--p = '-';
  WriteText(fd, p);
}

void WriteHex(int fd, uintptr_t value) {
  char digits[2 + 2 * sizeof(uintptr_t) + 1];
  digits[0] = '0';
  digits[1] = 'x';
  for (size_t i = 0; i < 2 * sizeof(uintptr_t); ++i) {
    unsigned nibble = static_cast<unsigned>(value >> (4 * (2 * sizeof(uintptr_t) - 1 - i))) & 0xF;
    digits[2 + i] = "0123456789abcdef"[nibble];
  }
  digits[sizeof(digits) - 1] = '\0';
  WriteText(fd, digits);
}

bool CopyPath(char *target, const std::string &source) {
  if (source.size() >= kPathCapacity) return false;
  std::memcpy(target, source.c_str(), source.size() + 1);
  return true;
}

}  // namespace

void WriteMiniDump(int signal, siginfo_t *info, void *) {
  // Whatever hangs below (a lock held by the code that crashed), the
  // process ends: the alarm's default action terminates it.
  struct sigaction alarmDefault = {};
  alarmDefault.sa_handler = SIG_DFL;
  sigemptyset(&alarmDefault.sa_mask);
  sigaction(SIGALRM, &alarmDefault, nullptr);
  alarm(kHandlerSeconds);
  // A regular file only, never through a link (the calls are signal-safe).
  int fd = PlatformOpenRegularFile(g_CrashFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    WriteText(fd, "signal ");
    WriteDecimal(fd, signal);
    WriteText(fd, " (");
    WriteText(fd, SignalName(signal));
    WriteText(fd, ")\naddress ");
    WriteHex(fd, reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
    WriteText(fd, "\nprocess ");
    WriteDecimal(fd, static_cast<long>(getpid()));
    WriteText(fd, "\nbacktrace:\n");
    void *frames[64];
    int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
  }
  if (g_CrashCallback) g_CrashCallback();
  _exit(1);
}

void RelaunchAsReporter() {
  if (g_Program[0]) {
    // Not fork(): it takes the allocator's locks, which the crashed code may
    // hold. The child of vfork() only replaces itself.
    pid_t child = vfork();
    if (child == 0) {
      char *argv[] = {g_Program, g_ReporterSwitch, nullptr};
      execve(g_Program, argv, environ);
      _exit(127);
    }
    if (child < 0) {
      WriteText(STDERR_FILENO, "The crash reporter could not be started; the crash file is ");
      WriteText(STDERR_FILENO, g_CrashFile);
      WriteText(STDERR_FILENO, "\n");
    }
  }
  _exit(1);
}

bool InstallCrashHandler(const std::string &crashFile, const std::string &program,
                         const std::string &logFile) {
  if (!CopyPath(g_CrashFile, crashFile) || !CopyPath(g_Program, program)) return false;
  // The reporter inherits the environment.
  if (logFile.empty())
    unsetenv(kReportLogVariable);
  else
    setenv(kReportLogVariable, logFile.c_str(), 1);
  // backtrace() loads its unwinder on first use, which is not safe in a
  // signal handler: do it now.
  void *frame[1];
  backtrace(frame, 1);

  if (!g_AltStack) {
    size_t size = SIGSTKSZ > 65536 ? SIGSTKSZ : 65536;
    g_AltStack = ::operator new(size);
    stack_t stack = {};
    stack.ss_sp = g_AltStack;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) return false;
  }
  struct sigaction action = {};
  action.sa_sigaction = WriteMiniDump;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i)
    if (sigaction(kSignals[i], &action, g_Installed ? nullptr : &g_Previous[i]) != 0) return false;
  g_Installed = true;
  return true;
}

void UninstallCrashHandler() {
  if (!g_Installed) return;
  for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) sigaction(kSignals[i], &g_Previous[i], nullptr);
  g_Installed = false;
}
