// Usage analytics against a loopback collector: the hits of a run, the
// client identifier in the registry, the switches that keep analytics off,
// and a collector that never answers.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <regex>
#include <thread>

#include "../platform/wininet/LoopbackHttpServer.h"
#include "Engine/D3DApplication/GoogleAnalytics.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace {

// Runs during static initialisation, before any test, removing every proxy variable so that no
// proxy setting from the environment applies to the loopback requests.
[[maybe_unused]] const bool kNoProxy = [] {
  for (const char *name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(name);
  return true;
}();

// Key under HKEY_LOCAL_MACHINE that holds ClientGuid, DisableAnalytics, AnalyticsCollector and
// AnalyticsTrackingId in these tests.
const char kKey[] = "Software\\Orvane";
const char kTrackingId[] = "UA-12345678-1";

// Creates the key if it is missing and stores exactly value.size() bytes as REG_SZ, with no
// terminating zero. A failed ASSERT ends only this helper, not the calling test.
void SetString(const char *key, const char *name, const std::string &value) {
  HKEY hkey = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                            nullptr, &hkey, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(hkey, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.data()), (DWORD)value.size());
  RegCloseKey(hkey);
}

// Same as SetString, storing a four-byte REG_DWORD.
void SetDword(const char *key, const char *name, DWORD value) {
  HKEY hkey = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                            nullptr, &hkey, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(hkey, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
  RegCloseKey(hkey);
}

// The raw stored value: type and bytes; false when absent.
bool ReadRaw(const char *name, DWORD &type, std::string &bytes) {
  HKEY hkey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &hkey) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  // The first query passes a null buffer and so returns only the type and size. The second fills
  // the buffer and runs only when the value exists and is non-empty, so an empty value yields true
  // with no bytes.
  LONG result = RegQueryValueExA(hkey, name, nullptr, &type, nullptr, &size);
  bytes.assign(size, '\0');
  if (result == ERROR_SUCCESS && size)
    result = RegQueryValueExA(hkey, name, nullptr, &type, reinterpret_cast<BYTE *>(bytes.data()), &size);
  RegCloseKey(hkey);
  return result == ERROR_SUCCESS;
}

// Every test has a registry of its own.
class AnalyticsTest : public testing::Test {
 protected:
  // The previous home is saved for TearDown; an unset variable is restored as an empty string.
  // Each test then gets a fresh home directory.
  void SetUp() override {
    const char *home = std::getenv("FROSTMERE_HOME");
    m_sOldHome = home ? home : "";
    setenv("FROSTMERE_HOME", MakeTestDir("home").c_str(), 1);
    // The server member is constructed before SetUp runs, so its port is already known.
    m_Settings.sCollectorHost = "127.0.0.1";
    m_Settings.wCollectorPort = m_Server.GetPort();
    m_Settings.sTrackingId = kTrackingId;
  }
  void TearDown() override { setenv("FROSTMERE_HOME", m_sOldHome.c_str(), 1); }

  // Wallpaper mode gives one monitor, otherwise two. These end up as cd3 and cd4 in the start hit.
  TAnalyticsStartInfo StartInfo(bool wallpaper = false) {
    TAnalyticsStartInfo info;
    info.sProductName = "Frostmere Screensaver";
    info.sBuildHash = "release_2.4_3f2a9c";
    info.sLanguage = "de";
    info.uBackBufferWidth = 1920;
    info.uBackBufferHeight = 1080;
    info.bWallpaperMode = wallpaper;
    info.uMonitorCount = wallpaper ? 1 : 2;
    return info;
  }

  // The body of request `index`, after waiting for it.
  std::string Body(size_t index) {
    // Waits until at least index + 1 requests have arrived. If one is still missing, the failure
    // is recorded and an empty body is returned.
    EXPECT_TRUE(m_Server.WaitForRequests(index + 1));
    std::vector<TRecordedRequest> requests = m_Server.GetRequests();
    return index < requests.size() ? requests[index].sBody : std::string();
  }

