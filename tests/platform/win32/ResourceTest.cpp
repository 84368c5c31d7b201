#include <windows.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::string ResourceText(LPCSTR name, LPCSTR type) {
  HRSRC res = FindResourceA(nullptr, name, type);
  if (!res) return "<missing>";
  HGLOBAL handle = LoadResource(nullptr, res);
  const char *bytes = static_cast<const char *>(LockResource(handle));
  return std::string(bytes, SizeofResource(nullptr, res));
}

BOOL CALLBACK CollectType(HMODULE, LPSTR type, LONG_PTR param) {
  auto *out = reinterpret_cast<std::set<std::string> *>(param);
  out->insert(IS_INTRESOURCE(type) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(type)) : type);
  return TRUE;
}

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
  auto *out = reinterpret_cast<std::set<std::string> *>(param);
  out->insert(IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name)) : name);
  return TRUE;
}

}  // namespace

TEST(Resources, FoundByNameIgnoringCaseAndReadInPlace) {
  EXPECT_EQ(ResourceText("LEAVES.TXT", RT_RCDATA), "oak\nmaple\n");
  EXPECT_EQ(ResourceText("leaves.txt", RT_RCDATA), "oak\nmaple\n");
  // Two lookups hand out the same bytes: nothing is copied.
  HRSRC a = FindResourceA(nullptr, "Leaves.Txt", RT_RCDATA);
  HRSRC b = FindResourceA(nullptr, "LEAVES.TXT", RT_RCDATA);
  EXPECT_EQ(LockResource(LoadResource(nullptr, a)), LockResource(LoadResource(nullptr, b)));
}

TEST(Resources, CustomTypesAndNumbers) {
  EXPECT_EQ(ResourceText("control", "CONTROLFILE"), "control\n");
  EXPECT_EQ(ResourceText("CONTROL", "controlfile"), "control\n");
  EXPECT_EQ(ResourceText(MAKEINTRESOURCEA(111), RT_RCDATA), "<Strings/>\n");
  EXPECT_EQ(ResourceText("#111", RT_RCDATA), "<Strings/>\n");
}

TEST(Resources, MissingNamesAndTypes) {
  EXPECT_EQ(FindResourceA(nullptr, "nothing.txt", RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceA(nullptr, "leaves.txt", "NOSUCHTYPE"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(FindResourceA(nullptr, "leaves.txt", "CONTROLFILE"), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
  EXPECT_EQ(LockResource(nullptr), nullptr);
}

TEST(Resources, EnumerationListsUpperCaseNamesAndNumbers) {
  std::set<std::string> types;
  EXPECT_TRUE(EnumResourceTypesA(nullptr, CollectType, reinterpret_cast<LONG_PTR>(&types)));
  EXPECT_EQ(types, (std::set<std::string>{"#10", "CONTROLFILE"}));

  std::set<std::string> names;
  EXPECT_TRUE(EnumResourceNamesA(nullptr, RT_RCDATA, CollectName, reinterpret_cast<LONG_PTR>(&names)));
  EXPECT_EQ(names, (std::set<std::string>{"LEAVES.TXT", "#111"}));
}
