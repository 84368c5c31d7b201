// Code-page conversion by tables (1251, 1252) and UTF-8; locale facts from
// the environment's locale.
#include <windows.h>

#include <langinfo.h>
#include <locale.h>

#include <platform/text.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The characters of bytes 0x80..0xFF. Bytes a code page leaves undefined map
// to the C1 control of the same number, as the system's converter does.
const char16_t kCp1252[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    // 0xA0..0xFF are Latin-1.
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC,
    0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9,
    0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6,
    0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3,
    0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0,
    0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED,
    0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA,
    0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF};

const char16_t kCp1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    // 0xC0..0xFF: А..я
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443,
    0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// Only 1251 and 1252 have tables. A null result sends the converters below to the UTF-8 path when
// IsUtf8 accepts the code page, and to ERROR_INVALID_PARAMETER otherwise.
const char16_t *TableOf(UINT codePage) {
  if (codePage == 1251) return kCp1251;
  if (codePage == 1252) return kCp1252;
  return nullptr;
}

// The ANSI and OEM code pages count as UTF-8 here, which agrees with GetACP below always answering
// CP_UTF8.
bool IsUtf8(UINT codePage) { return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_UTF8; }

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8; false at the first bad sequence when `strict`.
bool DecodeUtf8(const unsigned char *s, size_t n, bool strict, std::u32string &out) {
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += c;
      ++i;
      continue;
    }
    // Lead bytes 0x80..0xC1 get length 0: continuation bytes, plus 0xC0 and 0xC1, which could only
    // start an overlong two-byte form. The chain sends 0xF5..0xFF to the `c >= 0xE0` arm as 3, so
    // the next line has to reset them to 0.
    size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (c >= 0xF5) len = 0;
    // For a length of 0 this value is never used, because `ok` below is false.
    char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    size_t k = 1;
    // Stops at the first byte that is not a continuation or at the end of the input, so k counts
    // the lead byte plus the continuations taken. For example, a trailing "E2 82" leaves k at 2
    // while len is 3.
    for (; len && k < len && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    // Two-byte overlongs are already excluded by the lead-byte check. Here, ED A0 80 decodes to
    // 0xD800 and F4 90 80 80 to 0x110000, and both are rejected.
    bool ok = len && k == len && !(len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
              !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    if (!ok) {
      // Non-strict callers get one U+FFFD for each broken sequence, not one for each byte.
      if (strict) return false;
      out += kReplacement;
      i += k > 1 ? k : 1;  // skip the bytes that looked like one character
      continue;
    }
    out += cp;
    i += len;
  }
  return true;
}

void EncodeUtf8(char32_t cp, std::string &out) {
  // WideCharToMultiByte passes each UTF-16 unit here separately, so every surrogate unit becomes
  // U+FFFD (EF BF BD).
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    EncodeUtf8(kReplacement, out);
  }
}

// The user's locale name for a category, from the environment.
std::string LocaleName(const char *category) {
  // LC_ALL overrides the category's own variable, which overrides LANG. Unset or empty variables
  // are skipped, and "C" is the answer when none is set.
  for (const char *name : {"LC_ALL", category, "LANG"}) {
    const char *value = std::getenv(name);
    if (value && *value) return value;
  }
  return "C";
}

// "de_DE.UTF-8@euro" -> "DE".
std::string Territory(const std::string &locale) {
  // "en_US" has no '.' or '@', so end is npos and the rest, "US", is returned. "C" has no '_' and
  // gives an empty string.
  size_t underscore = locale.find('_');
  if (underscore == std::string::npos) return std::string();
  size_t end = locale.find_first_of(".@", underscore);
  return locale.substr(underscore + 1, end == std::string::npos ? std::string::npos : end - underscore - 1);
}

// Searched linearly by LOCALE_IGEOID. A territory not listed here, including an empty one, makes
// that query fail with ERROR_INVALID_DATA.
struct GeoId {
  const char *territory;
  int id;
} const kGeoIds[] = {{"US", 244}, {"BZ", 24}, {"DE", 94}, {"FR", 84}, {"RU", 203}, {"GB", 242}, {"CA", 39}};

// With size 0 it only reports the length including the terminator, so "1" needs 2. Any answer that
// does not fit writes nothing and fails.
int CopyInfo(const std::string &text, LPSTR out, int size) {
  int needed = static_cast<int>(text.size()) + 1;
  if (size == 0) return needed;
  if (!out || size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return needed;
}

}  // namespace

