// string.find, string.match, string.gmatch and string.gsub with the same
// pattern language as the runtime's, but bounded: every step of the matcher
// is paid from the scripts' instruction budget, so a pattern that backtracks
// without end stops with the budget's error instead of freezing the frame.
// string.rep pays for its count the same way.
//
// Nothing here that owns memory lives across a call that may raise: errors
// found while matching unwind to the entry point first.
#include "LuaStringMatch.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Engine/Utils/LuaSandbox.h"

namespace {

// Size of the capture table; opening one capture more than this fails with "too many captures".
constexpr int kMaxCaptures = 32;
// Limit on nested Match calls. Each quantifier, capture or "?" retry recurses, and going past 200
// fails with "pattern too complex".
constexpr int kMaxDepth = 200;
// Length marker of a capture opened by "(" whose ")" has not been reached yet; EndCapture searches
// for it to find the capture to close.
constexpr ptrdiff_t kUnfinished = -1;
// Length marker of a "()" capture, which records only where it stood and is returned as a 1-based
// position.
constexpr ptrdiff_t kPosition = -2;
constexpr char kEscape = '%';
// Step charges the budget in batches: steps 1 to 1023 are free, step 1024 spends 1024, and so on.
constexpr long kStepsPerCharge = 1024;

// State of one matching call. `level` counts the captures recorded so far and `depth` the nesting
// of Match. `steps` and `error` carry across start positions, so one call pays one running total.
struct TMatch {
  const char *srcBegin;
  const char *srcEnd;
  const char *patEnd;
  int level;
  int depth;
  long steps;
  const char *error;  // set once; every level then returns null
  char message[64];   // a formatted error that `error` points to
  struct {
    const char *init;
    ptrdiff_t len;
  } capture[kMaxCaptures];
};

// The error of a matcher that ran past the budget.
const char kBudgetSpent[] = "budget";

// Keeps only the first error and returns null, so a failing level can end with `return Fail(...)`
// and every caller above sees null with `error` set.
const char *Fail(TMatch &m, const char *why) {
  if (!m.error) m.error = why;
  return nullptr;
}

// Counts one unit of work. Once an error is set, every later step fails at once, which ends the
// backtracking loops above without charging more.
bool Step(TMatch &m) {
  if (m.error) return false;
  // A call outside any budget still ends after one budget's steps.
  if (++m.steps % kStepsPerCharge == 0 &&
      (!LuaSpendSteps(kStepsPerCharge) || m.steps > LuaInstructionBudget())) {
    Fail(m, kBudgetSpent);
    return false;
  }
  return true;
}

// Called before each start position: captures and depth start over, while the step count and any
// error carry on.
void Reset(TMatch &m) {
  m.level = 0;
  m.depth = 0;
}

// A lowercase class letter picks the ctype test and its uppercase form negates it, so %d with '7'
// is true and %D with '7' is false. Any other character after the escape matches itself, so %.
// matches only '.'.
bool MatchClass(int c, int cl) {
  bool result;
  switch (std::tolower(cl)) {
    case 'a':
      result = std::isalpha(c);
      break;
    case 'c':
      result = std::iscntrl(c);
      break;
    case 'd':
      result = std::isdigit(c);
      break;
    case 'g':
      result = std::isgraph(c);
      break;
    case 'l':
      result = std::islower(c);
      break;
    case 'p':
      result = std::ispunct(c);
      break;
    case 's':
      result = std::isspace(c);
      break;
    case 'u':
      result = std::isupper(c);
      break;
    case 'w':
      result = std::isalnum(c);
      break;
    case 'x':
      result = std::isxdigit(c);
      break;
    case 'z':
      result = c == 0;
      break;
    default:
      return cl == c;
  }
  return std::isupper(cl) ? !result : result;
}

// `p` at "[", `close` at its "]".
bool MatchSet(int c, const char *p, const char *close) {
  // Walks the set items between "[" and "]" and returns `wanted` on the first hit. "[^0-9]" with
  // '5' returns false; with 'x' it runs out of items and returns true.
  bool wanted = true;
  if (p[1] == '^') {
    wanted = false;
    ++p;
  }
  while (++p < close) {
    if (*p == kEscape) {
      ++p;
      if (MatchClass(c, static_cast<unsigned char>(*p))) return wanted;
    } else if (p[1] == '-' && p + 2 < close) {
      p += 2;
      if (static_cast<unsigned char>(p[-2]) <= c && c <= static_cast<unsigned char>(*p)) return wanted;
    } else if (static_cast<unsigned char>(*p) == c) {
      return wanted;
    }
  }
  return !wanted;
}

// The end of the single-character class at `p`; null on a malformed one.
const char *ClassEnd(TMatch &m, const char *p) {
  // An escape spans two characters. A set runs to its closing "]", stepping over escaped
  // characters so that "%]" stays inside it.
  const char c = *p++;
  if (c == kEscape) {
    if (p >= m.patEnd) return Fail(m, "malformed pattern (ends with '%')");
    return p + 1;
  }
  if (c == '[') {
    if (*p == '^') ++p;
    // The first character of a set is taken as it is, even "]".
    do {
      if (p >= m.patEnd) return Fail(m, "malformed pattern (missing ']')");
      if (*p++ == kEscape && p < m.patEnd) ++p;
    } while (*p != ']');
    return p + 1;
  }
  return p;
}

// False past the end of the subject, which is what stops quantifiers there; for a set, `ep - 1` is
// its "]".
bool SingleMatch(const TMatch &m, const char *s, const char *p, const char *ep) {
  if (s >= m.srcEnd) return false;
  const int c = static_cast<unsigned char>(*s);
  switch (*p) {
    case '.':
      return true;
    case kEscape:
      return MatchClass(c, static_cast<unsigned char>(p[1]));
    case '[':
      return MatchSet(c, p, ep - 1);
    default:
      return static_cast<unsigned char>(*p) == c;
  }
}

const char *Match(TMatch &m, const char *s, const char *p);

// For %bxy, `p` points at x. The subject must start with x, and the scan counts nesting until it
// drops to zero, so %b() on "(a(b))c" returns a pointer to 'c'. The close character is tested
// first, so when x equals y the next one ends the match.
const char *MatchBalance(TMatch &m, const char *s, const char *p) {
  if (p + 1 >= m.patEnd) return Fail(m, "malformed pattern (missing arguments to '%b')");
  if (s >= m.srcEnd || *s != *p) return nullptr;
  const char open = p[0], close = p[1];
  int depth = 1;
  while (++s < m.srcEnd) {
    if (!Step(m)) return nullptr;
    if (*s == close) {
      if (--depth == 0) return s + 1;
    } else if (*s == open) {
      ++depth;
    }
  }
  return nullptr;
}

// Greedy: counts how many characters the item matches, then tries the rest of the pattern from the
// longest run down to none. "a*b" on "aaab" counts 3 and succeeds at once at 'b'.
const char *MaxExpand(TMatch &m, const char *s, const char *p, const char *ep) {
  ptrdiff_t count = 0;
  while (SingleMatch(m, s + count, p, ep)) {
    if (!Step(m)) return nullptr;
    ++count;
  }
  for (; count >= 0; --count) {
    if (const char *end = Match(m, s + count, ep + 1)) return end;
    if (m.error) return nullptr;
  }
  return nullptr;
}

// Lazy: tries the rest of the pattern first and takes one more matching character only when that
// fails; each attempt is charged through Match.
const char *MinExpand(TMatch &m, const char *s, const char *p, const char *ep) {
  for (;;) {
    if (const char *end = Match(m, s, ep + 1)) return end;
    if (m.error || !SingleMatch(m, s, p, ep)) return nullptr;
    ++s;
  }
}

// Records the capture and matches the rest with it open. On failure the capture is dropped again,
// so a backtracking caller sees the table as it was.
const char *StartCapture(TMatch &m, const char *s, const char *p, ptrdiff_t what) {
  if (m.level >= kMaxCaptures) return Fail(m, "too many captures");
  m.capture[m.level].init = s;
  m.capture[m.level].len = what;
  ++m.level;
  const char *end = Match(m, s, p);
  if (!end) --m.level;
  return end;
}

// Closes the most recently opened capture still marked unfinished, since captures nest. A failed
// rest of the pattern reopens it.
const char *EndCapture(TMatch &m, const char *s, const char *p) {
  int open = m.level - 1;
  while (open >= 0 && m.capture[open].len != kUnfinished) --open;
  if (open < 0) return Fail(m, "invalid pattern capture");
  m.capture[open].len = s - m.capture[open].init;
  const char *end = Match(m, s, p);
  if (!end) m.capture[open].len = kUnfinished;
  return end;
}

// %1 to %9 refer to captures already closed; the digit '0' gives index -1 and is reported as
// "invalid capture index %0".
const char *MatchBackReference(TMatch &m, const char *s, char digit) {
  const int index = digit - '1';
  if (index < 0 || index >= m.level || m.capture[index].len == kUnfinished) {
    std::snprintf(m.message, sizeof(m.message), "invalid capture index %%%d", index + 1);
    return Fail(m, m.message);
  }
  const ptrdiff_t length = m.capture[index].len;
  if (length < 0) return nullptr;  // a position capture matches no text
  // Succeeds only when the captured bytes appear again, in full, at `s`.
  if (m.srcEnd - s >= length && std::memcmp(m.capture[index].init, s, static_cast<size_t>(length)) == 0)
    return s + length;
  return nullptr;
}

// Items that match one fixed thing advance `s` and `p` in place and loop. Captures and quantifiers
// hand the rest to a recursive call and return its result, which is either the end of the whole
// match or null.
const char *MatchBody(TMatch &m, const char *s, const char *p) {
  for (;;) {
    if (!Step(m)) return nullptr;
    if (p == m.patEnd) return s;
    switch (*p) {
      case '(':
        // An empty pair "()" is a position capture and consumes no subject text.
        if (p + 1 < m.patEnd && p[1] == ')') return StartCapture(m, s, p + 2, kPosition);
        return StartCapture(m, s, p + 1, kUnfinished);
      case ')':
        return EndCapture(m, s, p + 1);
      case '$':
        // "$" anchors only as the last pattern character; anywhere else it falls through and is
        // matched literally.
        if (p + 1 == m.patEnd) return s == m.srcEnd ? s : nullptr;
        break;
      case kEscape:
        if (p + 1 >= m.patEnd) break;  // ClassEnd reports it
        if (p[1] == 'b') {
          s = MatchBalance(m, s, p + 2);
          if (!s) return nullptr;
          p += 4;
          continue;
        }
        if (p[1] == 'f') {
          // %f[set] matches the empty spot where the character before is outside the set and the
          // one at `s` is inside it. Before the start and at the end the character counts as zero,
          // so %f[%w] matches at the start of "hi".
          p += 2;
          if (*p != '[') return Fail(m, "missing '[' after '%f' in pattern");
          const char *ep = ClassEnd(m, p);
          if (!ep) return nullptr;
          const int before = s == m.srcBegin ? 0 : static_cast<unsigned char>(s[-1]);
          const int at = s < m.srcEnd ? static_cast<unsigned char>(*s) : 0;
          if (MatchSet(before, p, ep - 1) || !MatchSet(at, p, ep - 1)) return nullptr;
          p = ep;
          continue;
        }
        if (std::isdigit(static_cast<unsigned char>(p[1]))) {
          s = MatchBackReference(m, s, p[1]);
          if (!s) return nullptr;
          p += 2;
          continue;
        }
        break;
      default:
        break;
    }
    const char *ep = ClassEnd(m, p);
    if (!ep) return nullptr;
    // The character after the item decides the quantifier; at the end of the pattern there is
    // none.
    const char next = ep < m.patEnd ? *ep : '\0';
    if (!SingleMatch(m, s, p, ep)) {
      // Items that may match zero times are skipped when the current character does not match; "+"
      // and plain items fail instead.
      if (next == '*' || next == '?' || next == '-') {
        p = ep + 1;
        continue;
      }
      return nullptr;
    }
    switch (next) {
      case '?': {
        // Tries the item once and, if the rest fails without an error, goes on without it.
        if (const char *end = Match(m, s + 1, ep + 1)) return end;
        if (m.error) return nullptr;
        p = ep + 1;
        continue;
      }
      case '+':
        // The first character has already matched, so the greedy run starts after it.
        return MaxExpand(m, s + 1, p, ep);
      case '*':
        return MaxExpand(m, s, p, ep);
      case '-':
        return MinExpand(m, s, p, ep);
      default:
        ++s;
        p = ep;
        continue;
    }
  }
}

const char *Match(TMatch &m, const char *s, const char *p) {
  if (++m.depth > kMaxDepth) return Fail(m, "pattern too complex");
  const char *end = MatchBody(m, s, p);
  --m.depth;
  return end;
}

// Raises the error found while matching; called with nothing to unwind.
int RaiseMatchError(lua_State *L, const TMatch &m) {
  // The budget error is recognised by its pointer, not its text. Other messages are passed as an
  // argument to "%s", so a '%' in them prints as it is.
  if (m.error == kBudgetSpent) return LuaRaiseBudgetError(L, 1);
  return luaL_error(L, "%s", m.error);
}

// Index 0 with no captures stands for the whole match from `s` to `e`. A position capture is
// pushed as its 1-based offset in the subject.
void PushCapture(lua_State *L, const TMatch &m, int i, const char *s, const char *e) {
  if (i >= m.level) {
    if (i == 0)
      lua_pushlstring(L, s, static_cast<size_t>(e - s));
    else
      luaL_error(L, "invalid capture index");
    return;
  }
  const ptrdiff_t length = m.capture[i].len;
  if (length == kUnfinished) luaL_error(L, "unfinished capture");
  if (length == kPosition)
    lua_pushinteger(L, m.capture[i].init - m.srcBegin + 1);
  else
    lua_pushlstring(L, m.capture[i].init, static_cast<size_t>(length));
}

// With no captures, one value (the whole match) is pushed. find passes null and so pushes no extra
// values in that case: find("abc", "b") gives just 2 and 2.
int PushCaptures(lua_State *L, const TMatch &m, const char *s, const char *e) {
  const int count = (m.level == 0 && s) ? 1 : m.level;
  luaL_checkstack(L, count, "too many captures");
  for (int i = 0; i < count; ++i) PushCapture(L, m, i, s, e);
  return count;
}

// A negative position counts from the end: length 5 and -2 give 4. A position before the start
// gives 0, which the caller raises to 1. The magnitude is taken in unsigned arithmetic, which
// stays defined for the most negative integer.
size_t StartPosition(lua_Integer position, size_t length) {
  if (position >= 0) return static_cast<size_t>(position);
  if (static_cast<size_t>(0u - static_cast<unsigned long long>(position)) > length) return 0;
  return length - static_cast<size_t>(0u - static_cast<unsigned long long>(position)) + 1;
}

// strchr also finds the terminating zero, so the second test keeps zero bytes in the pattern from
// counting as special.
bool HasSpecials(const char *p, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (std::strchr("^$*+?.([%-", p[i]) && p[i] != '\0') return true;
  return false;
}

// Prepares one Lua call; the step count starts at zero here, not at each start position.
void Begin(TMatch &m, const char *s, size_t sLength, const char *p, size_t pLength) {
  m.srcBegin = s;
  m.srcEnd = s + sLength;
  m.patEnd = p + pLength;
  m.steps = 0;
  m.error = nullptr;
  Reset(m);
}

int FindOrMatch(lua_State *L, bool find) {
  size_t sLength = 0, pLength = 0;
  const char *s = luaL_checklstring(L, 1, &sLength);
  const char *p = luaL_checklstring(L, 2, &pLength);
  size_t init = StartPosition(luaL_optinteger(L, 3, 1), sLength);
  if (init < 1) init = 1;
  // A start past one after the end can match nothing, not even an empty pattern.
  if (init > sLength + 1) {
    lua_pushnil(L);
    return 1;
  }
  // A plain search is used when the fourth argument is true or the pattern has no special
  // characters. It looks for the bytes from `init` on: for "hello" and "ll" it finds offset 2 and
  // returns 3 and 4.
  if (find && (lua_toboolean(L, 4) || !HasSpecials(p, pLength))) {
    const void *at = memmem(s + init - 1, sLength - init + 1, p, pLength);
    if (!at) {
      lua_pushnil(L);
      return 1;
    }
    const char *found = static_cast<const char *>(at);
    lua_pushinteger(L, found - s + 1);
    lua_pushinteger(L, found - s + static_cast<ptrdiff_t>(pLength));
    return 2;
  }
  // A leading "^" is removed and limits the loop below to one start position.
  const bool anchored = pLength > 0 && *p == '^';
  if (anchored) {
    ++p;
    --pLength;
  }
  TMatch m;
  Begin(m, s, sLength, p, pLength);
  const char *start = s + init - 1;
  // Start positions run up to and including the end of the subject, so an empty match there is
  // found: "abc" from 1 tries offsets 0 to 3.
  do {
    Reset(m);
    if (const char *end = Match(m, start, p)) {
      if (find) {
        lua_pushinteger(L, start - s + 1);
        // `end` points one past the match, so `end - s` is the 1-based position of its last
        // character.
        lua_pushinteger(L, end - s);
        return PushCaptures(L, m, nullptr, nullptr) + 2;
      }
      return PushCaptures(L, m, start, end);
    }
    if (m.error) return RaiseMatchError(L, m);
  } while (start++ < m.srcEnd && !anchored);
  lua_pushnil(L);
  return 1;
}

int Find(lua_State *L) { return FindOrMatch(L, true); }
int MatchFirst(lua_State *L) { return FindOrMatch(L, false); }

// Upvalues are the subject, the pattern and the 0-based offset where the next search starts. Each
// call resumes from that offset and stores the offset after its match back.
int GmatchStep(lua_State *L) {
  size_t sLength = 0, pLength = 0;
  const char *s = lua_tolstring(L, lua_upvalueindex(1), &sLength);
  const char *p = lua_tolstring(L, lua_upvalueindex(2), &pLength);
  TMatch m;
  Begin(m, s, sLength, p, pLength);
  for (const char *start = s + static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(3))); start <= m.srcEnd;
       ++start) {
    Reset(m);
    if (const char *end = Match(m, start, p)) {
      // For example, "%d" on "a1b2" from offset 0 matches at offset 1 with end 2, so the next call
      // starts at 2.
      lua_Integer next = end - s;
      if (end == start) ++next;  // an empty match moves on by one
      lua_pushinteger(L, next);
      lua_replace(L, lua_upvalueindex(3));
      return PushCaptures(L, m, start, end);
    }
    if (m.error) return RaiseMatchError(L, m);
  }
  return 0;
}

