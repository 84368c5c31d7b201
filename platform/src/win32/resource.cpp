// Resources live in a table linked into the executable; a resource handle is
// a pointer to its table entry, and its bytes are read in place.
#include <windows.h>
#include <platform/resources.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Holds pointers to the registered entries in registration order; lookups scan it from the front,
// so when two entries match, the one registered first is returned.
struct Table {
  std::vector<const PlatformResourceEntry *> entries;
};

// The table is a function-local static, built on the first call and shared by every function
// below.
Table &GetTable() {
  static Table table;
  return table;
}

// The module handle of the program itself (any non-null value will do).
HMODULE SelfModule() {
  // The address of this static is stable for the whole run and never null, which is all the module
  // checks need; nothing here reads through it.
  static int anchor;
  return reinterpret_cast<HMODULE>(&anchor);
}

// Compares letters without case. It returns equal only when both strings end together, so "Data"
// against "DATA1" is false because '\0' differs from '1'.
bool SameTextNoCase(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

// A string name or type may also be given as "#123".
bool ParseNumberText(LPCSTR text, unsigned &number) {
  // Needs a '#' and at least one more character: "#" alone and "" are not numbers.
  if (!text || text[0] != '#' || !text[1]) return false;
  unsigned value = 0;
  for (const char *p = text + 1; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + unsigned(*p - '0');
    // Checked after each digit, so the value cannot overflow: "#65535" is accepted and "#65536" is
    // rejected at its last digit.
    if (value > 0xFFFF) return false;
  }
  number = value;
  return true;
}

// Custom types are stored as text; the standard types by their number.
unsigned TypeNumber(const char *type) {
  // The numbers are the standard Windows resource type ids for these names; 0 means any other
  // text, which marks a custom type.
  if (std::strcmp(type, "RCDATA") == 0) return 10;
  if (std::strcmp(type, "ICON") == 0) return 3;
  if (std::strcmp(type, "BITMAP") == 0) return 2;
  if (std::strcmp(type, "CURSOR") == 0) return 1;
  if (std::strcmp(type, "GROUP_ICON") == 0) return 14;
  return 0;
}

// Integer atoms and "#n" text compare against an entry's standard type number. Plain text matches
// only custom entry types, without case, so the text "rcdata" does not find an entry typed
// "RCDATA"; callers need the integer id or "#10".
bool TypeMatches(const PlatformResourceEntry &e, LPCSTR type) {
  unsigned number = 0;
  if (IS_INTRESOURCE(type)) number = static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(type));
  else if (!ParseNumberText(type, number)) {
    return TypeNumber(e.type) == 0 && SameTextNoCase(e.type, type);
  }
  return TypeNumber(e.type) == number;
}

// An entry with a nonzero id is known only by that number, and an entry with id 0 only by its
// name. For example, "#7" finds id 7, and "seven" finds only an id-0 entry named "SEVEN" in any
// case.
bool NameMatches(const PlatformResourceEntry &e, LPCSTR name) {
  unsigned number = 0;
  if (IS_INTRESOURCE(name)) number = static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name));
  else if (!ParseNumberText(name, number)) return e.id == 0 && SameTextNoCase(e.name, name);
  return e.id != 0 && e.id == number;
}

// Null and the value from GetModuleHandleA(nullptr) both mean this program; every other module is
// rejected.
bool IsOwnModule(HMODULE module) { return module == nullptr || module == SelfModule(); }

std::string UpperCase(const char *text) {
  std::string s(text);
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The address ranges mapped read-only from a file (the program's constant
// data among them), from /proc/self/maps.
std::vector<std::pair<uintptr_t, uintptr_t>> ReadOnlyFileMappings() {
  // Each line reads "start-end perms offset device inode [path]". Lines with inode 0 are skipped
  // because they are not backed by a file. Lines whose second permission letter is not '-'
  // (writable) or whose fourth is not 'p' (private) are skipped too. Addresses are in hex.
  std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device;
    unsigned long inode = 0;
    if (!(fields >> range >> permissions >> offset >> device >> inode)) continue;
    if (inode == 0 || permissions.size() < 4 || permissions[1] != '-' || permissions[3] != 'p') continue;
    const size_t dash = range.find('-');
    if (dash == std::string::npos) continue;
    ranges.emplace_back(std::stoull(range.substr(0, dash), nullptr, 16),
                        std::stoull(range.substr(dash + 1), nullptr, 16));
  }
  return ranges;
}

}  // namespace

