#pragma once
#include <windows.h>
#include "win32/mmtime.h"
#include "win32/mmio.h"
