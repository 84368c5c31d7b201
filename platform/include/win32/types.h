/*
 * Maps the Win32 basic types onto fixed-width and pointer-width C++ types and gives each handle
 * kind its own pointer type. It also supplies the word-packing macros, HRESULT and system error
 * codes, and the geometry, 64-bit and GUID records that the other win32 headers build on.
 */
#pragma once
// Basic Win32 types, result codes and helper macros.
#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define APIENTRY
#define STDMETHODCALLTYPE
#define CONST const
#define VOID void

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef unsigned short WORD;
typedef unsigned short USHORT;
// DWORD and LONG use fixed-width types so they stay 32 bits even where unsigned long is 64 bits.
// The packed records elsewhere depend on this.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef unsigned int UINT;
typedef int INT;
typedef short SHORT;
typedef float FLOAT;
typedef char CHAR;
typedef wchar_t WCHAR;
// These four follow the pointer width, so a pointer or handle fits in a WPARAM or LPARAM.
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef LONG HRESULT;
typedef WORD ATOM;

typedef void *PVOID, *LPVOID, *HANDLE;
typedef const void *LPCVOID;
typedef CHAR *LPSTR, *PSTR;
typedef const CHAR *LPCSTR, *PCSTR;
typedef WCHAR *LPWSTR, *PWSTR;
typedef const WCHAR *LPCWSTR, *PCWSTR;
typedef BYTE *LPBYTE, *PBYTE;
typedef WORD *LPWORD;
typedef DWORD *LPDWORD, *PDWORD;
typedef LONG *LPLONG, *PLONG;
typedef BOOL *LPBOOL, *PBOOL;
typedef UINT *PUINT;
typedef HANDLE *PHANDLE, *LPHANDLE;

// Opaque handle kinds.
#define FROSTMERE_DECLARE_HANDLE(name) \
  struct name##__ {                   \
    int unused;                       \
  };                                  \
  typedef struct name##__ *name
// Each handle kind is a pointer to its own empty struct, so passing an HWND where an HKEY is
// expected is a compile error.
FROSTMERE_DECLARE_HANDLE(HINSTANCE);
FROSTMERE_DECLARE_HANDLE(HRSRC);
FROSTMERE_DECLARE_HANDLE(HWND);
FROSTMERE_DECLARE_HANDLE(HKEY);
FROSTMERE_DECLARE_HANDLE(HMONITOR);
FROSTMERE_DECLARE_HANDLE(HDC);
FROSTMERE_DECLARE_HANDLE(HICON);
FROSTMERE_DECLARE_HANDLE(HMENU);
FROSTMERE_DECLARE_HANDLE(HBRUSH);
FROSTMERE_DECLARE_HANDLE(HBITMAP);
// These aliases are the same types, not distinct kinds, so HMODULE and HINSTANCE mix freely, as do
// HCURSOR and HICON.
typedef HINSTANCE HMODULE;
typedef HICON HCURSOR;
typedef HANDLE HGLOBAL;
typedef HKEY *PHKEY;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define MAX_PATH 260
// All bits set, which is distinct from a null handle.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INFINITE 0xFFFFFFFFu

#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))
// The value is widened to DWORD_PTR before masking. For 0x12345678, LOWORD gives 0x5678 and HIWORD
// gives 0x1234.
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
// The first argument becomes the low byte: MAKEWORD(0x34, 0x12) is 0x1234.
#define MAKEWORD(a, b) ((WORD)(((BYTE)(((DWORD_PTR)(a)) & 0xff)) | ((WORD)((BYTE)(((DWORD_PTR)(b)) & 0xff))) << 8))
// The first argument becomes the low word: MAKELONG(0x5678, 0x1234) is 0x12345678. The result is a
// signed LONG, so a high word of 0x8000 or more makes it negative.
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))

// HRESULT
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
// Failure is the sign bit alone, so S_FALSE (1) counts as success.
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// The severity goes in bit 31, the facility in bits 16 and up, and the code in the low bits.
#define MAKE_HRESULT(sev, fac, code) \
  ((HRESULT)(((unsigned long)(sev) << 31) | ((unsigned long)(fac) << 16) | ((unsigned long)(code))))
// Values of 0 or below pass through, so ERROR_SUCCESS becomes S_OK. A positive code keeps its low
// 16 bits and gains facility 7 and the failure bit: ERROR_ACCESS_DENIED (5) gives 0x80070005,
// which is E_ACCESSDENIED.
#define HRESULT_FROM_WIN32(x) \
  ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x) & 0x0000FFFF) | (7 << 16) | 0x80000000)))
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_ABORT ((HRESULT)0x80004004L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define E_HANDLE ((HRESULT)0x80070006L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)

// System error codes (GetLastError).
#define ERROR_SUCCESS 0L
// An alias of ERROR_SUCCESS; both are 0.
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_ENVVAR_NOT_FOUND 203L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_IO_PENDING 997L
#define ERROR_NOACCESS 998L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// Width is right - left and height is bottom - top.
typedef struct tagRECT {
  LONG left, top, right, bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT *LPCRECT;

typedef struct tagPOINT {
  LONG x, y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagSIZE {
  LONG cx, cy;
} SIZE, *PSIZE, *LPSIZE;

// The u halves line up with QuadPart's low and high 32 bits only on a little-endian machine,
// because LowPart is declared first.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID &REFGUID;
typedef const IID &REFIID;
typedef const CLSID &REFCLSID;
// The comparison runs bytewise over sizeof(GUID). The fields total 16 bytes (4 + 2 + 2 + 8) with
// no padding between them, so every byte compared belongs to a field.
inline bool operator==(const GUID &a, const GUID &b) {
  const BYTE *pa = reinterpret_cast<const BYTE *>(&a), *pb = reinterpret_cast<const BYTE *>(&b);
  for (size_t i = 0; i < sizeof(GUID); ++i)
    if (pa[i] != pb[i]) return false;
  return true;
}
inline bool operator!=(const GUID &a, const GUID &b) { return !(a == b); }
