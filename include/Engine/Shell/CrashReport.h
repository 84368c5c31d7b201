#pragma once
// Crash reporting: a signal handler that writes a small crash file and starts
// the program again as a reporter, the report itself (a MIME message holding
// the log and the crash file) and its sending over verified HTTPS.
#include <windows.h>

#include <csignal>
#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

// Called by the signal handler once the crash file is written; runs in the
// signal handler and may only do async-signal-safe work. Does not return.
using CrashCallback = void (*)();
// Called after a report was confirmed as sent.
using ReportSentCallback = void (*)();

extern CrashCallback g_CrashCallback;
extern ReportSentCallback g_ReportSentCallback;

// The crash file's name in the per-user state directory.
extern const char *const kCrashFileName;
// The environment variable that gives the reporter the crashed run's log.
extern const char *const kReportLogVariable;

// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT on an
// alternate stack. `crashFile` receives the signal, the fault address and a
// backtrace; `program` is what `RelaunchAsReporter` executes. Every text the
// handler needs is prepared here. `logFile`, when given, is the run's log,
// which the reporter attaches (kReportLogVariable tells it). Returns false
// when the handler could not be installed.
bool InstallCrashHandler(const std::string &crashFile, const std::string &program,
                         const std::string &logFile = std::string());
void UninstallCrashHandler();

// From the signal handler: starts `program` "/SHOWEXCEPTION" in a new process
// and ends this one with code 1 (also when the start fails).
[[noreturn]] void RelaunchAsReporter();

// The signal handler itself (exposed for tests that call it directly).
void WriteMiniDump(int signal, siginfo_t *info, void *context);

// RFC 4648 base64 with "=" completion and no line breaks.
std::string Base64Encode(const std::string &data);

class CrashReportMail {
 public:
  void SetTo(const std::string &address);
  void SetFrom(const std::string &address, const std::string &displayName);
  void SetSubject(const std::string &text);
  // Adds the file when it can be read; an empty name takes the path's last
  // component. Returns whether the file was added.
  bool AddAttachment(const std::string &path, const std::string &name);
  void BuildMessage();
  std::string NextLine();
  bool HasMoreLines() const;

  // The whole message (built when needed).
  std::string Text();

 private:
  bool m_bBuilt = false;
  std::string m_strRecipient;
  std::vector<std::string> m_Lines;
  std::list<std::pair<std::string, std::vector<std::string>>> m_Attachments;
  int m_nNextLine = 0;
};

// The attachment name of a report file: its last path component, with a
// ".log" extension turned into ".txt".
std::string CrashAttachmentName(const std::string &path);

// Sends the report to an https:// URL with certificate and host checks.
// `caFile` names extra trusted certificates (empty: the system's). Returns
// true when the endpoint answered with a 2xx status; `error` says why not.
bool SendCrashReport(const std::string &url, CrashReportMail &mail, const std::string &caFile,
                     std::string &error);

// The reporter's conversation with the user, a message box by default:
// returns IDYES, IDNO or IDOK.
using CrashReportAsk = std::function<int(const std::string &text, UINT type)>;

struct CrashReportRequest {
  std::vector<std::string> files;  // the log and the crash file
  std::string url;                 // the configured endpoint; empty: none
  std::string caFile;              // extra trusted certificates; empty: the system's
};

enum class CrashReportOutcome { NothingToSend, NoEndpoint, Declined, Sent, SendFailed };

// Shows what the report holds, asks before sending, sends, and tells the
// user how it went; the report-sent callback runs only after a confirmed
// send. Every message also goes to stderr and the log.
CrashReportOutcome RunCrashReport(const CrashReportRequest &request, const CrashReportAsk &ask);

// The reporter process: `RunCrashReport` with message boxes, then exit(1).
[[noreturn]] void CrashReporter(const CrashReportRequest &request);
