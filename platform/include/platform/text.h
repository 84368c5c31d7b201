#pragma once
// The code page of the byte texts the program shows to the user through the
// layer (message boxes and their copy on the terminal). The program's
// translations are in the code page of their language, not in UTF-8; the
// layer converts them where they meet SDL or the terminal.
#include <win32/types.h>

#include <string>

// UTF-8 (65001) until set; 1251 and 1252 convert by table.
void PlatformSetDisplayCodePage(UINT codePage);
UINT PlatformGetDisplayCodePage();

// `text` as UTF-8: valid UTF-8 is passed on unchanged (file names, texts
// that were never translated); anything else is read in the display code
// page, or in 1252 when that page cannot convert it.
std::string PlatformDisplayTextToUtf8(const char *text);
