#pragma once
// Usage analytics: Measurement Protocol (version 1) hits posted to a collector
// without waiting for an answer, the client identifier kept in the registry,
// and the session of one run (start, keep-alive, end).
//
// The collector and the tracking identifier are settings; with none
// configured no hit leaves the process.
#include <windows.h>
#include <wininet.h>

#include <memory>
#include <string>

#include "Engine/D3DApplication/AsyncHttpClient.h"

struct TAnalyticsSettings {
  std::string sCollectorHost;        // host name or address of the collector; empty: none
  INTERNET_PORT wCollectorPort = 0;  // 0: the scheme's default
  bool bSecure = false;              // HTTPS, with the peer verified
  std::string sTrackingId;           // the property identifier; empty: none
};

void SetAnalyticsSettings(const TAnalyticsSettings &settings);
// The collector and the tracking identifier as configured under HKLM
// "Software\Orvane": the text values "AnalyticsCollector" ("http://host",
// "https://host", each with an optional ":port") and "AnalyticsTrackingId"
// (letters, digits and "-"). The product ships without them: nothing is
// configured. A value that cannot be used is logged and counts as absent.
TAnalyticsSettings ReadAnalyticsSettings();
// The parse of an "AnalyticsCollector" value; false for anything else.
bool ParseAnalyticsCollector(const std::string &text, TAnalyticsSettings &settings);
TAnalyticsSettings GetAnalyticsSettings();
bool IsAnalyticsConfigured(const TAnalyticsSettings &settings);

// True when the registry value "DisableAnalytics" exists.
bool IsAnalyticsDisabled();
// The stored "ClientGuid", or a new one that is stored first; empty when it
// can be neither read nor stored.
std::string GetAnalyticsClientId();
// "major.minor" of the system as the registry records it, or "Unknown".
std::string GetWindowsVersionString();
std::string IntToString(int value);
// The text with every byte other than letters, digits, "-", ".", "_", "~" and
// "/" written as "%XX".
std::string PercentEncode(const std::string &text);

class GoogleAnalytics {
 public:
  explicit GoogleAnalytics(const std::string &clientId,
                           const TAnalyticsSettings &settings = GetAnalyticsSettings());
  // Sends the end of the session.
  virtual ~GoogleAnalytics();

  bool SendEvent(const std::string &action);
  bool SendScreenView(const std::string &screenName);
  bool SendTiming(const std::string &variable, int milliseconds);
  // Queued for the next hit.
  void SetSessionControl(bool start);
  void SetCustomDimension(int index, const std::string &value);
  void SetCustomMetric(int index, int value);
  // Sends a ready payload unchanged.
  bool Post(const std::string &payload);

  void SetScreenResolution(const std::string &text) { m_sScreenResolution = text; }
  void SetUserLanguage(const std::string &text) { m_sUserLanguage = text; }
  void SetAppVersion(const std::string &text) { m_sAppVersion = text; }
  void SetAppName(const std::string &text) { m_sAppName = text; }

 private:
  bool SendHit(const std::string &hitParameters);

  AsyncHttpClient m_HttpClient;
  std::string m_sClientId;
  std::string m_sBasePayload;
  std::string m_sScreenResolution;
  std::string m_sUserLanguage;
  std::string m_sAppVersion;
  std::string m_sAppName = "undefined";
  std::string m_sPendingParameters;
};

// What the analytics start needs to know of the application.
struct TAnalyticsStartInfo {
  std::string sProductName;  // GetProductName
  std::string sBuildHash;    // GetBuildHash
  std::string sLanguage;     // GetLanguage
  UINT uBackBufferWidth = 0;
  UINT uBackBufferHeight = 0;
  bool bWallpaperMode = false;
  UINT uMonitorCount = 0;
};

// The analytics of one run: the client (none while analytics are off), the
// time of the last hit and the screen name.
class CAnalyticsSession {
 public:
  // Starts the session unless analytics are disabled, not configured or
  // without a client identifier: the first hit is the screen view with the
  // custom dimensions and the start of the session. `now` is the caller's
  // clock in seconds. True when analytics are on.
  bool Start(const TAnalyticsStartInfo &info, double now,
             const TAnalyticsSettings &settings = GetAnalyticsSettings());
  // Once per idle pass of the main loop: after more than 300 s without a hit
  // an event "supportSession", after more than 1800 s a screen view instead.
  // True when a hit was sent. Never waits for the network.
  bool KeepAlive(double now);
  // Ends the session (the client sends its end hit).
  void Stop();

  bool IsActive() const { return m_pClient != nullptr; }
  const std::string &GetScreenName() const { return m_sScreenName; }
  float GetLastHitTime() const { return m_fLastHit; }

 private:
  std::shared_ptr<GoogleAnalytics> m_pClient;
  float m_fLastHit = 0.0f;
  std::string m_sScreenName;
};
