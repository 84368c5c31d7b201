// Power management without a display: idle time, policies, refused suspend.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

namespace {

// Checks the power queries a program without a display sees. The last-input time checks its size
// and lies in the past, and suspend requests are refused with ERROR_NOT_SUPPORTED. Power policies
// never idle into suspend and use SPI_GETPOWEROFFTIMEOUT as their video timeout, the supply status
// is plausible, and power-setting notifications fail so that callers poll. Before each call that
// should fail, the test clears the last error, so the error it then reads came from that call.
TEST(Power, LastInputInfoChecksItsSizeAndLiesInThePast) {
  LASTINPUTINFO lii = {};
  lii.cbSize = 4;
  SetLastError(0);
  EXPECT_FALSE(GetLastInputInfo(&lii));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetLastInputInfo(nullptr));
  lii.cbSize = sizeof(lii);
  ASSERT_TRUE(GetLastInputInfo(&lii));
  // Unsigned subtraction wraps: a dwTime 5 ticks ahead of now gives 0xFFFFFFFB and fails the check
  // below, while any time up to about 24.8 days in the past passes.
  DWORD idle = GetTickCount() - lii.dwTime;
  EXPECT_LT(idle, 0x80000000u) << "the last input is not in the future";
}

TEST(Power, SuspendIsRefusedAndReported) {
  SetLastError(0);
  EXPECT_FALSE(SetSuspendState(FALSE, FALSE, FALSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
  SetLastError(0);
  EXPECT_FALSE(SetSystemPowerState(FALSE, FALSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
}

TEST(Power, PoliciesNeverAskForSuspendAndMatchTheDisplayTimeout) {
  GLOBAL_POWER_POLICY global;
  POWER_POLICY policy;
  // Filling policy with 0xAB first means the zero checks below pass only if the call really wrote
  // those fields.
  std::memset(&policy, 0xAB, sizeof(policy));
  ASSERT_TRUE(GetCurrentPowerPolicies(&global, &policy));
  EXPECT_EQ(policy.user.IdleTimeoutAc, 0u);
  EXPECT_EQ(policy.user.IdleTimeoutDc, 0u);
  EXPECT_EQ(policy.user.IdleAc.Action, PowerActionNone);
  // Starting at -1 means a call that reports success without writing the timeout shows up as a
  // mismatch below.
  int powerOff = -1;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &powerOff, 0));
  EXPECT_EQ(policy.user.VideoTimeoutAc, ULONG(powerOff));
  EXPECT_EQ(policy.user.VideoTimeoutDc, ULONG(powerOff));
}

TEST(Power, SupplyStatusIsConsistent) {
  SYSTEM_POWER_STATUS status;
  ASSERT_TRUE(GetSystemPowerStatus(&status));
  EXPECT_TRUE(status.ACLineStatus == 0 || status.ACLineStatus == 1 || status.ACLineStatus == 255);
  EXPECT_TRUE(status.BatteryLifePercent <= 100 || status.BatteryLifePercent == 255);
  EXPECT_FALSE(GetSystemPowerStatus(nullptr));
}

TEST(Power, NotificationRegistrationAndDevicePowerState) {
  int window = 0;
  // With no display power to follow (headless here) a registration would
  // never deliver anything: it fails, so that the caller polls instead.
  SetLastError(0);
  EXPECT_EQ(RegisterPowerSettingNotification(&window, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE),
            nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(UnregisterPowerSettingNotification(reinterpret_cast<HPOWERNOTIFY>(0x50000)));
  EXPECT_EQ(RegisterPowerSettingNotification(&window, nullptr, 0), nullptr);

  BOOL on = FALSE;
  // INVALID_HANDLE_VALUE is rejected, while an arbitrary other pointer is accepted and reported as
  // powered on.
  EXPECT_FALSE(GetDevicePowerState(INVALID_HANDLE_VALUE, &on));
  EXPECT_TRUE(GetDevicePowerState(&window, &on));
  EXPECT_EQ(on, TRUE);
  const BYTE expected[16] = {0x15, 0x10, 0x73, 0x02, 0x10, 0x45, 0x26, 0x45,
                             0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA};
  // Compares the exported GUID's 16 bytes in memory with the table above, so the layout of its
  // fields is checked too, not only its value.
  EXPECT_EQ(std::memcmp(&GUID_MONITOR_POWER_ON, expected, 16), 0);
}

}  // namespace
