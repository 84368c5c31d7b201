#include "Engine/Utils/Log.h"

#include <platform/diagnostics.h>

#include <windows.h>
#include <platform/files.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

CLogFile GlobalLog;
CExternLog ExternLog(&GlobalLog);

namespace {
// Messages of the platform layer join the program's log.
void PlatformLineToLog(const char *line) { LogPrintf(GlobalLog, "%s", line); }
[[maybe_unused]] const bool s_bPlatformHook = (PlatformSetLogHook(PlatformLineToLog), true);
}  // namespace

namespace {

const size_t kFormatBufferSize = 15000;
const size_t kMaxMessageChars = 14997;
const char kSuspendWarning[] = "WARNING! Maximum lines count was reached. Logging was suspended.\n";

// One lock for every log: the music worker writes while the main thread does.
// Recursive, because LogPrintf holds it while it calls Write.
std::recursive_mutex &LogMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

char g_szFormatBuffer[kFormatBufferSize];

// Stamps every line of the message with the same local time; returns whether
// the message ended with a line break.
bool InsertLogTimestamps(const char *message, bool atLineStart, std::string &out) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[32];
  snprintf(stamp, sizeof(stamp), "%02u:%02u:%02u:%04u - ", unsigned(now.wHour), unsigned(now.wMinute),
           unsigned(now.wSecond), unsigned(now.wMilliseconds));

  size_t length = std::strlen(message);
  out.clear();
  out.reserve(length + 16 * 4);
  if (atLineStart) out += stamp;
  for (size_t i = 0; i < length; ++i) {
    out += message[i];
    if (message[i] == '\n' && i + 1 < length) out += stamp;
  }
  return length > 0 && message[length - 1] == '\n';
}

// Whether the whole output of the format, `length` characters, ends with a
// line break.
bool EndsWithLineBreak(size_t length, const char *format, va_list args) {
  std::string whole(length + 1, '\0');
  vsnprintf(&whole[0], whole.size(), format, args);
  return whole[length - 1] == '\n';
}

// The log goes into a regular file only, never through a link: a FIFO would
// hold the writes nobody reads and then block the program, a link would send
// them (and the emptying at start) into a file that is not the log. The open
// file is locked while this run writes it, so that another run never empties
// it nor writes into it. Null with errno (EWOULDBLOCK: another run holds it).
FILE *OpenLogFile(const std::string &path, bool append) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = PlatformOpenRegularFile(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return nullptr;
    }
    // Renamed by its holder (rotated) between the open and the lock: not
    // the file of this name any more.
    if (!PlatformFileStillNamed(fd, path.c_str())) {
      close(fd);
      continue;
    }
    if (!append && ftruncate(fd, 0) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return nullptr;
    }
    FILE *file = fdopen(fd, "a+");
    if (!file) {
      const int error = errno;
      close(fd);
      errno = error;
    }
    return file;
  }
  errno = EWOULDBLOCK;
  return nullptr;
}

// The name a run uses when another holds "<name>.log": "<name>-<n>.log".
std::string NumberedLogName(const std::string &path, int number) {
  const std::string suffix = "-" + std::to_string(number);
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + suffix;
  return path.substr(0, dot) + suffix + path.substr(dot);
}

// Names tried after the one asked for while other runs hold them.
const int kMaxLogNames = 9;

// The log `path`, or while another run holds it (still after `waitMs`) the
// first numbered name no run holds; the name taken in `used`. The first
// name's other failures (not a regular file, no folder) are this log's.
FILE *OpenOwnLogFile(const std::string &path, bool append, unsigned long waitMs, std::string &used) {
  used = path;
  FILE *file = OpenLogFile(path, append);
  // A run that is ending lets go of its log soon.
  for (unsigned long waited = 0; !file && errno == EWOULDBLOCK && waited < waitMs; waited += 50) {
    Sleep(50);
    file = OpenLogFile(path, append);
  }
  if (file || errno != EWOULDBLOCK) return file;
  for (int number = 2; number <= kMaxLogNames; ++number) {
    used = NumberedLogName(path, number);
    if ((file = OpenLogFile(used, append))) return file;
  }
  used.clear();
  errno = EBUSY;
  return nullptr;
}

}  // namespace

