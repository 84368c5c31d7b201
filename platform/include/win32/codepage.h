#pragma once
// Code pages and locale facts. The ANSI code page of this system is UTF-8;
// WCHAR text is one wchar_t (a Unicode code point) per character.
#include "win32/types.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_NO_BEST_FIT_CHARS 0x00000400u

#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#endif

// Supported: CP_ACP, CP_OEMCP and CP_UTF8 (all UTF-8), 1251 (Cyrillic) and
// 1252 (Western). A length of -1 means "up to and with the terminating zero".
// A zero output size asks for the size needed; too small a buffer fails with
// ERROR_INSUFFICIENT_BUFFER. Bad UTF-8 becomes U+FFFD (or fails with
// MB_ERR_INVALID_CHARS); a character a code page lacks becomes the default
// character ('?' unless given) and sets *lpUsedDefaultChar.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);
UINT GetACP();

// Locale facts of the user's locale (LC_TIME / LANG of the environment).
typedef DWORD LCID;
typedef DWORD LCTYPE;
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_ITIME 0x00000023u   // "1": 24-hour clock, "0": 12-hour
#define LOCALE_IGEOID 0x0000005Bu  // the country's geographical id, decimal

// Returns the characters written with the zero, or the size needed when
// cchData is 0; 0 on failure (an unknown country gives ERROR_INVALID_DATA).
int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData);