  std::string m_sOldHome;
  LoopbackHttpServer m_Server;
  TAnalyticsSettings m_Settings;
};

TEST_F(AnalyticsTest, ARunSendsItsStartKeepAlivesAndEnd) {
  const double t0 = 12.5;
  std::string base;
  // Carried by every hit: sr is the back-buffer size and ul the language. av holds only the part
  // of the build hash after its last underscore. an is the product name with the space turned into
  // an underscore.
  std::string common = "&sr=1920x1080&ul=de&av=3f2a9c&an=Frostmere_Screensaver";
  {
    CAnalyticsSession session;
    ASSERT_TRUE(session.Start(StartInfo(), t0, m_Settings));
    EXPECT_EQ(session.GetScreenName(), "Frostmere_Screensaver/Screensaver");
    std::string cid = GetAnalyticsClientId();
    // The client identifier is read back after Start has stored it.
    base = "v=1&tid=UA-12345678-1&ds=app&cid=" + cid;

    // cd1 is the Windows version, "Unknown" with none in this test's registry; cd3 is the
    // wallpaper flag and cd4 the monitor count.
    EXPECT_EQ(Body(0), base + "&t=screenview&cd=Frostmere_Screensaver/Screensaver" + common +
                           "&cd1=Unknown&cd3=False&cd4=2&sc=start");
    TRecordedRequest first = m_Server.GetRequests()[0];
    EXPECT_EQ(first.sMethod, "POST");
    EXPECT_EQ(first.sTarget, "/collect");
    EXPECT_EQ(first.Headers["referer"], "Application");
    EXPECT_EQ(first.Headers["content-type"], "text/plain; charset=UTF-8");

    // Clock steps: nothing before 300 s, an event after, a screen view after 1800 s.
    struct TStep {
      double at;
      bool sends;
    } steps[] = {{t0 + 1.0, false},  {t0 + 300.0, false}, {t0 + 350.0, true},  {t0 + 600.0, false},
                 {t0 + 651.0, true}, {t0 + 2452.0, true}, {t0 + 2752.0, false}};
    // Counts the start hit already received.
    size_t received = 1;
    for (const TStep &step : steps) {
      EXPECT_EQ(session.KeepAlive(step.at), step.sends) << step.at;
      // One hit at a time, so that they arrive in order.
      if (step.sends) {
        EXPECT_TRUE(m_Server.WaitForRequests(++received));
      }
    }
    EXPECT_EQ(Body(1), base + "&t=event&ec=general&ea=supportSession" + common);
    EXPECT_EQ(Body(2), base + "&t=event&ec=general&ea=supportSession" + common);
    EXPECT_EQ(Body(3), base + "&t=screenview&cd=Frostmere_Screensaver/Screensaver" + common);
    // The last hit time is a float, so the expected step time is cast to match.
    EXPECT_EQ(session.GetLastHitTime(), (float)(t0 + 2452.0));
    EXPECT_EQ(m_Server.GetRequestCount(), 4u);
  }
  // Destroying the session sends the end event with sc=end; Body waits for it.
  EXPECT_EQ(Body(4), base + "&t=event&ec=general&ea=end" + common + "&sc=end");
}

TEST_F(AnalyticsTest, WallpaperModeAndRecordedSystemVersion) {
  // Both version numbers are present, so cd1 becomes "10.0".
  SetDword("Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentMajorVersionNumber", 10);
  SetDword("Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentMinorVersionNumber", 0);
  CAnalyticsSession session;
  ASSERT_TRUE(session.Start(StartInfo(true), 0.0, m_Settings));
  EXPECT_EQ(session.GetScreenName(), "Frostmere_Screensaver/Wallpaper");
  std::string body = Body(0);
  EXPECT_NE(body.find("&t=screenview&cd=Frostmere_Screensaver/Wallpaper&"), std::string::npos) << body;
  const std::string tail = "&an=Frostmere_Screensaver&cd1=10.0&cd3=True&cd4=1&sc=start";
  ASSERT_GE(body.size(), tail.size());
  EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
}