// Rejects null input, a zero or below -1 byte count, and an output size that is negative or
// nonzero with a null buffer, before looking at the code page.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char16_t *table = TableOf(CodePage);
  if (!table && !IsUtf8(CodePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A count of -1 converts the terminating NUL too, so "abc" yields 4 characters.
  size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const auto *bytes = reinterpret_cast<const unsigned char *>(lpMultiByteStr);
  std::u32string text;
  // The table path cannot fail: bytes below 0x80 pass through and every higher byte has a table
  // entry.
  if (table) {
    for (size_t i = 0; i < n; ++i)
      text += bytes[i] < 0x80 ? char32_t(bytes[i]) : char32_t(table[bytes[i] - 0x80]);
  } else if (!DecodeUtf8(bytes, n, (dwFlags & MB_ERR_INVALID_CHARS) != 0, text)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // A zero output size is a size query: the count is returned and nothing is written.
  if (cchWideChar == 0) return static_cast<int>(text.size());
  if (text.size() > static_cast<size_t>(cchWideChar)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (size_t i = 0; i < text.size(); ++i) lpWideCharStr[i] = static_cast<WCHAR>(text[i]);
  return static_cast<int>(text.size());
}

int WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char16_t *table = TableOf(CodePage);
  bool utf8 = IsUtf8(CodePage);
  // Default-character arguments are refused for the UTF-8 code pages and accepted only with a
  // table.
  if ((!table && !utf8) || (utf8 && (lpDefaultChar || lpUsedDefaultChar))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = 0;
  // With -1, the count includes the terminator, so it is encoded as a NUL byte.
  if (cchWideChar == -1) {
    while (lpWideCharStr[n]) ++n;
    ++n;
  } else {
    n = static_cast<size_t>(cchWideChar);
  }
  std::string out;
  bool usedDefault = false;
  // The first byte of lpDefaultChar stands in for every character the table lacks; '?' is used
  // when none is given.
  char fallback = lpDefaultChar ? lpDefaultChar[0] : '?';
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = static_cast<char32_t>(lpWideCharStr[i]);
    if (utf8) {
      EncodeUtf8(cp, out);
      continue;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    // Reverse lookup by linear search of the 128 entries; the first matching index b encodes as
    // byte 0x80 + b.
    int found = -1;
    for (int b = 0; b < 128 && found < 0; ++b)
      if (table[b] == cp) found = b;
    if (found < 0) {
      out += fallback;
      usedDefault = true;
    } else {
      out += static_cast<char>(0x80 + found);
    }
  }
  // Set before the size checks, so a size query or a too-small buffer still reports whether a
  // default was needed.
  if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  if (cbMultiByte == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cbMultiByte)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpMultiByteStr, out.data(), out.size());
  return static_cast<int>(out.size());
}

// Every CP_ACP conversion in this file therefore takes the UTF-8 path.
UINT GetACP() { return CP_UTF8; }

int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
  // Only the two default locales are answered, from the environment's locale variables.
  if ((Locale != LOCALE_USER_DEFAULT && Locale != LOCALE_SYSTEM_DEFAULT) || cchData < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  switch (LCType) {
    case LOCALE_ITIME: {
      std::string name = LocaleName("LC_TIME");
      // An unknown locale name falls back to "C". If even that fails, a fixed 24-hour format
      // decides.
      locale_t loc = newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(0));
      if (!loc) loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
      std::string format = loc ? nl_langinfo_l(T_FMT, loc) : "%H:%M:%S";
      if (loc) freelocale(loc);
      // A time format using %I, %l or %r answers "0"; any other format answers "1".
      bool twelve = format.find("%I") != std::string::npos || format.find("%l") != std::string::npos ||
                    format.find("%r") != std::string::npos;
      return CopyInfo(twelve ? "0" : "1", lpLCData, cchData);
    }
    case LOCALE_IGEOID: {
      // The territory comes from LC_ALL, then LC_MEASUREMENT, then LANG.
      std::string territory = Territory(LocaleName("LC_MEASUREMENT"));
      for (const GeoId &g : kGeoIds)
        if (territory == g.territory) return CopyInfo(std::to_string(g.id), lpLCData, cchData);
      SetLastError(ERROR_INVALID_DATA);
      return 0;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Texts shown to the user

namespace {

// Atomic so the setter and readers may run on different threads. It starts at CP_UTF8, which has
// no table, so PlatformDisplayTextToUtf8 uses 1252 until a page with a table is set.
std::atomic<UINT> g_displayCodePage{CP_UTF8};

// A strict decode whose output is thrown away: only success or failure matters.
bool IsValidUtf8(const unsigned char *bytes, size_t n) {
  std::u32string ignored;
  return DecodeUtf8(bytes, n, true, ignored);
}

// Handles at most three bytes, which is enough here because its inputs come from char16_t tables
// or bytes below 0x80.
void AppendUtf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

void PlatformSetDisplayCodePage(UINT codePage) { g_displayCodePage = codePage; }

UINT PlatformGetDisplayCodePage() { return g_displayCodePage; }

// Text that is already valid UTF-8 is returned unchanged. Otherwise every byte is mapped through
// the display code page's table. For example, "caf\xE9" is not valid UTF-8, since E9 lacks its
// continuations; with 1252, E9 becomes U+00E9 and the result ends in C3 A9.
std::string PlatformDisplayTextToUtf8(const char *text) {
  if (!text) return std::string();
  const auto *bytes = reinterpret_cast<const unsigned char *>(text);
  size_t n = std::strlen(text);
  if (IsValidUtf8(bytes, n)) return std::string(text, n);
  const char16_t *table = TableOf(g_displayCodePage);
  if (!table) table = kCp1252;
  std::string out;
  // Only a capacity hint: three-byte characters can exceed it and the string grows as needed.
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i)
    AppendUtf8(out, bytes[i] < 0x80 ? char32_t(bytes[i]) : char32_t(table[bytes[i] - 0x80]));
  return out;
}