int Gmatch(lua_State *L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  // Drops extra arguments so the closure gets exactly the subject, the pattern and offset 0 as its
  // three upvalues.
  lua_settop(L, 2);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, GmatchStep, 3);
  return 1;
}

// Expands a string or number replacement. "%0" is the whole match, "%1" to "%9" are the captures
// ("%1" is also the whole match when there are none), and "%%" is a single '%'. Any other
// character after '%' raises an error.
void AddReplacementText(lua_State *L, luaL_Buffer *b, const TMatch &m, const char *s, const char *e) {
  size_t length = 0;
  const char *text = lua_tolstring(L, 3, &length);
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != kEscape) {
      luaL_addchar(b, text[i]);
      continue;
    }
    ++i;
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      if (text[i] != kEscape) luaL_error(L, "invalid use of '%c' in replacement string", kEscape);
      luaL_addchar(b, text[i]);
    } else if (text[i] == '0') {
      luaL_addlstring(b, s, static_cast<size_t>(e - s));
    } else {
      PushCapture(L, m, text[i] - '1', s, e);
      luaL_addvalue(b);
    }
  }
}

// A function receives all captures, and a table is indexed by the first one. A false or nil result
// leaves the matched text as it was; any other result must be a string or number.
void AddReplacement(lua_State *L, luaL_Buffer *b, const TMatch &m, const char *s, const char *e, int kind) {
  switch (kind) {
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      const int count = PushCaptures(L, m, s, e);
      lua_call(L, count, 1);
      break;
    }
    case LUA_TTABLE:
      PushCapture(L, m, 0, s, e);
      lua_gettable(L, 3);
      break;
    default:
      AddReplacementText(L, b, m, s, e);
      return;
  }
  if (!lua_toboolean(L, -1)) {
    // false or nil: the match stays as it was
    lua_pop(L, 1);
    lua_pushlstring(L, s, static_cast<size_t>(e - s));
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(b);
}