// Returns the bytes released. For a private read-only file mapping, MADV_DONTNEED lets the kernel
// drop the pages, and a later read fetches them again from the file.
size_t PlatformReleaseResourcePages() {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::vector<std::pair<uintptr_t, uintptr_t>> mappings = ReadOnlyFileMappings();
  size_t released = 0;
  for (const PlatformResourceEntry *e : GetTable().entries) {
    // Whole pages only, and only those of a read-only file mapping: released
    // pages of the heap or of written data would lose their bytes.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(e->begin) + page - 1) & ~(page - 1);
    const uintptr_t last = reinterpret_cast<uintptr_t>(e->end) & ~(page - 1);
    if (last <= first) continue;
    bool mapped = false;
    // The whole page range must lie inside a single mapping; ranges that straddle two mappings are
    // skipped.
    for (const auto &[start, end] : mappings) mapped = mapped || (first >= start && last <= end);
    if (mapped && madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED) == 0)
      released += last - first;
  }
  return released;
}

// Entries with a null type are skipped. Only pointers are stored, so the array must outlive every
// lookup. Duplicates are not checked, and the result is always true.
bool PlatformRegisterResources(const PlatformResourceEntry *entries, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (entries[i].type) GetTable().entries.push_back(&entries[i]);
  return true;
}

// Only the null name, meaning this program, has a handle; any named module fails.
HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  if (lpModuleName == nullptr) return SelfModule();
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

// Linear search for the first entry that matches both type and name. The error tells a missing
// type apart from a missing name within a known type.
HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
  if (!IsOwnModule(hModule) || !lpName || !lpType) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  bool typeSeen = false;
  for (const PlatformResourceEntry *e : GetTable().entries) {
    if (!TypeMatches(*e, lpType)) continue;
    typeSeen = true;
    // The handle is the entry's own address; every other function casts it back.
    if (NameMatches(*e, lpName)) return reinterpret_cast<HRSRC>(const_cast<PlatformResourceEntry *>(e));
  }
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
  if (!IsOwnModule(hModule) || !hResInfo) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // No copy is made: the loaded handle is the same entry pointer.
  return reinterpret_cast<HGLOBAL>(hResInfo);
}

// Points at the entry's bytes where they lie; the const of the table is cast away, and nothing is
// allocated.
LPVOID LockResource(HGLOBAL hResData) {
  if (!hResData) return nullptr;
  auto *e = reinterpret_cast<const PlatformResourceEntry *>(hResData);
  return const_cast<unsigned char *>(e->begin);
}

DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  if (!IsOwnModule(hModule) || !hResInfo) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  auto *e = reinterpret_cast<const PlatformResourceEntry *>(hResInfo);
  // The byte count is end minus begin, cut down to DWORD.
  return static_cast<DWORD>(e->end - e->begin);
}

// Nothing was allocated, so there is nothing to free; it always returns FALSE.
BOOL FreeResource(HGLOBAL) { return FALSE; }

// Reports each distinct type once, in the order first seen. Standard types are passed as integer
// ids and custom types as uppercase text, merged without case. A callback returning FALSE stops
// the walk, and the result is still TRUE.
BOOL EnumResourceTypesA(HMODULE hModule, ENUMRESTYPEPROCA lpEnumFunc, LONG_PTR lParam) {
  if (!IsOwnModule(hModule) || !lpEnumFunc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> seenText;
  std::vector<unsigned> seenNumbers;
  for (const PlatformResourceEntry *e : GetTable().entries) {
    unsigned number = TypeNumber(e->type);
    if (number) {
      bool seen = false;
      for (unsigned n : seenNumbers) seen = seen || n == number;
      if (seen) continue;
      seenNumbers.push_back(number);
      if (!lpEnumFunc(SelfModule(), MAKEINTRESOURCEA(number), lParam)) return TRUE;
    } else {
      std::string upper = UpperCase(e->type);
      bool seen = false;
      for (const std::string &s : seenText) seen = seen || s == upper;
      if (seen) continue;
      seenText.push_back(upper);
      // The text lives in seenText and is not touched during the callback; a later push_back may
      // move it, so a callback must copy it to keep it.
      if (!lpEnumFunc(SelfModule(), seenText.back().data(), lParam)) return TRUE;
    }
  }
  // Only an empty table gets here with nothing reported.
  if (seenText.empty() && seenNumbers.empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

// Reports every entry of the type, duplicates included, and passes lpType back as the caller gave
// it. Text names are uppercased into a temporary that lasts only for the callback.
BOOL EnumResourceNamesA(HMODULE hModule, LPCSTR lpType, ENUMRESNAMEPROCA lpEnumFunc,
                        LONG_PTR lParam) {
  if (!IsOwnModule(hModule) || !lpEnumFunc || !lpType) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool any = false;
  for (const PlatformResourceEntry *e : GetTable().entries) {
    if (!TypeMatches(*e, lpType)) continue;
    any = true;
    if (e->id) {
      if (!lpEnumFunc(SelfModule(), lpType, MAKEINTRESOURCEA(e->id), lParam)) return TRUE;
    } else {
      std::string upper = UpperCase(e->name);
      if (!lpEnumFunc(SelfModule(), lpType, upper.data(), lParam)) return TRUE;
    }
  }
  if (!any) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}
