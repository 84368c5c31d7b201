#pragma once
// The process-wide log: every message goes to memory and, once opened, to a file.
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

  // A new file, or the end of an existing one with `append`.
  bool Open(const char *path, bool append = false);

 protected:
  FILE *m_pFile = nullptr;
  std::string m_sText;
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
