#pragma once
// The part of the Win32 API that Frostmere uses, implemented over Linux.
#include "win32/types.h"
#include "win32/resource.h"
#include "win32/file.h"
#include "win32/time.h"
#include "win32/sync.h"
#include "win32/registry.h"
#include "win32/process.h"
#include "win32/system.h"
#include "win32/codepage.h"
#include "win32/user.h"
#include "win32/power.h"
#include "win32/com.h"
