/*
 * Declares the resource lookup path: a module handle from GetModuleHandleA, FindResourceA to
 * locate a resource by name and type, LoadResource and LockResource to reach its bytes, and
 * SizeofResource for their length. The two enumeration calls report each type, or each name of one
 * type, to a callback that receives the caller's lParam.
 */
#pragma once
// Raw-data resources linked into the executable (see platform/resources.h).
#include "win32/types.h"

// A value with nothing above its low 16 bits is an integer ID and not a string pointer:
// MAKEINTRESOURCEA(10) is the pointer value 10, and 10 >> 16 is 0, so the test is true.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
// The value is cut to a WORD first, so MAKEINTRESOURCEA(0x10005) gives the same ID as
// MAKEINTRESOURCEA(5).
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA

#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_RCDATA MAKEINTRESOURCEA(10)

typedef BOOL(CALLBACK *ENUMRESTYPEPROCA)(HMODULE hModule, LPSTR lpType, LONG_PTR lParam);
typedef BOOL(CALLBACK *ENUMRESNAMEPROCA)(HMODULE hModule, LPCSTR lpType, LPSTR lpName,
                                         LONG_PTR lParam);

HMODULE GetModuleHandleA(LPCSTR lpModuleName);
HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
BOOL FreeResource(HGLOBAL hResData);
BOOL EnumResourceTypesA(HMODULE hModule, ENUMRESTYPEPROCA lpEnumFunc, LONG_PTR lParam);
BOOL EnumResourceNamesA(HMODULE hModule, LPCSTR lpType, ENUMRESNAMEPROCA lpEnumFunc,
                        LONG_PTR lParam);
