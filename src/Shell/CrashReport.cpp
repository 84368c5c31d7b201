// The crash report: the message holding the log and the crash file, its
// sending over verified HTTPS, and the reporter's conversation with the user.
#include "Engine/Shell/CrashReport.h"

#include <curl/curl.h>
#include <platform/files.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cerrno>

#include "Engine/Utils/Log.h"

namespace {

// The boundary appears as "==" + this + "==" in the header, in each part separator and in the
// closing line; all three uses must stay alike.
const char kBoundary[] = "cd42448edf10bca4640bc7d6365e1961";
// Each line of 72 base64 characters stands for 54 input bytes.
constexpr size_t kBase64LineLength = 72;

// Far above the log and the crash file; a larger file is left out.
constexpr size_t kMaxAttachmentBytes = 16u << 20;

// Splits at the last forward or back slash, so both path styles work. "dir\a.log" gives "a.log"; a
// path without a slash is returned whole.
std::string LastComponent(const std::string &path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True only for an existing regular file; a directory or a missing path gives false.
bool FileExists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// Each full 3-byte group becomes 4 characters, and a tail of 1 or 2 bytes is padded with "=" to 4.
// Example: 4 bytes give one group plus a 1-byte tail, 8 characters ending in "==". Empty input
// gives an empty string.
std::string Base64Encode(const std::string &data) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // The condition i + 2 < size keeps the loop to whole groups, leaving 0, 1 or 2 bytes for the
  // tail.
  for (; i + 2 < data.size(); i += 3) {
    unsigned group = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                     static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    unsigned group = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Only an extension of exactly lowercase "log" is renamed: "crash.log" becomes "crash.txt". Names
// like "crash.LOG", "x.dmp" or names without a dot stay as they are.
std::string CrashAttachmentName(const std::string &path) {
  std::string name = LastComponent(path);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && name.substr(dot + 1) == "log") name = name.substr(0, dot) + ".txt";
  return name;
}

// Header lines go straight into m_Lines, so they must be set before the first NextLine or Text
// call, which appends the attachments after them.
void CrashReportMail::SetTo(const std::string &address) {
  m_Lines.push_back("To: <" + address + ">\r\n");
  m_strRecipient = address;
}

void CrashReportMail::SetFrom(const std::string &address, const std::string &displayName) {
  m_Lines.push_back("From: " + displayName + " <" + address + ">\r\n");
}

void CrashReportMail::SetSubject(const std::string &text) { m_Lines.push_back("Subject: " + text + "\r\n"); }

// On success the file is kept as base64 lines of at most 72 characters, each ending in CRLF. For
// example, 100 bytes give 136 characters, split into lines of 72 and 64. An unreadable or oversize
// file is logged, left out, and false is returned.
bool CrashReportMail::AddAttachment(const std::string &path, const std::string &name) {
  std::string data;
  // Regular files only, never waited on.
  if (!PlatformReadRegularFile(path, kMaxAttachmentBytes, data)) {
    LogPrintf(GlobalLog, "Crash report: \"%s\" is left out: %s\n", path.c_str(),
              errno == EFBIG ? "larger than 16 MB" : PlatformOpenErrorText(errno).c_str());
    return false;
  }
  std::string encoded = Base64Encode(data);
  std::vector<std::string> lines;
  for (size_t at = 0; at < encoded.size(); at += kBase64LineLength)
    lines.push_back(encoded.substr(at, kBase64LineLength) + "\r\n");
  // An empty name falls back to the last path component.
  m_Attachments.emplace_back(name.empty() ? LastComponent(path) : name, std::move(lines));
  return true;
}

// Runs only once; later calls, and attachments added after the first call, change nothing. One
// attachment forms the whole body with its own headers. Two or more are wrapped as multipart/mixed
// parts, and none adds no lines.
void CrashReportMail::BuildMessage() {
  if (m_bBuilt) return;
  m_bBuilt = true;
  bool multipart = m_Attachments.size() >= 2;
  if (multipart)
    m_Lines.push_back(std::string("Content-Type: multipart/mixed; boundary=\"==") + kBoundary + "==\"\r\n");
  for (const auto &attachment : m_Attachments) {
    if (multipart) m_Lines.push_back(std::string("--==") + kBoundary + "==\r\n");
    m_Lines.push_back("Content-Type: application/x-msdownload; name=\"" + attachment.first + "\"\r\n");
    m_Lines.push_back("Content-Transfer-Encoding: base64\r\n");
    m_Lines.push_back("Content-Disposition: attachment; filename=\"" + attachment.first + "\"\r\n\r\n");
    m_Lines.insert(m_Lines.end(), attachment.second.begin(), attachment.second.end());
    m_Lines.push_back("\r\n\r\n");
  }
  if (multipart) m_Lines.push_back(std::string("--==") + kBoundary + "==--\r\n");
}

// Returns an empty string once every line has been handed out; HasMoreLines tells that end apart
// from an empty line.
std::string CrashReportMail::NextLine() {
  BuildMessage();
  if (m_nNextLine >= static_cast<int>(m_Lines.size())) return std::string();
  return m_Lines[m_nNextLine++];
}

bool CrashReportMail::HasMoreLines() const { return m_nNextLine < static_cast<int>(m_Lines.size()); }

std::string CrashReportMail::Text() {
  BuildMessage();
  std::string text;
  for (const std::string &line : m_Lines) text += line;
  return text;
}

// Posts the whole message as one message/rfc822 body and returns true only for a 2xx answer. On
// false, error holds a reason shown to the user.
bool SendCrashReport(const std::string &url, CrashReportMail &mail, const std::string &caFile,
                     std::string &error) {
  // Reports travel encrypted or not at all.
  if (url.compare(0, 8, "https://") != 0) {
    error = "the report address \"" + url + "\" is not an https:// address";
    return false;
  }
  CURL *curl = curl_easy_init();
  if (!curl) {
    error = "the HTTP library could not be started";
    return false;
  }
  std::string body = mail.Text();
  char curlError[CURL_ERROR_SIZE] = {0};
  curl_slist *headers = curl_slist_append(nullptr, "Content-Type: message/rfc822");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Only https is allowed, and redirects are not followed, so a 3xx answer ends as a status error
  // below.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty caFile leaves the HTTP library's default CA bundle in use.
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // This option points at body's bytes, so body must stay alive until curl_easy_perform returns.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  // NOSIGNAL keeps the timeouts from relying on signals.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
  CURLcode result = curl_easy_perform(curl);
  long status = 0;
  // The status is read even after a failed transfer, but it is only used when the transfer
  // succeeded.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK) {
    // The detailed message is preferred; an empty buffer falls back to the generic text for the
    // result code.
    error = curlError[0] ? curlError : curl_easy_strerror(result);
    return false;
  }
  if (status < 200 || status >= 300) {
    error = "the report address answered with HTTP status " + std::to_string(status);
    return false;
  }
  return true;
}

namespace {

// Every text shown to the user is also logged, and the button that was pressed is returned.
int Say(const CrashReportAsk &ask, const std::string &text, UINT type) {
  LogPrintf(GlobalLog, "Crash report: %s\n", text.c_str());
  return ask(text, type);
}

}  // namespace

// Files that no longer exist are dropped first. The user is told why nothing is sent when no files
// remain or no address is set, and is asked before sending.
CrashReportOutcome RunCrashReport(const CrashReportRequest &request, const CrashReportAsk &ask) {
  std::vector<std::string> present;
  for (const std::string &file : request.files)
    if (FileExists(file)) present.push_back(file);
  if (present.empty()) {
    Say(ask, "The screensaver stopped after a problem, but left no report to send.", MB_OK | MB_ICONERROR);
    return CrashReportOutcome::NothingToSend;
  }
  std::string text =
      "This 3D screensaver has encountered a problem\nand needs to close. We are sorry for the inconvenience.\n\n"
      "A report was written. It holds these files:\n";
  for (const std::string &file : present) text += "  " + file + "\n";
  if (request.url.empty()) {
    Say(ask,
        text + "\nNo report address is set up, so nothing is sent. The files stay where they are.",
        MB_OK | MB_ICONERROR);
    return CrashReportOutcome::NoEndpoint;
  }
  int answer = Say(ask, text + "\nSend these files to " + request.url + "?", MB_YESNO | MB_ICONERROR);
  if (answer != IDYES) {
    LogPrintf(GlobalLog, "Crash report: not sent\n");
    return CrashReportOutcome::Declined;
  }
  CrashReportMail mail;
  mail.SetSubject("Crash report data");
  // A file that cannot be read is left out of the mail, and sending goes on with the rest.
  for (const std::string &file : present) mail.AddAttachment(file, CrashAttachmentName(file));
  std::string error;
  if (!SendCrashReport(request.url, mail, request.caFile, error)) {
    Say(ask, "The report could not be sent: " + error + "\nThe files stay where they are.", MB_OK | MB_ICONERROR);
    return CrashReportOutcome::SendFailed;
  }
  // Called only after a successful send.
  if (g_ReportSentCallback) g_ReportSentCallback();
  Say(ask, "The report was sent. Thank you.", MB_OK);
  return CrashReportOutcome::Sent;
}

// Asks through message boxes, then ends the process with exit code 1 whatever the outcome.
void CrashReporter(const CrashReportRequest &request) {
  RunCrashReport(request, [](const std::string &text, UINT type) {
    return MessageBoxA(nullptr, text.c_str(), "Error", type);
  });
  std::exit(1);
}