int Gsub(lua_State *L) {
  size_t sLength = 0, pLength = 0;
  const char *s = luaL_checklstring(L, 1, &sLength);
  const char *p = luaL_checklstring(L, 2, &pLength);
  const int kind = lua_type(L, 3);
  // A negative count is as good as none, as in the runtime's own.
  const size_t limit = static_cast<size_t>(luaL_optinteger(L, 4, static_cast<lua_Integer>(sLength) + 1));
  luaL_argcheck(L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE,
                3, "string/function/table expected");
  const bool anchored = pLength > 0 && *p == '^';
  if (anchored) {
    ++p;
    --pLength;
  }
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  TMatch m;
  Begin(m, s, sLength, p, pLength);
  const char *at = s;
  size_t count = 0;
  // Each pass tries a match at `at`; when there is none, or it is empty, one subject character is
  // copied and the scan moves on. gsub("abc", "x*", "-") gives "-a-b-c-" and 4: one empty match
  // before each character and one at the end.
  while (count < limit) {
    Reset(m);
    const char *end = Match(m, at, p);
    // The error is checked before `end`, since a failed match also leaves `end` null.
    if (m.error) return RaiseMatchError(L, m);
    if (end) {
      ++count;
      AddReplacement(L, &b, m, at, end, kind);
    }
    if (end && end > at) {
      at = end;
    } else if (at < m.srcEnd) {
      luaL_addchar(&b, *at++);
    } else {
      break;
    }
    if (anchored) break;
  }
  // Whatever the loop did not reach, after the count limit or the single anchored attempt, is
  // copied unchanged.
  luaL_addlstring(&b, at, static_cast<size_t>(m.srcEnd - at));
  luaL_pushresult(&b);
  lua_pushinteger(L, static_cast<lua_Integer>(count));
  return 2;
}

// string.rep pays for its count first: an empty string repeated two billion
// times allocates nothing but takes seconds.
int BoundedRep(lua_State *L) {
  const lua_Number count = luaL_checknumber(L, 2);
  // The count is charged before any work, with very large counts charged a fixed large amount. The
  // original rep, kept as upvalue 1, is then called with all the given arguments.
  if (count > 0 && !LuaSpendSteps(count < 1e12 ? static_cast<long>(count) : 1000000000000L))
    return LuaRaiseBudgetError(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

}  // namespace

// Overwrites find, match, gmatch and gsub in the global string table and wraps its current rep;
// when there is no string table, nothing changes.
void InstallBoundedStringMatching(lua_State *L) {
  lua_getglobal(L, "string");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  const luaL_Reg functions[] = {
      {"find", Find}, {"match", MatchFirst}, {"gmatch", Gmatch}, {"gsub", Gsub}, {nullptr, nullptr}};
  luaL_setfuncs(L, functions, 0);
  // The existing rep becomes the closure's upvalue, which BoundedRep calls after charging.
  lua_getfield(L, -1, "rep");
  lua_pushcclosure(L, BoundedRep, 1);
  lua_setfield(L, -2, "rep");
  lua_pop(L, 1);
}
