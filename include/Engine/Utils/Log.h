#pragma once
// The process-wide log: every message goes to a file once one is opened, and
// to memory while none is. The file is rotated to one previous file (name
// followed by ".1") when it would grow past kMaxFileBytes (when that name
// cannot take it, the file grows on); the text in memory keeps at most the
// newest kMaxKeptBytes. A file is this run's alone while it is open.
#include <cstddef>
#include <cstdio>
#include <deque>
#include <string>

class CLog {
 public:
  virtual bool Write(const char *text) = 0;
  virtual bool Close();
  virtual std::string GetText();
  virtual std::string GetFileName();

  bool m_bAtLineStart = true;

 protected:
  bool m_bFileOpen = false;
  std::string m_sFileName;
};

class CLogFile : public CLog {
 public:
  CLogFile();
  ~CLogFile();

  bool Write(const char *text) override;
  bool Close() override;
  std::string GetText() override;
  virtual void SetMaxLines(int count);

  // A new file, or the end of an existing one with `append`. While another
  // run holds that file (up to `waitForHolderMs` after this call), the first
  // of "<name>-2.log" to "<name>-9.log" that no run holds, said in its first
  // line.
  bool Open(const char *path, bool append = false, unsigned long waitForHolderMs = 0);

  // A write to the file failed (a full disk, a lost device) since the log was
  // made: the file lacks lines. Stays set.
  bool HasWriteFailed();
  // Characters kept in memory since the log was made, those cut since
  // included: with GetTextSince, a mark that stays valid when the kept text
  // is cut.
  size_t GetKeptSize();
  // The kept text after the mark (what is still kept of it).
  std::string GetTextSince(size_t mark);

  static constexpr size_t kMaxFileBytes = 4u << 20;
  static constexpr size_t kMaxKeptBytes = 8u << 20;

 protected:
  void Append(const char *text, size_t length);
  void WriteFile(const char *text, size_t length);
  void Rotate();
  void WriteNote(const std::string &line);

  FILE *m_pFile = nullptr;
  std::string m_sText;
  size_t m_uCut = 0;
  size_t m_uFileBytes = 0;
  bool m_bWriteFailed = false;
  bool m_bRotationStopped = false;
  std::string m_sAskedName;
  int m_iLinesLeft = -1;
  int m_iRingCapacity = 10;
  std::deque<std::string> m_Ring;
};

class CExternLog : public CLogFile {
 public:
  explicit CExternLog(CLog *target) : m_pTarget(target) {}

 private:
  CLog *m_pTarget;
};

extern CLogFile GlobalLog;
extern CExternLog ExternLog;

bool LogPrintf(CLog &log, const char *format, ...) __attribute__((format(printf, 2, 3)));
char *FormatTempString(const char *format, ...) __attribute__((format(printf, 1, 2)));
