// Child processes through posix_spawn, never through a shell.
#include <windows.h>
#include <platform/files.h>
#include <platform/handles.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The environment passed to a child when the caller gives no block of its own, so the child
// inherits this process's variables.
extern char **environ;

namespace {

// Splits a command line by the Windows rules: blanks separate arguments,
// double quotes group, 2n backslashes before a quote give n and the quote
// toggles grouping, 2n+1 give n and a literal quote, other backslashes are
// literal. The program name (first) only knows quotes.
std::vector<std::string> SplitCommandLine(const char *text, bool firstIsProgram) {
  std::vector<std::string> args;
  // A null command line reads as empty and yields no arguments.
  const char *p = text ? text : "";
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // The program name takes no backslash rules: "C:\a b\x.exe" -v gives the program C:\a b\x.exe
  // and then -v.
  if (firstIsProgram) {
    while (blank(*p)) ++p;
    if (*p) {
      std::string program;
      if (*p == '"') {
        for (++p; *p && *p != '"'; ++p) program += *p;
        if (*p == '"') ++p;
      } else {
        for (; *p && !blank(*p); ++p) program += *p;
      }
      args.push_back(program);
    }
  }
  for (;;) {
    while (blank(*p)) ++p;
    if (!*p) break;
    std::string arg;
    bool quoted = false;
    while (*p && (quoted || !blank(*p))) {
      // Backslashes are counted first because their meaning depends on what follows. In a\\\"b,
      // three backslashes precede a quote, so one backslash and a literal quote are kept, giving
      // a\"b.
      if (*p == '\\') {
        size_t count = 0;
        while (*p == '\\') {
          ++count;
          ++p;
        }
        if (*p == '"') {
          arg.append(count / 2, '\\');
          if (count % 2) {
            arg += '"';
            ++p;
          }
        } else {
          arg.append(count, '\\');
        }
      } else if (*p == '"') {
        if (quoted && p[1] == '"') {  // "" inside quotes: a literal quote
          arg += '"';
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
      } else {
        arg += *p++;
      }
    }
    // A lone "" still pushes an argument, which is empty.
    args.push_back(arg);
  }
  return args;
}

// Quotes one argument so that SplitCommandLine gives it back.
std::string QuoteArgument(const std::string &arg) {
  // An empty argument is quoted too; otherwise it would produce no argument at all when split
  // again.
  if (!arg.empty() && arg.find_first_of(" \t\n\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more is added to escape the quote. For
    // example, a\"b becomes "a\\\"b", which SplitCommandLine reads back as a\"b.
    if (c == '"')
      out.append(backslashes * 2 + 1, '\\');
    else
      out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

bool IsExecutableFile(const std::string &path) {
  struct stat st;
  // The file must be a regular file and executable for this process; a directory with execute
  // permission fails the first test.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Reaps a child nobody will wait for.
void ReapLater(pid_t pid) {
  // The detached thread blocks until the child ends, so the child does not linger as a zombie. The
  // wait is retried only when a signal interrupts it.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

struct ProcessState {
  pid_t pid = -1;
  bool reaped = false;
  int status = 0;
  // When the last handle goes away before the child was seen to end, the pid is handed to a reaper
  // thread.
  ~ProcessState() {
    if (pid > 0 && !reaped) ReapLater(pid);
  }
  // Called with the wait lock held.
  bool Ended() {
    if (!reaped && pid > 0) {
      int st = 0;
      // WNOHANG makes this a poll; 0 means the child is still running.
      pid_t r = waitpid(pid, &st, WNOHANG);
      if (r == pid) {
        reaped = true;
        status = st;
      } else if (r < 0 && errno == ECHILD) {
        // The status stays 0, so ExitCode reports 0.
        reaped = true;  // reaped elsewhere; no code known
      }
    }
    return reaped;
  }
  DWORD ExitCode() const {
    if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
    // A child killed by a signal reports 128 plus the signal number: SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
    return 0;
  }
};

class ProcessObject : public PlatformHandleObject {
 public:
  explicit ProcessObject(std::shared_ptr<ProcessState> state) : m_state(std::move(state)) {}
  bool IsWaitable() const override { return true; }
  // There is no descriptor to wait on, so the object is reported as needing polling. It becomes
  // signalled once Ended reaps the child.
  bool NeedsPolling() const override { return true; }
  bool IsSignalled(DWORD) override { return m_state->Ended(); }
  std::shared_ptr<ProcessState> m_state;
};

// A Windows environment block ("A=1\0B=2\0\0") as a list.
std::vector<std::string> EnvironmentBlock(const char *block) {
  std::vector<std::string> out;
  // Each entry runs up to its NUL, and the empty entry ends the list. A block that is only "\0"
  // gives an empty list, and the child gets an empty environment.
  for (const char *p = block; *p; p += std::strlen(p) + 1) out.emplace_back(p);
  return out;
}

// Starts `program` with `args` (args[0] included); 0 or an errno.
int Spawn(const std::string &program, const std::vector<std::string> &args, const char *directory,
          const std::vector<std::string> *environment, bool searchPath, pid_t &pid) {
  // The pointers refer into args and environment, which outlive the spawn call. The const_cast
  // only fits the char *const[] parameter.
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp;
  if (environment) {
    for (const std::string &e : *environment) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string dir;
  if (directory && *directory) {
    dir = PlatformResolvePath(directory);
    // The child changes into the directory before exec.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  }
  // A program this one started gets SIGPIPE's default meaning back, whatever
  // this one made of it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without this flag, the signal set given just above is ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // Only the search form looks through PATH. Both forms return the error code directly instead of
  // setting errno.
  int err = searchPath ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(),
                                      environment ? envp.data() : environ)
                       : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(),
                                     environment ? envp.data() : environ);
  // The attributes and file actions are released whether or not the spawn succeeded.
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

// Any errno not listed here maps to ERROR_INVALID_PARAMETER.
DWORD ErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

// A display counts as present when either the X11 or the Wayland variable is set and non-empty.
bool HasDisplay() {
  const char *x = std::getenv("DISPLAY");
  const char *w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

bool IsWebAddress(const std::string &text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    // A scheme starts with a letter; digits and '+' are allowed only after the first character.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          (i > 0 && ((c >= '0' && c <= '9') || c == '+'))))
      return false;
  }
  // "C:\..." is a drive, not a scheme.
  return colon > 1 && (text.compare(colon, 3, "://") == 0 || text.compare(0, 7, "mailto:") == 0);
}

// ShellExecute's result is an integer in an HINSTANCE; values above 32 mean success.
HINSTANCE ShellResult(INT_PTR code) { return reinterpret_cast<HINSTANCE>(code); }

}  // namespace

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                    LPSTARTUPINFOA, LPPROCESS_INFORMATION lpProcessInformation) {
  // The call needs the output structure and at least one of the application name and the command
  // line.
  if (!lpProcessInformation || (!lpApplicationName && !lpCommandLine)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> args = SplitCommandLine(lpCommandLine, true);
  // An explicit application name wins for the program, but argv still comes from the command line.
  // When only the name is given, argv becomes just that name.
  std::string program = lpApplicationName ? lpApplicationName : (args.empty() ? std::string() : args[0]);
  if (args.empty()) args.push_back(program);
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // The file is checked before spawning so the caller can tell the errors apart: an existing but
  // non-executable file gives access denied, and a missing one gives file not found.
  std::string path = PlatformResolvePath(program.c_str());
  if (!IsExecutableFile(path)) {
    SetLastError(access(path.c_str(), F_OK) == 0 ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::vector<std::string> environment;
  // An empty list is still passed as a list rather than null, so an empty block gives the child no
  // variables instead of inheriting ours.
  if (lpEnvironment) environment = EnvironmentBlock(static_cast<const char *>(lpEnvironment));
  pid_t pid = -1;
  int err = Spawn(path, args, lpCurrentDirectory, lpEnvironment ? &environment : nullptr, false, pid);
  if (err != 0) {
    SetLastError(ErrorFromErrno(err));
    return FALSE;
  }
  // Both handles share one state, so whichever is waited on reaps the child and both see the same
  // exit code. The thread id repeats the pid.
  auto state = std::make_shared<ProcessState>();
  state->pid = pid;
  lpProcessInformation->hProcess = PlatformAddHandle(std::make_shared<ProcessObject>(state));
  lpProcessInformation->hThread = PlatformAddHandle(std::make_shared<ProcessObject>(state));
  lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
  lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  auto process = PlatformGetHandleAs<ProcessObject>(hProcess);
  if (!process || !lpExitCode) {
    SetLastError(process ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Ended must be called with the wait lock held, and this guard holds it.
  PlatformWaitGuard guard;
  *lpExitCode = process->m_state->Ended() ? process->m_state->ExitCode() : STILL_ACTIVE;
  return TRUE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

LPSTR GetCommandLineA() {
  // The string is built once and never freed, so the returned pointer stays valid for the life of
  // the process.
  static std::string *line = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto *text = new std::string;
    size_t start = 0;
    while (start < raw.size()) {
      // Each argument in /proc/self/cmdline ends with a NUL. Setting start to end + 1 skips that
      // NUL, and the loop ends at the last byte.
      size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      std::string arg = raw.substr(start, end - start);
      if (!text->empty()) *text += ' ';
      // The program name cannot carry a quote; the rest are quoted in full.
      *text += start == 0 ? "\"" + arg + "\"" : QuoteArgument(arg);
      start = end + 1;
    }
    return text;
  }();
  return line->data();
}

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                        INT) {
  // Only the "open" verb, or no verb at all, is handled; any other verb reports no association.
  if (!lpFile || !*lpFile) return ShellResult(SE_ERR_FNF);
  if (lpOperation && *lpOperation && std::strcmp(lpOperation, "open") != 0)
    return ShellResult(SE_ERR_NOASSOC);
  std::string target = lpFile;
  if (!IsWebAddress(target)) {
    std::string path = PlatformResolvePath(target.c_str());
    // If the resolved path is still relative and a directory is given, the target is resolved
    // again inside that directory.
    if (!path.empty() && path[0] != '/' && lpDirectory && *lpDirectory)
      path = PlatformResolvePath((std::string(lpDirectory) + "/" + target).c_str());
    if (!path.empty() && path[0] != '/') {
      char cwd[4096];
      // If getcwd fails, the path stays relative.
      if (getcwd(cwd, sizeof(cwd))) path = std::string(cwd) + "/" + path;
    }
    if (access(path.c_str(), F_OK) != 0) return ShellResult(SE_ERR_FNF);
    if (IsExecutableFile(path)) {
      // The parameters are split without the program-name rule, and the resolved path is inserted
      // as argv[0].
      std::vector<std::string> args = SplitCommandLine(lpParameters, false);
      args.insert(args.begin(), path);
      pid_t pid = -1;
      int err = Spawn(path, args, lpDirectory, nullptr, false, pid);
      if (err != 0) return ShellResult(err == EACCES ? SE_ERR_ACCESSDENIED : SE_ERR_FNF);
      // No handle reaches the caller, so nothing will wait on the child; a reaper thread collects
      // it instead.
      ReapLater(pid);
      return ShellResult(42);
    }
    target = path;
  }
  // Documents and web addresses are handed to xdg-open, which needs a graphical session.
  if (!HasDisplay()) return ShellResult(SE_ERR_NOASSOC);
  pid_t pid = -1;
  if (Spawn("xdg-open", {"xdg-open", target}, nullptr, nullptr, true, pid) != 0)
    return ShellResult(SE_ERR_NOASSOC);
  ReapLater(pid);
  return ShellResult(42);
}
