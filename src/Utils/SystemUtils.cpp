/*
 * Wraps Windows and runtime services the engine needs: registry reads and writes, a rough
 * processor speed estimate from the time-stamp counter, user locale queries, file and process
 * helpers, an administrator check and two Lua global accessors. The functions keep no state
 * between calls and can be called in any order. Each registry helper opens its own key through a
 * RegistryKeyHolder and reports any failure as E_FAIL rather than the system error code.
 */
#include "Engine/Utils/SystemUtils.h"

#include "Engine/Utils/Log.h"
#include "Engine/Utils/Storage.h"
#include "RegistryKeyHolder.h"

#include <platform/files.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <lua.hpp>

namespace {

// The processor's cycles over one timed wait; `wait` false measures the cost
// of the timing itself.
long long MeasureCycles(bool wait) {
  // The time-stamp count is taken before and after, so the result spans the whole call, including
  // the frequency and counter queries; if the frequency query fails, no wait happens and only that
  // overhead is counted.
  unsigned long long start = __rdtsc();
  LARGE_INTEGER frequency;
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
    // Counter ticks in 50 ms: for example, a 10,000,000 Hz counter gives 10,000 * 50 = 500,000
    // ticks.
    long long ticks = frequency.QuadPart / 1000 * 50;
    LARGE_INTEGER first, now;
    QueryPerformanceCounter(&first);
    do {
      QueryPerformanceCounter(&now);
    } while (wait ? now.QuadPart - first.QuadPart < ticks : now.QuadPart - first.QuadPart == ticks);
  }
  return static_cast<long long>(__rdtsc() - start);
}

std::string LocaleText(LCTYPE type) {
  char text[16];
  // Returns an empty string when the query fails; the 16-byte buffer bounds what a value may hold.
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, type, text, sizeof(text)) <= 0) return std::string();
  return text;
}

}  // namespace

bool IsWow64() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

