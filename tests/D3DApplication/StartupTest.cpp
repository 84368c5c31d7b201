// Start-up failures: the run stops, and a fatal one ends the process with a
// code that says so.
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Log.h"
#include "ProbeApp.h"
#include "RecordingDevice.h"
#include "TestSupport.h"

namespace {

// The hook counts calls to InternalErrorHook. Each test resets the count to 0 before installing
// it.
int g_iHookCalls = 0;
void CountingHook() { ++g_iHookCalls; }

class RefusingDisplayApp : public ProbeApp {
 public:
  explicit RefusingDisplayApp(std::string commandLine = std::string()) : ProbeApp(std::move(commandLine)) {}
  HRESULT InitDisplaySettings() override { return E_FAIL; }
};

// A failing InitDisplaySettings makes Create return E_FAIL before any CreateDevice call. The
// Direct3D object is released and cleared, m_bReady stays false, and the hook runs once.
TEST(Startup, FailedDisplaySettingsStopBeforeAnyDevice) {
  ScriptedDirect3D d3d;
  RecordingDevice device;
  d3d.m_pDevice = &device;
  RefusingDisplayApp app;
  app.m_pD3D = &d3d;
  g_iHookCalls = 0;
  InternalErrorHook = CountingHook;
  size_t mark = GlobalLog.GetText().size();
  EXPECT_EQ(app.Create(GetModuleHandleA(nullptr)), E_FAIL);
  // The hook is removed straight away, so later tests do not call into it.
  InternalErrorHook = nullptr;
  EXPECT_TRUE(d3d.m_CreateCalls.empty());
  EXPECT_EQ(app.m_pD3D, nullptr);
  EXPECT_EQ(d3d.m_uRefs, 0u);  // released
  EXPECT_FALSE(app.m_bReady);
  EXPECT_EQ(g_iHookCalls, 1);
  EXPECT_NE(GlobalLog.GetText().find("Error in src\\D3DApplication\\d3dapp, line ", mark), std::string::npos);
  // A window may already exist when start-up fails, so it is destroyed here.
  if (app.m_hWnd) DestroyWindow(app.m_hWnd);
}

TEST(Startup, CommandLineWarningsReachTheLogOnceStartUpRuns) {
  ScriptedDirect3D d3d;
  // 4294967296 is 2^32, one more than 32 bits can hold.
  RefusingDisplayApp app("/TESTINGMODE=4294967296,1,1");
  app.m_pD3D = &d3d;
  size_t mark = GlobalLog.GetText().size();
  app.Create(GetModuleHandleA(nullptr));
  EXPECT_NE(GlobalLog.GetText().find("Warning: /TESTINGMODE= number 4294967296 does not fit 32 bits, testing "
                                     "mode off\n",
                                     mark),
            std::string::npos);
  EXPECT_FALSE(app.IsTestingMode());
  if (app.m_hWnd) DestroyWindow(app.m_hWnd);
}

// The only mode offered is 320x240, and Create is expected to end the process. Returning from it
// is a failure.
TEST(ChildProcess, NoUsableAdapter) {
  if (!IsChild("NoUsableAdapter")) GTEST_SKIP() << "runs only as the child of Startup.NoUsableAdapter...";
  ScriptedDirect3D d3d;
  d3d.m_Modes = {{320, 240, 60, D3DFMT_X8R8G8B8}};
  ProbeApp app;
  app.m_pD3D = &d3d;
  app.Create(GetModuleHandleA(nullptr));
  ADD_FAILURE() << "Create came back";
}

TEST(Startup, NoUsableAdapterEndsTheProcessWithAFailureCode) {
  pid_t child = StartChild("NoUsableAdapter", MakeTestDir("noadapter"));
  ASSERT_GT(child, 0);
  // An exit code of 1 is how a fatal start-up failure reports itself.
  EXPECT_EQ(WaitForChild(child, 60000), 1);
}

}  // namespace
