/*
 * Tests the system helpers: registry reads and writes of strings and DWORDs, string list loading,
 * angle wrapping and small vector composers, file sizes, locale facts, a CPU clock estimate,
 * process launching and access to Lua globals. The registry tests write under a key made unique by
 * the process id and a call counter. Each helper is checked both by its return value or HRESULT
 * and by what it leaves in its output argument.
 */
#include "Engine/Utils/SystemUtils.h"

#include "Engine/Utils/Log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <lua.hpp>

#include "TestSupport.h"

namespace {

std::string UniqueKey(const char *what) {
  static int counter = 0;
  return std::string("Software\\FrostmereTest\\") + what + std::to_string(getpid()) + "_" +
         std::to_string(++counter);
}

// Creates the key if needed, stores the given bytes with the given type, then closes the key.
void SetRaw(HKEY root, const std::string &path, const char *name, DWORD type, const std::string &data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(data.data()),
                           static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Polls every 10 ms for up to 6000 tries, about a minute, because the launched processes run on
// their own.
bool WaitForFile(const std::string &path) {
  for (int i = 0; i < 6000; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(RegistryHelpers, ReadStringTakesOnlyTextAndKeepsTheDefault) {
  std::string path = UniqueKey("Read");
  SetRaw(HKEY_CURRENT_USER, path, "Plain", REG_SZ, "C:\\winter.bmp");
  // The zero inside the data ends the string that is read, giving "front".
  SetRaw(HKEY_CURRENT_USER, path, "Zero", REG_SZ, std::string("front\0back", 10));
  SetRaw(HKEY_CURRENT_USER, path, "Empty", REG_SZ, "");
  SetRaw(HKEY_CURRENT_USER, path, "Number", REG_DWORD, std::string("\x01\0\0\0", 4));
  struct Case {
    std::string key;
    const char *name;
    HRESULT result;
    const char *text;
  } cases[] = {
      {path, "Plain", S_OK, "C:\\winter.bmp"},
      {path, "Zero", S_OK, "front"},
      {path, "Empty", S_OK, "default"},  // size 0: unchanged
      {path, "Number", E_FAIL, "default"},
      {path, "Missing", E_FAIL, "default"},
      {path + "\\Missing", "Plain", E_FAIL, "default"},
  };
  // Every failing case, a DWORD value or a missing value or key, returns E_FAIL and leaves the
  // text as it was.
  for (const Case &c : cases) {
    std::string text = "default";
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, c.key.c_str(), c.name, text, true), c.result) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
}

TEST(RegistryHelpers, WriteStringStoresTheTextWithoutZero) {
  std::string path = UniqueKey("Write");
  ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, path.c_str(), "Language", "3: de", true), S_OK);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExA(key, "Language", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, REG_SZ);
  // Five bytes for "3: de" shows that no terminating zero is stored.
  EXPECT_EQ(size, 5u);
  std::string text;
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, path.c_str(), "Language", text, false), S_OK);
  EXPECT_EQ(text, "3: de");
  // A handle that names no key gives E_FAIL.
  EXPECT_EQ(RegWriteString(reinterpret_cast<HKEY>(0x4321), "x", "y", "z", false), E_FAIL);
}

TEST(RegistryHelpers, ReadDwordUnderTheMachineRoot) {
  std::string path = UniqueKey("Dword");
  DWORD stored = 0x01020304;
  SetRaw(HKEY_LOCAL_MACHINE, path, "Number", REG_DWORD, std::string(reinterpret_cast<char *>(&stored), 4));
  SetRaw(HKEY_LOCAL_MACHINE, path, "Text", REG_SZ, "5");
  DWORD value = 7;
  // RegReadDword takes no root and reads under HKEY_LOCAL_MACHINE.
  EXPECT_EQ(RegReadDword(path.c_str(), "Number", value), S_OK);
  EXPECT_EQ(value, stored);
  value = 7;
  // A text value is refused even though it reads as a number. Each failure leaves value at 7.
  EXPECT_EQ(RegReadDword(path.c_str(), "Text", value), E_FAIL);
  EXPECT_EQ(RegReadDword(path.c_str(), "Missing", value), E_FAIL);
  EXPECT_EQ(value, 7u);
  EXPECT_FALSE(IsWow64());
}