bool CLog::Close() { return true; }

std::string CLog::GetText() { return std::string(); }

std::string CLog::GetFileName() {
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  return m_sFileName;
}

CLogFile::CLogFile() {}

CLogFile::~CLogFile() {
  if (m_pFile) fclose(m_pFile);
  m_pFile = nullptr;
  m_bFileOpen = false;
}

// Text goes to the file while one is open, else to memory.
void CLogFile::Append(const char *text, size_t length) {
  if (m_bFileOpen) {
    WriteFile(text, length);
    return;
  }
  m_sText.append(text, length);
  // Past the limit only the newer half stays.
  if (m_sText.size() > kMaxKeptBytes) {
    const size_t cut = m_sText.size() - kMaxKeptBytes / 2;
    m_sText.erase(0, cut);
    m_uCut += cut;
  }
}

void CLogFile::WriteFile(const char *text, size_t length) {
  if (m_uFileBytes > 0 && m_uFileBytes + length > kMaxFileBytes && !m_bRotationStopped) Rotate();
  if (fwrite(text, 1, length, m_pFile) != length || fflush(m_pFile) != 0) {
    m_bWriteFailed = true;
    clearerr(m_pFile);
  }
  m_uFileBytes += length;
}

// A stamped line of the log's own, written to the file at once.
void CLogFile::WriteNote(const std::string &line) {
  std::string stamped;
  InsertLogTimestamps(line.c_str(), true, stamped);
  if (fwrite(stamped.data(), 1, stamped.size(), m_pFile) != stamped.size() || fflush(m_pFile) != 0)
    m_bWriteFailed = true;
  m_uFileBytes += stamped.size();
}

// The full file becomes the previous one (name followed by ".1") and a new
// file goes on. What cannot be moved aside stays where it is: the file grows
// on, and says so once.
void CLogFile::Rotate() {
  const std::string previous = m_sFileName + ".1";
  std::string problem;
  if (!PlatformFileStillNamed(fileno(m_pFile), m_sFileName.c_str()))
    problem = "\"" + m_sFileName + "\" is no longer this file";
  else if (!PlatformRenameOver(m_sFileName, previous))
    problem = "\"" + previous + "\" cannot take it (" + PlatformOpenErrorText(errno) + ")";
  if (!problem.empty()) {
    m_bRotationStopped = true;
    WriteNote("Warning: the log is not rotated: " + problem + "; it grows on\n");
    return;
  }
  // The same name again; taken meanwhile by a starting run, the first free
  // name of the log asked for.
  std::string used = m_sFileName;
  FILE *file = OpenLogFile(m_sFileName, false);
  if (!file && errno == EWOULDBLOCK) file = OpenOwnLogFile(m_sAskedName, false, 0, used);
  if (!file) {
    // The lines go on in the file moved aside.
    m_bRotationStopped = true;
    const std::string line = "Warning: no new log file \"" + m_sFileName + "\" (" +
                             PlatformOpenErrorText(errno) + "): the log goes on in \"" + previous + "\"\n";
    m_sFileName = previous;
    WriteNote(line);
    return;
  }
  fclose(m_pFile);
  m_pFile = file;
  m_uFileBytes = 0;
  if (used != m_sFileName) {
    const std::string line =
        "The log goes on in \"" + used + "\": another run holds \"" + m_sFileName + "\"\n";
    m_sFileName = used;
    WriteNote(line);
  }
}

