#include "Engine/Utils/Log.h"

#include <platform/diagnostics.h>

#include <windows.h>
#include <platform/files.h>

#include <fcntl.h>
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

// The log goes into a regular file only: a FIFO would hold the writes nobody
// reads and then block the program.
FILE *OpenLogFile(const std::string &path, bool append) {
  int fd = PlatformOpenRegularFile(path.c_str(), O_RDWR | O_CREAT | (append ? O_APPEND : O_TRUNC));
  if (fd < 0) return nullptr;
  FILE *file = fdopen(fd, append ? "a+" : "w+");
  if (!file) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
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
  if (m_uFileBytes > 0 && m_uFileBytes + length > kMaxFileBytes) {
    // The full file becomes the previous one; a new file goes on.
    fclose(m_pFile);
    const std::string previous = m_sFileName + ".1";
    std::rename(m_sFileName.c_str(), previous.c_str());
    m_pFile = OpenLogFile(m_sFileName, false);
    m_uFileBytes = 0;
    if (!m_pFile) {
      m_bFileOpen = false;
      m_bWriteFailed = true;
      m_sText.append(text, length);
      return;
    }
  }
  if (fwrite(text, 1, length, m_pFile) != length || fflush(m_pFile) != 0) {
    m_bWriteFailed = true;
    clearerr(m_pFile);
  }
  m_uFileBytes += length;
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

bool CLogFile::Open(const char *path, bool append) {
  if (!path || !*path) return false;
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  // The name as found on disk, so that the full name shows the real spelling.
  std::string resolved = PlatformResolvePath(path);
  FILE *file = OpenLogFile(resolved, append);
  if (!file) return false;
  if (m_pFile) fclose(m_pFile);
  m_pFile = file;
  m_bFileOpen = true;
  fseek(file, 0, SEEK_END);
  const long size = ftell(file);
  m_uFileBytes = size > 0 ? static_cast<size_t>(size) : 0;
  char full[MAX_PATH * 4];
  DWORD length = GetFullPathNameA(resolved.c_str(), sizeof(full), full, nullptr);
  m_sFileName = (length > 0 && length < sizeof(full)) ? std::string(full, length) : std::string(path);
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
