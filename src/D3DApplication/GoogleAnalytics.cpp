/*
 * Reads analytics settings from the registry, keeps one process-wide copy of them behind a mutex,
 * and sends usage hits as percent-encoded form payloads through an HTTP client.
 * ReadAnalyticsSettings checks the collector address and the tracking identifier, and returns
 * empty settings when either is malformed; IsAnalyticsConfigured then rejects those empty
 * settings. CAnalyticsSession::Start builds a GoogleAnalytics client around a persistent client
 * GUID, queues custom dimensions and a session-start flag, and sends the first screen view.
 * KeepAlive is then polled with the current time and sends another hit once enough time has
 * passed. Parameters queued by the Set calls travel with the next hit only, because SendHit clears
 * them after building each payload.
 */
#include "Engine/D3DApplication/GoogleAnalytics.h"

#include <cstdio>
#include <mutex>
#include <random>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/SystemUtils.h"

namespace {

// Registry key under HKEY_LOCAL_MACHINE that holds the collector, the tracking id, the disable
// flag and the stored client GUID.
const char kSettingsKey[] = "Software\\Orvane";
const char kCurrentVersionKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion";
// KeepAlive sends nothing until more than 300 seconds have passed since the last hit. Past 1800
// seconds it sends a full screen view instead of a keep-alive event.
const double kKeepAliveSeconds = 300.0;
const double kScreenViewSeconds = 1800.0;

// Function-local statics are built on first call, and that construction is thread-safe, so the
// mutex and the settings exist before any caller uses them, whatever the static initialization
// order.
std::mutex &SettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

TAnalyticsSettings &Settings() {
  static TAnalyticsSettings settings;
  return settings;
}

// A random (version 4) GUID.
GUID MakeRandomGuid() {
  std::random_device device;
  BYTE bytes[16];
  // Fills the 16 bytes from four 32-bit draws, taking the low byte of each word first.
  for (int i = 0; i < 16; i += 4) {
    uint32_t word = device();
    for (int j = 0; j < 4; ++j) bytes[i + j] = (BYTE)(word >> (8 * j));
  }
  // Forces the version nibble to 4 and the top two bits of byte 8 to binary 10, as a random GUID
  // requires; the other 122 bits stay random.
  bytes[6] = (BYTE)((bytes[6] & 0x0F) | 0x40);
  bytes[8] = (BYTE)((bytes[8] & 0x3F) | 0x80);
  GUID guid;
  // Bytes 0-3 become Data1 in big-endian order, so FormatGuid prints the bytes in array order and
  // the version digit 4 leads the third group.
  guid.Data1 = (DWORD)bytes[0] << 24 | (DWORD)bytes[1] << 16 | (DWORD)bytes[2] << 8 | bytes[3];
  guid.Data2 = (WORD)(bytes[4] << 8 | bytes[5]);
  guid.Data3 = (WORD)(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
  return guid;
}

std::string FormatGuid(const GUID &g) {
  // The 8-4-4-4-12 form is 36 characters plus the terminator, which fits in 40; no braces are
  // added.
  char text[40];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", (unsigned)g.Data1,
                (unsigned)g.Data2, (unsigned)g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

}  // namespace

void SetAnalyticsSettings(const TAnalyticsSettings &settings) {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  Settings() = settings;
}

bool ParseAnalyticsCollector(const std::string &text, TAnalyticsSettings &settings) {
  std::string rest;
  bool secure = false;
  if (text.rfind("https://", 0) == 0) {
    secure = true;
    rest = text.substr(8);
  } else if (text.rfind("http://", 0) == 0) {
    rest = text.substr(7);
  } else {
    return false;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host = rest;
  unsigned long port = 0;
  size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    host = rest.substr(0, colon);
    std::string digits = rest.substr(colon + 1);
    // Limiting the port to five digits keeps stoul from overflowing; the range check then rejects
    // 0 and values such as 70000.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    port = std::stoul(digits);
    if (port == 0 || port > 65535) return false;
  }
  // Hosts may contain only letters, digits, dots and hyphens, so a path after the host or an '@'
  // fails here.
  if (host.empty() ||
      host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
          std::string::npos)
    return false;
  settings.sCollectorHost = host;
  // The port stays 0 when the text named no port.
  settings.wCollectorPort = static_cast<INTERNET_PORT>(port);
  settings.bSecure = secure;
  return true;
}

TAnalyticsSettings ReadAnalyticsSettings() {
  TAnalyticsSettings settings;
  std::string collector, trackingId;
  // The return codes are ignored; the emptiness checks below decide the result.
  RegReadString(HKEY_LOCAL_MACHINE, kSettingsKey, "AnalyticsCollector", collector, true);
  RegReadString(HKEY_LOCAL_MACHINE, kSettingsKey, "AnalyticsTrackingId", trackingId, true);
  // Both values absent is the ordinary unconfigured case and logs nothing. Only one value present,
  // or a malformed one, logs a message and yields empty settings.
  if (collector.empty() && trackingId.empty()) return settings;
  if (!ParseAnalyticsCollector(collector, settings)) {
    LogPrintf(GlobalLog, "Analytics: \"AnalyticsCollector\" is not an http:// or https:// address\n");
    return TAnalyticsSettings();
  }
  if (trackingId.empty() ||
      trackingId.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-") !=
          std::string::npos) {
    LogPrintf(GlobalLog, "Analytics: \"AnalyticsTrackingId\" is not a tracking identifier\n");
    return TAnalyticsSettings();
  }
  settings.sTrackingId = trackingId;
  return settings;
}

TAnalyticsSettings GetAnalyticsSettings() {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  return Settings();
}

// ReadAnalyticsSettings returns either both fields set or neither, so this test tells those two
// cases apart.
bool IsAnalyticsConfigured(const TAnalyticsSettings &settings) {
  return !settings.sCollectorHost.empty() && !settings.sTrackingId.empty();
}

// Only the presence of the DisableAnalytics value matters: any successful read disables analytics,
// whatever its content.
bool IsAnalyticsDisabled() {
  std::string value;
  return SUCCEEDED(RegReadString(HKEY_LOCAL_MACHINE, kSettingsKey, "DisableAnalytics", value, true));
}

// The first run creates a GUID and stores it, so later runs report the same id. If storing fails,
// an empty string is returned and Start sends nothing, so an id that would differ on every run is
// never used.
std::string GetAnalyticsClientId() {
  std::string id;
  if (SUCCEEDED(RegReadString(HKEY_LOCAL_MACHINE, kSettingsKey, "ClientGuid", id, true))) return id;
  id = FormatGuid(MakeRandomGuid());
  if (FAILED(RegWriteString(HKEY_LOCAL_MACHINE, kSettingsKey, "ClientGuid", id, true))) return std::string();
  return id;
}

// Prefers the major and minor DWORDs: 10 and 0 give "10.0". Systems without them fall back to the
// CurrentVersion string, and then to "Unknown".
std::string GetWindowsVersionString() {
  DWORD major = 0, minor = 0;
  if (SUCCEEDED(RegReadDword(kCurrentVersionKey, "CurrentMajorVersionNumber", major)) &&
      SUCCEEDED(RegReadDword(kCurrentVersionKey, "CurrentMinorVersionNumber", minor))) {
    char text[32];
    std::snprintf(text, sizeof(text), "%u.%u", (unsigned)major, (unsigned)minor);
    return text;
  }
  std::string version;
  if (SUCCEEDED(RegReadString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, "CurrentVersion", version, true)))
    return version;
  return "Unknown";
}

std::string IntToString(int value) { return std::to_string(value); }

// Letters, digits and - . _ ~ / pass through; every other byte, including spaces and bytes above
// 127, becomes an uppercase %XX. For example "a b&c" gives "a%20b%26c". Because '/' is kept, a
// screen name such as Name/Wallpaper goes out unchanged.
std::string PercentEncode(const std::string &text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Reading each byte as unsigned char keeps c >> 4 within 0..15, so it indexes kHex safely.
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += (char)c;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// ------------------------------------------------------------ GoogleAnalytics

GoogleAnalytics::GoogleAnalytics(const std::string &clientId, const TAnalyticsSettings &settings)
    : m_HttpClient(settings.sCollectorHost, settings.wCollectorPort, settings.bSecure),
      m_sClientId(clientId) {
  // Every hit starts with the protocol version, the tracking id, the data source and the client
  // id.
  m_sBasePayload =
      "v=1&tid=" + PercentEncode(settings.sTrackingId) + "&ds=app&cid=" + PercentEncode(clientId);
}

// Queues the session-end flag, then sends a final "end" event that carries it.
GoogleAnalytics::~GoogleAnalytics() {
  SetSessionControl(false);
  SendEvent("end");
}

bool GoogleAnalytics::SendEvent(const std::string &action) {
  return SendHit("&t=event&ec=general&ea=" + PercentEncode(action));
}

bool GoogleAnalytics::SendScreenView(const std::string &screenName) {
  return SendHit("&t=screenview&cd=" + PercentEncode(screenName));
}

bool GoogleAnalytics::SendTiming(const std::string &variable, int milliseconds) {
  return SendHit("&t=timing&utc=general&utv=" + PercentEncode(variable) +
                 "&utt=" + IntToString(milliseconds));
}

void GoogleAnalytics::SetSessionControl(bool start) {
  // Queued text is appended, so several calls made before one hit all travel with that hit.
  m_sPendingParameters += start ? "&sc=start" : "&sc=end";
}

void GoogleAnalytics::SetCustomDimension(int index, const std::string &value) {
  m_sPendingParameters += "&cd" + IntToString(index) + "=" + PercentEncode(value);
}

void GoogleAnalytics::SetCustomMetric(int index, int value) {
  m_sPendingParameters += "&cm" + IntToString(index) + "=" + IntToString(value);
}

bool GoogleAnalytics::Post(const std::string &payload) { return m_HttpClient.PostCollect(payload); }

// The payload is built in this order: base fields, the hit's own parameters, the persistent
// optional fields, then the queued one-shot parameters. The queue is cleared even when the post
// fails, so those parameters are never resent.
bool GoogleAnalytics::SendHit(const std::string &hitParameters) {
  std::string payload = m_sBasePayload + hitParameters;
  if (!m_sScreenResolution.empty()) payload += "&sr=" + PercentEncode(m_sScreenResolution);
  if (!m_sUserLanguage.empty()) payload += "&ul=" + PercentEncode(m_sUserLanguage);
  if (!m_sAppVersion.empty()) payload += "&av=" + PercentEncode(m_sAppVersion);
  if (!m_sAppName.empty()) payload += "&an=" + PercentEncode(m_sAppName);
  payload += m_sPendingParameters;
  m_sPendingParameters.clear();
  return Post(payload);
}

// ---------------------------------------------------------- CAnalyticsSession

bool CAnalyticsSession::Start(const TAnalyticsStartInfo &info, double now,
                              const TAnalyticsSettings &settings) {
  // A disabled install returns before logging anything.
  if (IsAnalyticsDisabled()) return false;
  if (!IsAnalyticsConfigured(settings)) {
    LogPrintf(GlobalLog, "Analytics are not configured: no usage data is sent.\n");
    return false;
  }
  // Spaces become underscores, and the result serves as both the app name and the first half of
  // the screen name.
  std::string name = info.sProductName;
  for (char &c : name)
    if (c == ' ') c = '_';
  std::string clientId = GetAnalyticsClientId();
  if (clientId.empty()) return false;

  m_pClient = std::make_shared<GoogleAnalytics>(clientId, settings);
  m_pClient->SetAppName(name);
  // Only the text after the last underscore is sent as the version: "abc_123" sends "123", and a
  // hash without an underscore is sent whole.
  size_t underscore = info.sBuildHash.rfind('_');
  m_pClient->SetAppVersion(underscore == std::string::npos ? info.sBuildHash
                                                           : info.sBuildHash.substr(underscore + 1));
  char resolution[32];
  std::snprintf(resolution, sizeof(resolution), "%ux%u", info.uBackBufferWidth, info.uBackBufferHeight);
  m_pClient->SetScreenResolution(resolution);
  m_pClient->SetUserLanguage(info.sLanguage);

  // Dimensions 1, 3 and 4 and the start flag are queued here, so they all ride on the first screen
  // view below.
  m_pClient->SetCustomDimension(1, GetWindowsVersionString());
  m_pClient->SetCustomDimension(3, info.bWallpaperMode ? "True" : "False");
  m_pClient->SetCustomDimension(4, IntToString((int)info.uMonitorCount));
  m_pClient->SetSessionControl(true);

  m_sScreenName = name + "/" + (info.bWallpaperMode ? "Wallpaper" : "Screensaver");
  m_pClient->SendScreenView(m_sScreenName);
  // The first KeepAlive measures elapsed time from this moment.
  m_fLastHit = (float)now;
  return true;
}

// Returns true only when it sent something, and every send restarts the timer. With the last hit
// at 100: now 350 sends nothing, now 500 sends a supportSession event, and now 2000 sends a screen
// view.
bool CAnalyticsSession::KeepAlive(double now) {
  if (!m_pClient) return false;
  double elapsed = now - (double)m_fLastHit;
  if (elapsed <= kKeepAliveSeconds) return false;
  if (elapsed > kScreenViewSeconds)
    m_pClient->SendScreenView(m_sScreenName);
  else
    m_pClient->SendEvent("supportSession");
  m_fLastHit = (float)now;
  return true;
}

// Dropping the last reference runs the client's destructor, which sends the session-end hit.
void CAnalyticsSession::Stop() {
  m_pClient.reset();
  m_sScreenName.clear();
}
