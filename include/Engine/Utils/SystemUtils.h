#pragma once
// Small system and registry helpers shared by the framework, the shell and
// the scene code.
#include <windows.h>
#include <d3dx9math.h>

#include <string>
#include <vector>

// True when a 32-bit process runs on a 64-bit system.
bool IsWow64();

// Registry values. They answer S_OK or E_FAIL, never log, and leave the
// output untouched on failure, so callers preset their default. Texts are
// written as REG_SZ without a terminating zero and read up to their first
// zero byte or the end of the data.
HRESULT RegReadString(HKEY root, const char *subkey, const char *valueName, std::string &text,
                      bool use64BitView);
HRESULT RegReadDword(const char *subkey, const char *valueName, DWORD &value);  // under HKLM
HRESULT RegWriteString(HKEY root, const char *subkey, const char *valueName, const std::string &text,
                       bool use64BitView);

// The processor clock in MHz, measured over 50 ms of busy waiting.
unsigned int EstimateCpuMhz();

// The lines of a file of the main storage: split at every CR and every LF.
void LoadStringList(const std::string &fileName, std::vector<std::string> &lines);

// Composers of vectors and colours from single values (for tuning links).
D3DXVECTOR2 MakeVector2(float x, float y);
D3DXVECTOR3 MakeVector3(float x, float y, float z);
D3DXVECTOR4 MakeVector4(float x, float y, float z, float w);
D3DXCOLOR MakeColor(float r, float g, float b, float a);

// The size of a file (0 and *found false when it cannot be opened).
long GetFileSizeByName(const char *path, bool *found = nullptr);
bool Is24HourClock();
bool UsesCelsius();
// The angle brought into [0, 2 pi).
float WrapAngle(float angle);
bool IsUserAdmin();
// Starts a program: through ShellExecuteA with `useShell`, else through
// CreateProcessA with the command line.
bool LaunchProcess(const char *program, const char *commandLine, bool useShell);

struct lua_State;
// Pushes the field `name` of the state's globals table (nil when absent).
void LuaGetGlobal(lua_State *state, const char *name);
// Pops the top value into the field `name` of the state's globals table.
void LuaSetGlobal(lua_State *state, const char *name);