bool CLogFile::Write(const char *text) {
  if (!text) return true;
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  if (m_iLinesLeft != 0) {
    Append(text, std::strlen(text));
    if (m_iLinesLeft > 0 && --m_iLinesLeft == 0) Append(kSuspendWarning, sizeof(kSuspendWarning) - 1);
  } else {
    if (static_cast<int>(m_Ring.size()) >= m_iRingCapacity) m_Ring.pop_front();
    m_Ring.emplace_back(text);
  }
  return true;
}

bool CLogFile::Open(const char *path, bool append, unsigned long waitForHolderMs) {
  if (!path || !*path) return false;
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  // The name as found on disk, so that the full name shows the real spelling.
  std::string resolved = PlatformResolvePath(path);
  // This log's own file is let go first: its lock would keep this open out.
  if (m_pFile && PlatformFileStillNamed(fileno(m_pFile), resolved.c_str())) {
    fclose(m_pFile);
    m_pFile = nullptr;
    m_bFileOpen = false;
  }
  std::string used;
  FILE *file = OpenOwnLogFile(resolved, append, waitForHolderMs, used);
  if (!file) return false;
  if (m_pFile) fclose(m_pFile);
  m_pFile = file;
  m_bFileOpen = true;
  m_bRotationStopped = false;
  fseek(file, 0, SEEK_END);
  const long size = ftell(file);
  m_uFileBytes = size > 0 ? static_cast<size_t>(size) : 0;
  auto fullName = [&](const std::string &name) {
    char full[MAX_PATH * 4];
    DWORD length = GetFullPathNameA(name.c_str(), sizeof(full), full, nullptr);
    return (length > 0 && length < sizeof(full)) ? std::string(full, length) : name;
  };
  m_sFileName = fullName(used);
  m_sAskedName = fullName(resolved);
  if (used != resolved)
    LogPrintf(*this, "The log \"%s\" is held by another run: this run writes \"%s\"\n", m_sAskedName.c_str(),
              m_sFileName.c_str());
  return true;
}

bool CLogFile::Close() {
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  if (m_pFile) fclose(m_pFile);
  m_pFile = nullptr;
  m_bFileOpen = false;
  return true;
}

std::string CLogFile::GetText() {
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  return m_sText;
}

bool CLogFile::HasWriteFailed() {
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  return m_bWriteFailed;
}

size_t CLogFile::GetKeptSize() {
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  return m_uCut + m_sText.size();
}

std::string CLogFile::GetTextSince(size_t mark) {
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  if (mark <= m_uCut) return m_sText;
  const size_t from = mark - m_uCut;
  return from < m_sText.size() ? m_sText.substr(from) : std::string();
}

void CLogFile::SetMaxLines(int count) {
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  m_iLinesLeft = count;
  if (count != -1) return;
  while (!m_Ring.empty()) {
    const std::string &message = m_Ring.front();
    Append(message.data(), message.size());
    m_Ring.pop_front();
  }
}

bool LogPrintf(CLog &log, const char *format, ...) {
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  // Output longer than the limit is cut there, keeping its line break.
  const int length = vsnprintf(g_szFormatBuffer, kMaxMessageChars + 1, format ? format : "", args);
  if (length > static_cast<int>(kMaxMessageChars) && EndsWithLineBreak(length, format ? format : "", again))
    g_szFormatBuffer[kMaxMessageChars - 1] = '\n';
  va_end(again);
  va_end(args);

  // The stamped text may be longer than the format buffer: it lives in a string.
  std::string stamped;
  log.m_bAtLineStart = InsertLogTimestamps(g_szFormatBuffer, log.m_bAtLineStart, stamped);
  return log.Write(stamped.c_str());
}

char *FormatTempString(const char *format, ...) {
  static char buffers[10][kFormatBufferSize];
  static unsigned next = 0;
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  char *buffer = buffers[next];
  next = (next + 1) % 10;
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, kMaxMessageChars + 1, format ? format : "", args);
  va_end(args);
  return buffer;
}