TEST(StringLists, SplitAtEveryLineBreak) {
  std::vector<std::string> lines;
  LoadStringList("crlf_lines.txt", lines);
  // A CRLF file breaks at each line break and keeps the empty line between a and b.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b"}));
  LoadStringList("lf_lines.txt", lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", ""}));

  // An empty file and a missing file both leave the list from the previous call, and each logs a
  // failure to open.
  for (const char *name : {"empty_lines.txt", "no such list.txt"}) {
    LoadStringList(name, lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", ""})) << name;
    std::string expected = std::string("Error: Failed to open strings file name \"") + name + "\".";
    EXPECT_NE(GlobalLog.GetText().find(expected), std::string::npos) << name;
  }
}

TEST(SmallHelpers, WrapAngleAndComposers) {
  const float pi = 3.14159265f;
  struct Case {
    float in, out;
  } cases[] = {
      {0.0f, 0.0f}, {1.0f, 1.0f}, {-1.0f, 2 * pi - 1.0f}, {7.0f, 7.0f - 2 * pi}, {-7.0f, 4 * pi - 7.0f}};
  // WrapAngle maps into [0, 2π). For example, -1 becomes 2π−1, 7 becomes 7−2π, and -7 needs two
  // turns to become 4π−7.
  for (const Case &c : cases) EXPECT_NEAR(WrapAngle(c.in), c.out, 1e-5f) << c.in;

  D3DXVECTOR4 v = MakeVector4(1, 2, 3, 4);
  EXPECT_EQ(v.w, 4.0f);
  EXPECT_EQ(MakeVector3(1, 2, 3).z, 3.0f);
  EXPECT_EQ(MakeVector2(1, 2).y, 2.0f);
  D3DXCOLOR c = MakeColor(0.1f, 0.2f, 0.3f, 0.4f);
  EXPECT_EQ(c.a, 0.4f);

  std::string file = MakeTestDir("size") + "ten.bin";
  WriteWholeFile(file, "0123456789");
  bool found = false;
  EXPECT_EQ(GetFileSizeByName(file.c_str(), &found), 10);
  EXPECT_TRUE(found);
  EXPECT_EQ(GetFileSizeByName((file + ".missing").c_str(), &found), 0);
  EXPECT_FALSE(found);

  // The process counts as admin exactly when its effective user is root.
  EXPECT_EQ(IsUserAdmin(), geteuid() == 0);
}

TEST(SmallHelpers, LocaleFacts) {
  // The caller's LC_ALL is saved so it can be restored at the end.
  std::string saved = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
  struct Case {
    const char *locale;
    bool celsius;
  } cases[] = {{"en_US.UTF-8", false}, {"de_DE.UTF-8", true}, {"C", true}, {"en_BZ", false}};
  for (const Case &c : cases) {
    setenv("LC_ALL", c.locale, 1);
    EXPECT_EQ(UsesCelsius(), c.celsius) << c.locale;
  }
  setenv("LC_ALL", "C", 1);
  EXPECT_TRUE(Is24HourClock());
  if (saved.empty())
    unsetenv("LC_ALL");
  else
    setenv("LC_ALL", saved.c_str(), 1);
}

#if defined(__x86_64__) || defined(__i386__)
TEST(SmallHelpers, CpuClockEstimateIsPlausible) {
  unsigned mhz = EstimateCpuMhz();
  EXPECT_GT(mhz, 200u);
  EXPECT_LT(mhz, 10000u);
}
#endif

TEST(SmallHelpers, LaunchProcessWithAndWithoutTheShell) {
  std::string dir = MakeTestDir("launch");
  std::string direct = dir + "direct", shell = dir + "shell";
  std::string line = "touch \"" + direct + "\"";
  // The direct case passes a whole command line. The shell case passes only the quoted parameters.
  EXPECT_TRUE(LaunchProcess("/usr/bin/touch", line.c_str(), false));
  EXPECT_TRUE(WaitForFile(direct));
  std::string parameters = "\"" + shell + "\"";
  EXPECT_TRUE(LaunchProcess("/usr/bin/touch", parameters.c_str(), true));
  EXPECT_TRUE(WaitForFile(shell));
  // A program that does not exist gives false both with and without the shell.
  EXPECT_FALSE(LaunchProcess("/no/such/program", "x", false));
  EXPECT_FALSE(LaunchProcess("/no/such/program", "x", true));
}

TEST(LuaGlobals, SetThenGetThroughTheGlobalsTable) {
  lua_State *state = luaL_newstate();
  ASSERT_NE(state, nullptr);
  lua_pushnumber(state, 5);
  LuaSetGlobal(state, "speed");
  // LuaSetGlobal pops the value it stores.
  EXPECT_EQ(lua_gettop(state), 0) << "the value is taken off the stack";
  ASSERT_EQ(luaL_dostring(state, "copy = speed * 2; name = 'lamp'"), 0);
  LuaGetGlobal(state, "copy");
  EXPECT_EQ(lua_tonumber(state, -1), 10.0);
  LuaGetGlobal(state, "name");
  EXPECT_STREQ(lua_tostring(state, -1), "lamp");
  LuaGetGlobal(state, "absent");
  EXPECT_TRUE(lua_isnil(state, -1));
  // Each LuaGetGlobal pushes one value, nil for an absent name, so three remain on the stack.
  EXPECT_EQ(lua_gettop(state), 3);
  lua_close(state);
}
