// The loading screen on a real headless device: the scene's progress steps
// are counted and drawn, and the run goes on to its frames.
#include <gtest/gtest.h>

#include <platform/paths.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "ShellTestApp.h"
#include "TestSupport.h"

namespace {

class CLoadingApp : public CShellTestApp {
 public:
  using CShellTestApp::CShellTestApp;
  bool LoadScene() override {
    m_nLoadingTotal = 40;
    for (int i = 0; i < 40; ++i) OnLoadingProgress(i, 40);
    m_nProgressAfterLoad = m_nLoadingProgress;
    return true;
  }
  void DrawKeyHelp(DWORD color, unsigned x, unsigned y, unsigned spacing) override {
    ++m_nKeyHelpDrawn;
    CShellTestApp::DrawKeyHelp(color, x, y, spacing);
  }
  unsigned m_nProgressAfterLoad = 0;
  unsigned m_nKeyHelpDrawn = 0;
  unsigned LastPercent() const { return m_uLastPercent; }
  using CScreensaverApp::m_bHostWindowMode;
};

// Runs in a forked child: 0 when every check held. The key list shows on the
// screensaver's loading screens; keys never reach a host's hack, which shows
// none.
int RunLoadingApp(const std::string &dir, bool hack) {
  if (chdir(dir.c_str()) != 0) return 10;
  CLoadingApp app("\"/usr/bin/frostmere\" /TESTINGMODE=1,0,1");
  app.m_bHostWindowMode = hack;
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
  if (app.m_nProgressAfterLoad != 40) return 12;
  if (app.LastPercent() != 100) return 13;
  if ((app.m_nKeyHelpDrawn > 0) == hack) return 15;
  if (app.Run() != 0) return 14;
  app.DestroyWindowAndDevice();
  return 0;
}

int RunScreensaverLoading(const std::string &dir) { return RunLoadingApp(dir, false); }
int RunHackLoading(const std::string &dir) { return RunLoadingApp(dir, true); }

// The window is made twice the back buffer's size before the first loading
// screen: the screen is laid out on the back buffer all the same (the bar at
// 499/600 of its height, the logo centred on it).
class CLayoutApp : public CShellTestApp {
 public:
  using CShellTestApp::CShellTestApp;
  bool LoadScene() override {
    m_nLoadingTotal = 2;
    UINT width = m_d3dpp.BackBufferWidth, height = m_d3dpp.BackBufferHeight;
    SetWindowPos(m_hWnd, nullptr, 0, 0, (int)width * 2, (int)height * 2, SWP_NOZORDER | SWP_NOACTIVATE);
    OnLoadingProgress(0, 2);  // 50 %
    m_iResult = Check(width, height);
    OnLoadingProgress(1, 2);
    return true;
  }
  // 0 when the bar and the logo stand where the back buffer puts them.
  int Check(UINT width, UINT height) {
    // The presented frame: a discarded back buffer holds nothing after Present.
    IDirect3DSurface9 *copy = nullptr;
    D3DDISPLAYMODE mode;
    if (FAILED(m_pd3dDevice->GetDisplayMode(0, &mode))) return 20;
    int result = 0;
    D3DLOCKED_RECT locked;
    if (FAILED(m_pd3dDevice->CreateOffscreenPlainSurface(std::max(mode.Width, width), std::max(mode.Height, height),
                                                         D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr)) ||
        FAILED(m_pd3dDevice->GetFrontBufferData(0, copy)) || FAILED(copy->LockRect(&locked, nullptr, 0))) {
      result = 21;
    } else {
      auto pixel = [&](int x, int y) {
        return *reinterpret_cast<const DWORD *>(static_cast<const BYTE *>(locked.pBits) + y * locked.Pitch +
                                                x * 4);
      };
      auto channel = [](DWORD c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
      int barY = static_cast<int>(499.0f * height / 600.0f);
      // Foreground over the first half, background beyond, in the tuned colours.
      auto near = [&](DWORD c, const D3DXCOLOR &want) {
        const float parts[3] = {want.b, want.g, want.r};
        for (int k = 0; k < 3; ++k)
          if (std::abs(channel(c, 8 * k) - static_cast<int>(parts[k] * 255.0f + 0.5f)) > 8) return false;
        return true;
      };
      // The bar is about one pixel high: the row whose centre it covers.
      auto barAt = [&](float x, const D3DXCOLOR &want) {
        for (int y = barY - 1; y <= barY + 2; ++y)
          if (near(pixel(static_cast<int>(width * x), y), want)) return true;
        return false;
      };
      if (!barAt(0.45f, m_BarForeColor))
        result = 22;
      else if (!barAt(0.55f, m_BarBackColor))
        result = 23;
      else {
        // The snowflake's centre: 1/3 of the logo's height below its top.
        float scale = height / 1080.0f;
        int h = static_cast<int>(428 * scale);
        int top = static_cast<int>((height - h) * 0.5f);
        int cx = static_cast<int>(width / 2), cy = top + static_cast<int>(160 * scale);
        int blue = 0;
        for (int y = cy - 3; y <= cy + 3; ++y)
          for (int x = cx - 3; x <= cx + 3; ++x) blue = std::max(blue, channel(pixel(x, y), 0));
        if (blue < 150) result = 24;
      }
      copy->UnlockRect();
    }
    if (copy) copy->Release();
    return result;
  }
  int m_iResult = -1;
};

int RunLayoutApp(const std::string &dir) {
  if (chdir(dir.c_str()) != 0) return 10;
  CLayoutApp app("\"/usr/bin/frostmere\" /TESTINGMODE=0,0,0");
  if (FAILED(app.Create(GetModuleHandleA(nullptr)))) return 11;
  int result = app.m_iResult;
  app.Run();
  app.DestroyWindowAndDevice();
  return result;
}

int RunInChild(int (*run)(const std::string &), const std::string &dir) {
  pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    _exit(run(dir));
  }
  if (pid <= 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace

TEST(ShellLoadingScreen, LaidOutOnTheBackBufferWhenTheWindowIsLarger) {
  // 22/23: the bar is not where the back buffer puts it; 24: no logo.
  EXPECT_EQ(0, RunInChild(RunLayoutApp, MakeTestDir("loading-layout")));
}

TEST(ShellLoadingScreen, StepsAreCountedAndTheRunGoesOn) {
  std::string dir = MakeTestDir("loading");
  std::string log = PlatformGetUserDir(PlatformDir::State) + "Frostmere.log";
  unlink(log.c_str());
  pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    _exit(RunScreensaverLoading(dir));
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string text = ReadWholeFile(log);
  EXPECT_EQ(text.find("Loading index:"), std::string::npos) << "every step was counted";
  EXPECT_EQ(text.find("DrawLoadingScreen FAILED"), std::string::npos);
  EXPECT_FALSE(ReadWholeFile(dir + "/Frostmere01.jpg").empty());
}

TEST(ShellLoadingScreen, AHostsHackShowsNoKeyList) {
  // 15: the key list was drawn (or, for the screensaver, missing).
  EXPECT_EQ(0, RunInChild(RunHackLoading, MakeTestDir("loading-hack")));
}
