// The shell's side of crash reporting: what the crashed process does, the
// reporter run that follows it, and the record of a sent report.
#include <platform/paths.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Engine/Shell/CrashReport.h"
#include "Engine/Shell/ScreensaverApp.h"
#include "Engine/Shell/UserSettings.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/SystemUtils.h"

namespace {

// Today as "ddMMyy" in local time.
std::string TodayText() {
  std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof(text), "%d%m%y", &local);
  return text;
}

std::string ReadAppValue(const char *name) {
  std::string text;
  if (FAILED(RegReadString(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(g_strAppKeyName).c_str(), name, text, IsWow64())))
    text.clear();
  return text;
}

}  // namespace

void CScreensaverApp::LaunchCrashReport() { RelaunchAsReporter(); }

void CScreensaverApp::StoreErrorReportTime() {
  if (FAILED(RegWriteString(HKEY_LOCAL_MACHINE, GetSettingsKeyPath(g_strAppKeyName).c_str(), "LastErrorReportTime",
                            TodayText(), IsWow64())))
    LogPrintf(GlobalLog, "The time of the sent report could not be stored\n");
}

void CScreensaverApp::RunCrashReporter() {
  // The crashed run's log is read, not replaced: this run adds to its end.
  // That run's own log (another run may have held the usual name).
  std::string problem;
  const char *runLog = std::getenv(kReportLogVariable);
  std::string logPath = runLog && *runLog ? std::string(runLog) : GetLogFilePath(problem);
  GlobalLog.Open(logPath.c_str(), true);
  LogPrintf(GlobalLog, "Crash report of the previous run\n");
  // One report a day at most.
  if (ReadAppValue("LastErrorReportTime") == TodayText()) {
    LogPrintf(GlobalLog, "A report was already sent today: nothing is offered\n");
    std::exit(1);
  }
  CrashReportRequest request;
  // A log that grew past its limit goes on in a new file: the crashed run's
  // earlier lines are in the previous one.
  // The report takes the files that are there and regular (a FIFO is never
  // opened).
  request.files.push_back(logPath + ".1");
  request.files.push_back(logPath);
  std::string stateDir = PlatformGetUserDir(PlatformDir::State);
  if (!stateDir.empty()) request.files.push_back(stateDir + kCrashFileName);
  request.url = ReadAppValue("ErrorReportUrl");
  CrashReporter(request);
}
