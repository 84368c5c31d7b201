/*
 * Tests MultiByteToWideChar, WideCharToMultiByte and GetLocaleInfoA against fixed expectations.
 * For code pages 1251 and 1252 it also checks them against the system's iconv. ToWide and ToBytes
 * use the two-call pattern: a call with no buffer returns the needed length, then a second call
 * fills a string of exactly that size. IconvChar reads one byte through iconv and returns 0 when
 * iconv has no reading. The locale test changes LC_ALL for the whole process and puts the earlier
 * state back at the end.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdlib>
#include <string>

namespace {

// The byte count is passed rather than -1, so no terminating zero is counted or stored; a failed
// conversion gives n == 0 and so an empty string, just like empty input.
std::wstring ToWide(UINT codePage, const std::string &bytes, DWORD flags = 0) {
  int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (n > 0)
    MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

// defaultChar and usedDefault reach both calls, so usedDefault tells whether any character had no
// mapping in the code page.
std::string ToBytes(UINT codePage, const std::wstring &text, BOOL *usedDefault = nullptr,
                    const char *defaultChar = nullptr) {
  int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              defaultChar, usedDefault);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0)
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, defaultChar,
                        usedDefault);
  return out;
}

// The system's converter's reading of one byte; 0 when it has none.
wchar_t IconvChar(const char *codePage, unsigned char byte) {
  iconv_t cd = iconv_open("WCHAR_T", codePage);
  // An unknown encoding name gives (iconv_t)-1; the 0 returned then lets the table test skip that
  // code page.
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  char in[1] = {static_cast<char>(byte)};
  wchar_t out[2] = {};
  char *inp = in, *outp = reinterpret_cast<char *>(out);
  size_t inLeft = 1, outLeft = sizeof(out);
  size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  // A byte iconv cannot convert makes it return (size_t)-1, read as 0; byte 0 also reads as 0, and
  // the table test then expects 0 for it, which matches.
  return r == static_cast<size_t>(-1) ? 0 : out[0];
}

}  // namespace

// Our tables agree with the system's converter on every byte it defines, and
// every byte comes back unchanged.
TEST(CodePages, TablesMatchTheSystemConverter) {
  for (UINT cp : {1251u, 1252u}) {
    std::string name = "CP" + std::to_string(cp);
    if (!IconvChar(name.c_str(), 'A')) GTEST_SKIP() << "no " << name << " in iconv";
    for (int b = 0; b < 256; ++b) {
      std::string byte(1, static_cast<char>(b));
      std::wstring wide = ToWide(cp, byte);
      ASSERT_EQ(wide.size(), 1u) << cp << " byte " << b;
      wchar_t expected = IconvChar(name.c_str(), static_cast<unsigned char>(b));
      // Where iconv has no reading, byte b must become the wide character whose value is b.
      if (expected)
        EXPECT_EQ(static_cast<unsigned>(wide[0]), static_cast<unsigned>(expected)) << cp << " byte " << b;
      else
        EXPECT_EQ(static_cast<unsigned>(wide[0]), static_cast<unsigned>(b)) << cp << " undefined byte " << b;
      EXPECT_EQ(ToBytes(cp, wide), byte) << cp << " byte " << b;
    }
  }
}

// Each case widens its UTF-8 text once and checks both directions against that wide string. The
// CP_ACP case expects UTF-8 bytes because the active code page here is UTF-8, as LengthsAndBuffers
// asserts.
TEST(CodePages, TranslationsInTheirCodePages) {
  struct Case {
    UINT codePage;
    const char *utf8;
    std::string bytes;
  } cases[] = {
      {1251, "Обои остановлены.", "\xCE\xE1\xEE\xE8 \xEE\xF1\xF2\xE0\xED\xEE\xE2\xEB\xE5\xED\xFB."},
      {1251, "Ёлка №1",
       "\xA8\xEB\xEA\xE0 \xB9"
       "1"},
      {1252, "Wallpaper a été suspendu.", "Wallpaper a \xE9t\xE9 suspendu."},
      {1252, "Grüße – 5 €", "Gr\xFC\xDF\x65 \x96 5 \x80"},
      {CP_UTF8, "Grüße", "Grüße"},
      {CP_ACP, "Загрузка", "Загрузка"},
  };
  for (const Case &c : cases) {
    std::wstring wide = ToWide(CP_UTF8, c.utf8);
    EXPECT_EQ(ToBytes(c.codePage, wide), c.bytes) << c.utf8;
    EXPECT_EQ(ToWide(c.codePage, c.bytes), wide) << c.utf8;
  }
}

TEST(CodePages, MissingCharactersAndBadInput) {
  BOOL used = FALSE;
  // With no default given, the missing character becomes '?'; the same flag is reused across
  // calls, and the all-ASCII call shows it is cleared rather than left set.
  EXPECT_EQ(ToBytes(1252, L"a\u0416b", &used), "a?b");
  EXPECT_TRUE(used);
  EXPECT_EQ(ToBytes(1251, L"a\u00E9b", &used, "#"), "a#b");
  EXPECT_TRUE(used);
  EXPECT_EQ(ToBytes(1251, L"abc", &used), "abc");
  EXPECT_FALSE(used);

  // Bad UTF-8 reads as U+FFFD, or fails when asked to.
  struct Case {
    std::string bytes;
    std::wstring wide;
  } cases[] = {
      {"a\x80z", L"a\uFFFDz"},
      {"a\xC3", L"a\uFFFD"},          // cut short
      {"\xC0\xAF", L"\uFFFD\uFFFD"},  // overlong
      {"\xED\xA0\x80", L"\uFFFD"},    // a surrogate
      {"\xF0\x9F\x8E\x84", L"\U0001F384"},
  };
  // With flags 0 a bad sequence reads as U+FFFD; the strict length query must then fail with 0 and
  // ERROR_NO_UNICODE_TRANSLATION exactly when that reading held U+FFFD, and succeed for the valid
  // four-byte case.
  for (const Case &c : cases) {
    EXPECT_EQ(ToWide(CP_UTF8, c.bytes), c.wide) << c.bytes;
    bool bad = c.wide.find(L'\uFFFD') != std::wstring::npos;
    SetLastError(0);
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(),
                                static_cast<int>(c.bytes.size()), nullptr, 0);
    EXPECT_EQ(n == 0, bad) << c.bytes;
    if (bad) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
  }
  EXPECT_EQ(MultiByteToWideChar(866, 0, "a", 1, nullptr, 0), 0);  // not supported
}

TEST(CodePages, LengthsAndBuffers) {
  // -1: with the terminating zero.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "Grüße", -1, nullptr, 0), 6);
  wchar_t wide[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "Grüße", -1, wide, 8), 6);
  EXPECT_EQ(wide[5], L'\0');
  // From the 6 wide characters with their zero: 1252 needs one byte each, 6; UTF-8 needs two each
  // for ü and ß, so 3 + 4 + 1 = 8.
  EXPECT_EQ(WideCharToMultiByte(1252, 0, wide, -1, nullptr, 0, nullptr, nullptr), 6);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr), 8);

  SetLastError(0);
  // A buffer of 3 for 6 characters fails whole, with 0 rather than a partial count; 4 bytes for 6
  // below fails the same way.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "Grüße", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char narrow[4];
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, wide, -1, narrow, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
}

TEST(Locale, TimeFormatAndCountry) {
  std::string saved = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
  struct Case {
    const char *locale;
    const char *geoId;  // null: unknown
  } cases[] = {
      {"en_US.UTF-8", "244"}, {"de_DE.UTF-8", "94"}, {"ru_RU", "203"}, {"C", nullptr}, {"xx_ZZ", nullptr}};
  for (const Case &c : cases) {
    setenv("LC_ALL", c.locale, 1);
    char text[16];
    int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IGEOID, text, sizeof(text));
    if (c.geoId) {
      ASSERT_GT(n, 0) << c.locale;
      EXPECT_STREQ(text, c.geoId);
    } else {
      EXPECT_EQ(n, 0) << c.locale;
    }
  }
  setenv("LC_ALL", "C", 1);
  char clock[4];
  // The count includes the zero, 2 for "1"; a null buffer with size 0 returns only that needed
  // length.
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, clock, sizeof(clock)), 2);
  EXPECT_STREQ(clock, "1");
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, nullptr, 0), 2);
  if (saved.empty())
    unsetenv("LC_ALL");
  else
    setenv("LC_ALL", saved.c_str(), 1);
}
