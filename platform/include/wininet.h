#pragma once
// Asynchronous HTTP in the WinINet manner, over libcurl. Every transfer runs on
// one worker thread; the status callback is called on that thread. HTTPS
// always verifies the peer's certificate and host name.
//
// Handle lifetime: a request handle is closed by its owner, normally from the
// INTERNET_STATUS_REQUEST_COMPLETE callback. After InternetCloseHandle has
// returned, no callback arrives for that handle; closing a request that is
// still running cancels it. Closing a session or connection handle does not
// cancel requests already sent from it: they run to completion and report as
// usual.
#include "win32/types.h"

typedef LPVOID HINTERNET;
typedef HINTERNET *LPHINTERNET;
typedef WORD INTERNET_PORT;

#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443

// InternetOpenA access types. PRECONFIG uses the proxy settings of the
// environment (http_proxy, https_proxy, no_proxy); DIRECT uses none.
#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1

#define INTERNET_SERVICE_HTTP 3

// Handle flags.
#define INTERNET_FLAG_RELOAD 0x80000000u
#define INTERNET_FLAG_ASYNC 0x10000000u
#define INTERNET_FLAG_SECURE 0x00800000u
#define INTERNET_FLAG_KEEP_CONNECTION 0x00400000u
#define INTERNET_FLAG_NO_COOKIES 0x00080000u

// Status codes given to the callback.
#define INTERNET_STATUS_REQUEST_COMPLETE 100
#define INTERNET_STATUS_COOKIE_HISTORY 327

// Errors (GetLastError, and dwError of a completion).
#define ERROR_INTERNET_TIMEOUT 12002L
#define ERROR_INTERNET_INTERNAL_ERROR 12004L
#define ERROR_INTERNET_INVALID_URL 12005L
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L
#define ERROR_INTERNET_OPERATION_CANCELLED 12017L
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018L
#define ERROR_INTERNET_INCORRECT_HANDLE_STATE 12019L
#define ERROR_INTERNET_CANNOT_CONNECT 12029L
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L
#define ERROR_INTERNET_CONNECTION_RESET 12031L
#define ERROR_INTERNET_INVALID_CA 12045L
#define ERROR_HTTP_HEADER_NOT_FOUND 12150L
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152L
#define ERROR_INTERNET_SECURE_FAILURE 12175L

// lpvStatusInformation of INTERNET_STATUS_REQUEST_COMPLETE: dwResult is TRUE
// when the exchange succeeded (whatever the HTTP status), else FALSE with the
// error in dwError.
typedef struct {
  DWORD_PTR dwResult;
  DWORD dwError;
} INTERNET_ASYNC_RESULT, *LPINTERNET_ASYNC_RESULT;

// lpvStatusInformation of INTERNET_STATUS_COOKIE_HISTORY (never reported
// here: there is no cookie store).
typedef struct {
  BOOL fAccepted;
  BOOL fLeashed;
  BOOL fDowngraded;
  BOOL fRejected;
} INTERNET_COOKIE_HISTORY;

typedef void(CALLBACK *INTERNET_STATUS_CALLBACK)(HINTERNET hInternet, DWORD_PTR dwContext,
                                                 DWORD dwInternetStatus, LPVOID lpvStatusInformation,
                                                 DWORD dwStatusInformationLength);
typedef INTERNET_STATUS_CALLBACK *LPINTERNET_STATUS_CALLBACK;
#define INTERNET_INVALID_STATUS_CALLBACK ((INTERNET_STATUS_CALLBACK)(-1L))

HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy, LPCSTR lpszProxyBypass,
                        DWORD dwFlags);
// Sets the callback of a handle; handles made from it later inherit it.
// Returns the previous one (null when none), or INTERNET_INVALID_STATUS_CALLBACK
// for a bad handle.
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET hInternet,
                                                   INTERNET_STATUS_CALLBACK lpfnInternetCallback);
// No traffic: the host name is checked and kept for the requests.
HINTERNET InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort,
                           LPCSTR lpszUserName, LPCSTR lpszPassword, DWORD dwService, DWORD dwFlags,
                           DWORD_PTR dwContext);
// HTTP redirections are not followed.
HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName, LPCSTR lpszVersion,
                           LPCSTR lpszReferrer, LPCSTR *lplpszAcceptTypes, DWORD dwFlags,
                           DWORD_PTR dwContext);
// Headers are lines separated by "\r\n" or "\n"; dwHeadersLength (DWORD)-1
// means up to the terminating zero. The body is copied. In an asynchronous
// session the call answers FALSE with ERROR_IO_PENDING once the request is
// under way (the normal case) and completion is reported to the callback;
// in a synchronous one it waits for the outcome.
BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                      DWORD dwOptionalLength);
BOOL InternetCloseHandle(HINTERNET hInternet);