HRESULT RegReadString(HKEY root, const char *subkey, const char *valueName, std::string &text,
                      bool use64BitView) {
  // The 64-bit view is asked for only when running under WOW64; a native process reads its own
  // view whatever the flag.
  REGSAM access = KEY_READ | ((use64BitView && IsWow64()) ? KEY_WOW64_64KEY : 0);
  RegistryKeyHolder key;
  if (RegOpenKeyExA(root, subkey, 0, access, key.Out()) != ERROR_SUCCESS) return E_FAIL;
  DWORD type = 0, size = 0;
  // The first query passes no buffer and only learns the type and byte size; any type but REG_SZ
  // fails.
  if (RegQueryValueExA(key.Get(), valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return E_FAIL;
  std::string data(size, '\0');
  // A zero-size value skips the second read and leaves `text` untouched, while still returning
  // S_OK.
  if (size && RegQueryValueExA(key.Get(), valueName, nullptr, nullptr, reinterpret_cast<BYTE *>(data.data()),
                               &size) != ERROR_SUCCESS)
    return E_FAIL;
  if (!key.Close()) return E_FAIL;
  if (size != 0) {
    data.resize(size);
    // The stored size may include a terminating NUL, so the text is cut at the first NUL found.
    size_t zero = data.find('\0');
    text = zero == std::string::npos ? data : data.substr(0, zero);
  }
  return S_OK;
}

HRESULT RegReadDword(const char *subkey, const char *valueName, DWORD &value) {
  // Always reads HKEY_LOCAL_MACHINE, in the 64-bit view whenever the process runs under WOW64.
  REGSAM access = KEY_READ | (IsWow64() ? KEY_WOW64_64KEY : 0);
  RegistryKeyHolder key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, access, key.Out()) != ERROR_SUCCESS) return E_FAIL;
  DWORD type = 0, size = sizeof(DWORD), read = 0;
  // The read fails unless the value is stored as REG_DWORD; `value` is written only once the key
  // has also closed cleanly.
  if (RegQueryValueExA(key.Get(), valueName, nullptr, &type, reinterpret_cast<BYTE *>(&read), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD)
    return E_FAIL;
  if (!key.Close()) return E_FAIL;
  value = read;
  return S_OK;
}

HRESULT RegWriteString(HKEY root, const char *subkey, const char *valueName, const std::string &text,
                       bool use64BitView) {
  REGSAM access = KEY_SET_VALUE | ((use64BitView && IsWow64()) ? KEY_WOW64_64KEY : 0);
  RegistryKeyHolder key;
  // RegCreateKeyExA opens the key, or creates it when missing.
  if (RegCreateKeyExA(root, subkey, 0, const_cast<LPSTR>(""), REG_OPTION_NON_VOLATILE, access, nullptr,
                      key.Out(), nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  if (RegSetValueExA(key.Get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.data()),
                     static_cast<DWORD>(text.size())) != ERROR_SUCCESS)
    return E_FAIL;
  // The outcomes of the flush and the close do not change the result: success is reported once the
  // value is set.
  RegFlushKey(key.Get());
  key.Close();
  return S_OK;
}

unsigned int EstimateCpuMhz() {
  long long withWait = MeasureCycles(true);
  long long overhead = MeasureCycles(false);
  // Cycles over 50 ms divided by 50,000 gives cycles per microsecond, which is MHz: 150,000,000
  // cycles less 50,000 of overhead gives 2999 MHz.
  return static_cast<unsigned int>((withWait - overhead) / 50000);
}

void LoadStringList(const std::string &fileName, std::vector<std::string> &lines) {
  Storage::CMainStorage *storage = GetMainStorage();
  Storage::IStorageFile *file = storage ? storage->Open(fileName) : nullptr;
  // A missing or empty file is logged and leaves `lines` as it was.
  if (!file || file->GetSize() == 0) {
    LogPrintf(GlobalLog, "Error: Failed to open strings file name \"%s\".\n", fileName.c_str());
    if (file) storage->Close(file);
    return;
  }
  std::string buffer(file->GetSize(), '\0');
  // The buffer is trimmed to the bytes actually read.
  buffer.resize(file->Read(buffer.data(), static_cast<unsigned int>(buffer.size())));
  storage->Close(file);
  lines.clear();
  size_t start = 0;
  for (size_t i = 0; i < buffer.size(); ++i) {
    // CR and LF each end a line, so "a\r\nb" gives "a", "", "b".
    if (buffer[i] == '\r' || buffer[i] == '\n') {
      lines.push_back(buffer.substr(start, i - start));
      start = i + 1;
    }
  }
  // The text after the last break is always added, so "a\n" gives "a" and "", and an unbroken file
  // gives one line.
  lines.push_back(buffer.substr(start));
}

D3DXVECTOR2 MakeVector2(float x, float y) { return D3DXVECTOR2(x, y); }
D3DXVECTOR3 MakeVector3(float x, float y, float z) { return D3DXVECTOR3(x, y, z); }
D3DXVECTOR4 MakeVector4(float x, float y, float z, float w) { return D3DXVECTOR4(x, y, z, w); }
D3DXCOLOR MakeColor(float r, float g, float b, float a) { return D3DXCOLOR(r, g, b, a); }

long GetFileSizeByName(const char *path, bool *found) {
  // A null path or a file that cannot be opened gives 0 and sets `*found` to false when `found` is
  // given.
  FILE *file = path ? PlatformFOpen(path, "rb") : nullptr;
  if (found) *found = file != nullptr;
  if (!file) return 0;
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  std::fclose(file);
  return size;
}

// LOCALE_ITIME holds "1" for a 24-hour clock.
bool Is24HourClock() { return LocaleText(LOCALE_ITIME) == "1"; }

bool UsesCelsius() {
  std::string geoId = LocaleText(LOCALE_IGEOID);
  // When the user's geographic id cannot be read, Celsius is assumed.
  if (geoId.empty()) return true;
  long id = std::strtol(geoId.c_str(), nullptr, 10);
  return id != 24 && id != 244;
}

float WrapAngle(float angle) {
  const float twoPi = 6.28318530718f;
  float wrapped = std::fmod(angle, twoPi);
  // fmod keeps the sign of `angle`, so negatives are shifted up by one turn: 7 gives about 0.717,
  // and -1 gives about 5.283.
  return wrapped < 0.0f ? wrapped + twoPi : wrapped;
}

bool IsUserAdmin() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                0, &admins))
    return false;
  BOOL member = FALSE;
  // A null token makes CheckTokenMembership test the calling thread's effective token; a failed
  // check counts as not a member.
  if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
  FreeSid(admins);
  return member != FALSE;
}

bool LaunchProcess(const char *program, const char *commandLine, bool useShell) {
  // Null and empty strings are treated alike and passed on as null.
  bool hasProgram = program && *program;
  bool hasCommandLine = commandLine && *commandLine;
  if (useShell) {
    HINSTANCE result = ShellExecuteA(nullptr, nullptr, hasProgram ? program : nullptr,
                                     hasCommandLine ? commandLine : nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteA signals success with a value above 32.
    return reinterpret_cast<INT_PTR>(result) > 32;
  }
  // CreateProcessA may write into its command-line buffer, so the text is copied into a writable
  // string first.
  std::string line = hasCommandLine ? commandLine : "";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(hasProgram ? program : nullptr, hasCommandLine ? line.data() : nullptr, nullptr,
                      nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return false;
  // Both handles are closed at once; the caller neither waits for the child nor learns its exit
  // code.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

// Pushes the named global onto the Lua stack.
void LuaGetGlobal(lua_State *state, const char *name) { lua_getglobal(state, name); }

// Pops the top of the Lua stack into the named global.
void LuaSetGlobal(lua_State *state, const char *name) { lua_setglobal(state, name); }