TEST_F(AnalyticsTest, WindowsVersionStringSources) {
  const char *key = "Software\\Microsoft\\Windows NT\\CurrentVersion";
  // With no values the result is "Unknown". The CurrentVersion string is used until both DWORD
  // numbers exist; then "major.minor" wins.
  EXPECT_EQ(GetWindowsVersionString(), "Unknown");
  SetString(key, "CurrentVersion", "6.3");
  EXPECT_EQ(GetWindowsVersionString(), "6.3");
  SetDword(key, "CurrentMajorVersionNumber", 10);
  EXPECT_EQ(GetWindowsVersionString(), "6.3");  // both numbers are needed
  SetDword(key, "CurrentMinorVersionNumber", 2);
  EXPECT_EQ(GetWindowsVersionString(), "10.2");
}

TEST_F(AnalyticsTest, ClientGuidIsCreatedOnceInItsLayoutAndReused) {
  std::string first = GetAnalyticsClientId();
  // Upper-case hexadecimal in groups of 8, 4, 4, 4 and 12.
  EXPECT_TRUE(
      std::regex_match(first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << first;
  DWORD type = 0;
  std::string raw;
  ASSERT_TRUE(ReadRaw("ClientGuid", type, raw));
  EXPECT_EQ(type, (DWORD)REG_SZ);
  EXPECT_EQ(raw, first);  // 36 bytes, no terminating zero
  // A second call returns the stored identifier rather than drawing a new one.
  EXPECT_EQ(GetAnalyticsClientId(), first);

  // A stored identifier is used as it stands.
  SetString(kKey, "ClientGuid", "0000AAAA-1111-2222-3333-444455556666");
  EXPECT_EQ(GetAnalyticsClientId(), "0000AAAA-1111-2222-3333-444455556666");
  {
    CAnalyticsSession session;
    ASSERT_TRUE(session.Start(StartInfo(), 0.0, m_Settings));
    EXPECT_NE(Body(0).find("&cid=0000AAAA-1111-2222-3333-444455556666&"), std::string::npos);
  }
  // Another installation draws another identifier.
  setenv("FROSTMERE_HOME", MakeTestDir("other-home").c_str(), 1);
  // A different home means a different registry, so a new identifier is drawn.
  EXPECT_NE(GetAnalyticsClientId(), first);
}

TEST_F(AnalyticsTest, AnalyticsStayOffWithoutSendingAnything) {
  // In each case Start must fail, nothing may be sent, and no client identifier may be stored.
  struct TCase {
    const char *name;
    bool disable;
    bool configured;
    bool registryBroken;
  } cases[] = {
      {"DisableAnalytics present", true, true, false},
      {"no collector configured", false, false, false},
      {"identifier cannot be stored", false, true, true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The directory name is built from the flags, so each case gets a registry of its own.
    std::string home = MakeTestDir(std::string("off-") + (c.disable ? "d" : "") + (c.configured ? "c" : "") +
                                   (c.registryBroken ? "b" : ""));
    if (c.registryBroken) {
      // The configuration directory cannot be made: a file stands in its place.
      WriteWholeFile(home + "/blocker", "");
      // home now names a file, so the configuration directory beneath it cannot be created.
      home += "/blocker";
    }
    setenv("FROSTMERE_HOME", home.c_str(), 1);
    // The value is empty: only its presence disables analytics.
    if (c.disable) SetString(kKey, "DisableAnalytics", "");
    EXPECT_EQ(IsAnalyticsDisabled(), c.disable);
    TAnalyticsSettings settings = m_Settings;
    // Without a tracking identifier the settings count as unconfigured.
    if (!c.configured) settings.sTrackingId.clear();

    LogCapture log;
    {
      CAnalyticsSession session;
      EXPECT_FALSE(session.Start(StartInfo(), 0.0, settings));
      EXPECT_FALSE(session.IsActive());
      // Even 5000 s later, an inactive session sends no keep-alive.
      EXPECT_FALSE(session.KeepAlive(5000.0));
    }
    // The "not configured" message appears only in the unconfigured case, not for a disabled or
    // broken one.
    EXPECT_EQ(log.Count("Analytics are not configured"), c.configured ? 0u : 1u);
    DWORD type = 0;
    std::string raw;
    // No case may leave a ClientGuid behind.
    EXPECT_FALSE(ReadRaw("ClientGuid", type, raw));
  }
  // Nothing was started, so nothing can still be on its way.
  EXPECT_EQ(m_Server.GetConnectionCount(), 0u);
  // Neither empty settings nor a host without port and tracking identifier count as configured.
  EXPECT_FALSE(IsAnalyticsConfigured(TAnalyticsSettings()));
  TAnalyticsSettings hostOnly;
  hostOnly.sCollectorHost = "collector.example";
  EXPECT_FALSE(IsAnalyticsConfigured(hostOnly));
}

TEST_F(AnalyticsTest, ProductSettingsShipWithNoCollector) {
  // The built-in settings name no collector, and Start without settings uses them.
  EXPECT_FALSE(IsAnalyticsConfigured(GetAnalyticsSettings()));
  LogCapture log;
  CAnalyticsSession session;
  EXPECT_FALSE(session.Start(StartInfo(), 0.0));
  EXPECT_EQ(log.Count("Analytics are not configured"), 1u);
}

// Only http and https are accepted, with a host, an optional port in 1..65535 and at most a
// trailing slash. A missing port is left as 0; any path is rejected.
TEST(AnalyticsSettings, CollectorAddresses) {
  const struct {
    const char *text;
    bool ok;
    const char *host;
    INTERNET_PORT port;
    bool secure;
  } cases[] = {
      {"https://collector.example", true, "collector.example", 0, true},
      {"http://10.0.0.7:8080/", true, "10.0.0.7", 8080, false},
      {"https://collector.example:443", true, "collector.example", 443, true},
      {"collector.example", false, "", 0, false},
      {"ftp://collector.example", false, "", 0, false},
      {"https://", false, "", 0, false},
      {"https://host:0", false, "", 0, false},
      {"https://host:70000", false, "", 0, false},
      {"https://host/collect", false, "", 0, false},
      {"https://us er@host", false, "", 0, false},
  };
  for (const auto &c : cases) {
    TAnalyticsSettings settings;
    EXPECT_EQ(ParseAnalyticsCollector(c.text, settings), c.ok) << c.text;
    // Rejected inputs are not checked for what they leave in the settings.
    if (!c.ok) continue;
    EXPECT_EQ(settings.sCollectorHost, c.host) << c.text;
    EXPECT_EQ(settings.wCollectorPort, c.port) << c.text;
    EXPECT_EQ(settings.bSecure, c.secure) << c.text;
  }
}

// Usage data goes out only to a collector the settings name; as shipped
// they name none.
TEST_F(AnalyticsTest, TheCollectorAndTrackingIdentifierComeFromTheSettings) {
  {
    LogCapture log;
    // An empty registry is unconfigured without any "Analytics:" message.
    EXPECT_FALSE(IsAnalyticsConfigured(ReadAnalyticsSettings()));
    EXPECT_EQ(log.Count("Analytics:"), 0u) << "nothing configured is no fault";
  }
  // The collector is given as an address carrying the loopback port.
  SetString(kKey, "AnalyticsCollector", "http://127.0.0.1:" + std::to_string(m_Server.GetPort()));
  SetString(kKey, "AnalyticsTrackingId", kTrackingId);
  TAnalyticsSettings settings = ReadAnalyticsSettings();
  ASSERT_TRUE(IsAnalyticsConfigured(settings));
  EXPECT_EQ(settings.sCollectorHost, "127.0.0.1");
  EXPECT_EQ(settings.wCollectorPort, m_Server.GetPort());
  EXPECT_EQ(settings.sTrackingId, kTrackingId);
  {
    CAnalyticsSession session;
    EXPECT_TRUE(session.Start(StartInfo(), 0.0, settings));
    EXPECT_NE(Body(0).find("&tid=" + std::string(kTrackingId)), std::string::npos);
  }
  // A value that cannot be used switches analytics off and says which.
  SetString(kKey, "AnalyticsTrackingId", "UA 1&x=2");
  {
    LogCapture log;
    // The log names the offending value, here a tracking identifier containing a space and '&'.
    EXPECT_FALSE(IsAnalyticsConfigured(ReadAnalyticsSettings()));
    EXPECT_EQ(log.Count("Analytics: \"AnalyticsTrackingId\" is not a tracking identifier"), 1u);
  }
  SetString(kKey, "AnalyticsTrackingId", kTrackingId);
  SetString(kKey, "AnalyticsCollector", "collector.example");
  {
    LogCapture log;
    // A collector without a scheme is rejected with its own message.
    EXPECT_FALSE(IsAnalyticsConfigured(ReadAnalyticsSettings()));
    EXPECT_EQ(log.Count("Analytics: \"AnalyticsCollector\" is not an http:// or https:// address"), 1u);
  }
}

// Drives the hit client directly with a fixed identifier. Custom metrics and dimensions go into
// the next hit only, as the third step shows. App name, language and version persist into later
// hits, including the end hit. Values are percent-encoded, and an is "undefined" until SetAppName.
// Post sends its body as given, without the base fields.
TEST_F(AnalyticsTest, HitPartsPendingParametersAndEncoding) {
  std::string cid = "CID";
  std::string base = "v=1&tid=UA-12345678-1&ds=app&cid=CID";
  {
    GoogleAnalytics client(cid, m_Settings);
    struct TStep {
      std::function<void()> send;
      std::string body;
    } steps[] = {
        {[&] { client.SendTiming("load", 1500); },
         base + "&t=timing&utc=general&utv=load&utt=1500&an=undefined"},
        {[&] {
           client.SetCustomMetric(2, 7);
           client.SetCustomDimension(5, "x");
           client.SendEvent("play");
         },
         base + "&t=event&ec=general&ea=play&an=undefined&cm2=7&cd5=x"},
        {[&] { client.SendEvent("again"); }, base + "&t=event&ec=general&ea=again&an=undefined"},
        {[&] {
           client.SetAppName("A&B=C");
           client.SetUserLanguage("en&tid=UA-1");
           client.SetAppVersion("1.0 beta");
           client.SetCustomDimension(1, "a+b%");
           client.SendScreenView("Main/Menu #1");
         },
         base +
             "&t=screenview&cd=Main/Menu%20%231&ul=en%26tid%3DUA-1&av=1.0%20beta&an=A%26B%3DC&cd1=a%2Bb%25"},
        {[&] { client.Post("raw=1&x"); }, "raw=1&x"},
    };
    size_t i = 0;
    for (TStep &step : steps) {
      step.send();
      EXPECT_EQ(Body(i++), step.body);
    }
  }
  // Destroying the client sends the end event with the persisting fields but not the one-off cd1.
  EXPECT_EQ(Body(5),
            base + "&t=event&ec=general&ea=end&ul=en%26tid%3DUA-1&av=1.0%20beta&an=A%26B%3DC&sc=end");
}

TEST_F(AnalyticsTest, RequestsThatCannotStartAreDroppedWithTheirError) {
  // An empty host fails at once with ERROR_INTERNET_INVALID_URL.
  AsyncHttpClient noHost("");
  std::string body = "v=1";
  EXPECT_FALSE(noHost.PostCollect(body));
  EXPECT_EQ(noHost.GetLastErrorCode(), (DWORD)ERROR_INTERNET_INVALID_URL);

  AsyncHttpClient client("127.0.0.1", m_Server.GetPort());
  // An object name containing a space is refused with ERROR_INVALID_PARAMETER before anything is
  // sent.
  EXPECT_FALSE(client.SendRequest("POST", "bad object", &body, "Application"));
  EXPECT_EQ(client.GetLastErrorCode(), (DWORD)ERROR_INVALID_PARAMETER);
  // The client still works for the next request.
  EXPECT_TRUE(client.Get("ping", nullptr));
  ASSERT_TRUE(m_Server.WaitForRequests(1));
  EXPECT_EQ(m_Server.GetRequests()[0].sTarget, "/ping");
  // Exactly one request proves the refused POST never reached the server; "ping" arrived as
  // "/ping".
  EXPECT_EQ(m_Server.GetRequestCount(), 1u);
}

TEST(PercentEncodeTest, OnlyPlainCharactersStay) {
  struct TCase {
    const char *in;
    const char *out;
  } cases[] = {
      {"", ""},
      {"Frostmere_Screensaver/Wallpaper", "Frostmere_Screensaver/Wallpaper"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b&c=d", "a%20b%26c%3Dd"},
      {"+%#?\r\n", "%2B%25%23%3F%0D%0A"},
      {"\xC3\xA9", "%C3%A9"},
  };
  // Letters, digits, "-._~", "/" and "_" stay; every other byte becomes %XX in upper-case
  // hexadecimal. UTF-8 bytes are encoded one by one.
  for (const TCase &c : cases) EXPECT_EQ(PercentEncode(c.in), c.out);
  EXPECT_EQ(IntToString(-42), "-42");
  EXPECT_EQ(IntToString(1500), "1500");
}

// The main loop on an injected clock, with a collector that takes every hit
// and answers none: the loop must go on all the same.
TEST_F(AnalyticsTest, ACollectorThatNeverAnswersNeverHoldsTheLoop) {
  // With false, this server takes requests but answers none until StartAnswering is called.
  LoopbackHttpServer silent(false);
  m_Settings.wCollectorPort = silent.GetPort();
  std::atomic<bool> loopDone{false};
  // Should the loop wait for the network, the collector answers after a
  // minute and the check below fails instead of the test hanging.
  std::thread watchdog([&] {
    // Up to 600 × 100 ms, one minute, then the watchdog makes the server answer.
    for (int i = 0; i < 600 && !loopDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!loopDone) silent.StartAnswering();
  });

  // Every true from KeepAlive counts, events and screen views alike. About one per 300 s over 3100
  // s gives ten.
  const int kHits = 10;
  {
    CAnalyticsSession session;
    ASSERT_TRUE(session.Start(StartInfo(), 0.0, m_Settings));
    double now = 0.0;
    int sent = 0, frames = 0;
    // 25 frames a second for a simulated 3100 s: a keep-alive every 300 s.
    for (; frames < 25 * 3100; ++frames) {
      now += 0.04;
      if (session.KeepAlive(now)) ++sent;
    }
    EXPECT_EQ(sent, kHits);
    // 77500 frames confirms the loop ran to its end.
    EXPECT_EQ(frames, 77500);
  }
  // Read before loopDone is set. Had the loop blocked for the watchdog's minute, the server would
  // have answered and this would be true.
  bool answeredDuringLoop = silent.HasAnswered();
  loopDone = true;
  watchdog.join();
  EXPECT_FALSE(answeredDuringLoop);
  // Start, the keep-alives and the end all went out unanswered.
  EXPECT_TRUE(silent.WaitForRequests(1 + kHits + 1));
  EXPECT_FALSE(silent.HasAnswered());
}

}  // namespace
