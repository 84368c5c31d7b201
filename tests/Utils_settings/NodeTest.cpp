/*
 * Tests the settings tree Node: path lookup that creates missing parts, typed reads, ownership of
 * subtrees, and conversion to and from registry keys and a line-based text form. Ownership is
 * checked by replacing the global operator new and delete so that each test can compare the count
 * of live heap blocks before and after a scope. The registry tests each use a key made unique by
 * the process id and a counter. Several of them write raw registry values first, then load them,
 * and check the resulting tree through its text form and the log. The last test sends a tree
 * through a separate peer program and back, in both directions.
 */
#include "Engine/Utils/Node.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <platform/paths.h>

#include "LogMark.h"
#include "TestSupport.h"

// Live heap blocks of this test program, to see that trees free what they own.
namespace {
// Blocks handed out by this operator new minus blocks released. A test reads it before and after a
// scope, so a block still held after destruction shows as a difference. It is atomic so that
// allocations on any thread are counted.
std::atomic<long> g_liveBlocks{0};
void Release(void *p) {
  // Deleting null is legal and was never counted, so only non-null pointers decrement.
  if (p) --g_liveBlocks;
  std::free(p);
}
}  // namespace

void *operator new(std::size_t size) {
  // A zero-byte request still gets its own block, since operator new must return a unique non-null
  // pointer. Failure throws bad_alloc, as the standard form does.
  void *p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  ++g_liveBlocks;
  return p;
}
// Both the sized and the unsized delete go through Release, so each counted block is uncounted
// whichever form the compiler calls.
void operator delete(void *p) noexcept { Release(p); }
void operator delete(void *p, std::size_t) noexcept { Release(p); }

namespace {

// Gives a key path under HKEY_CURRENT_USER that is distinct per process and per call. For example,
// the first call UniqueKey("Save") in process 4242 gives a name ending in Save4242_1.
std::string UniqueKey(const char *what) {
  static int counter = 0;
  return std::string("Software\\FrostmereTest\\") + what + std::to_string(getpid()) + "_" +
         std::to_string(++counter);
}

// Renders the tree with SaveText into a string. The prefix goes before each path, as in root/a/x
// in the TextForm test.
std::string TextForm(const Node &tree, const std::string &prefix = "") {
  std::ostringstream out;
  tree.SaveText(out, prefix);
  return out.str();
}

// Creates the key if it is missing and opens it. The result of RegCreateKeyExA is ignored, so on
// failure the returned handle stays null.
HKEY OpenKey(const std::string &path, REGSAM access = KEY_ALL_ACCESS) {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, access, nullptr, &key, nullptr);
  return key;
}

// Every value of a key as "name=data" (data exactly as stored) in order.
std::vector<std::string> Values(const std::string &path) {
  std::vector<std::string> out;
  HKEY key = OpenKey(path, KEY_READ);
  // Enumerates by index until RegEnumValueA reports anything but success. That covers the end of
  // the list and also a name or data too big for the 256-byte buffers.
  for (DWORD i = 0;; ++i) {
    char name[256], data[256];
    DWORD nameSize = sizeof(name), dataSize = sizeof(data), type = 0;
    if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE *>(data), &dataSize) !=
        ERROR_SUCCESS)
      break;
    // The data is cut at the dataSize returned by the call, so it is shown exactly as stored; a
    // stored terminating zero would appear in the string. Values that are not REG_SZ are marked,
    // so the expected lists match only text values.
    out.push_back(std::string(name) + "=" + std::string(data, dataSize) +
                  (type == REG_SZ ? "" : " (not text)"));
  }
  RegCloseKey(key);
  return out;
}

// ASSERT_EQ inside a void helper returns only from the helper; the test goes on but is marked
// failed.
void SetRaw(HKEY key, const char *name, DWORD type, const std::string &data) {
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(data.data()),
                           static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
}

// Widens byte by byte, which is enough for the ASCII paths these tests build.
std::wstring Wide(const std::string &s) { return std::wstring(s.begin(), s.end()); }

// Runs the SETTINGS_PEER program with the given arguments in a child process. It returns the
// child's exit status, or -1 if the child did not exit normally.
int RunPeer(const std::vector<std::string> &args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> argv;
    std::string program = SETTINGS_PEER;
    // program.data() supplies the mutable char* that argv needs. The strings stay alive in the
    // child until execv replaces it.
    argv.push_back(program.data());
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stream buffers copied from
    // the parent, and 127 makes the caller's check for 0 fail.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A tree with every kind, nested.
void Fill(Node &tree) {
  tree.Get("Width") = 1920;
  tree.Get("Gamma") = 1.25f;
  tree.Get("Language") = "de";
  // A slash-separated name creates the subtrees Monitor 1 and, below, Monitor 1/Deep.
  tree.Get("Monitor 1/VideoMode") = "1920x1080";
  tree.Get("Monitor 1/Refresh") = 60;
  tree.Get("Monitor 1/Deep/Level") = -3;
  tree.Get("Quality") = 0.5f;
}

}  // namespace

TEST(SettingsTree, PathsCreateWhatIsMissing) {
  Node tree;
  Node::TEntry &b = tree.Get("A/B");
  EXPECT_EQ(b.GetKind(), Node::KindUnset);
  EXPECT_TRUE(tree.Has("A", Node::KindSubtree));
  EXPECT_TRUE(tree.Has("A/B", Node::KindUnset));
  EXPECT_FALSE(tree.Has("A/B", Node::KindInt));
  EXPECT_FALSE(tree.Has("A/C", Node::KindUnset));  // Has creates nothing
  EXPECT_FALSE(tree.Has("A/C", Node::KindUnset));
  // A path that goes below an unset entry does not exist either.
  EXPECT_FALSE(tree.Has("A/B/C", Node::KindUnset));
  EXPECT_EQ(&tree.Get("A/B/"), &b);  // a trailing "/" changes nothing
  tree.Get("/lead") = 1;             // a leading "/" names an empty first part
  EXPECT_TRUE(tree.Has("", Node::KindSubtree));
  EXPECT_TRUE(tree.Has("/lead", Node::KindInt));

  tree.Get("X") = 5;
  // Get throws rather than replacing an int entry when the path passes through it.
  EXPECT_THROW(tree.Get("X/Y"), Node::KeyNotFound);
  EXPECT_FALSE(tree.Has("X/Y", Node::KindUnset));
}

TEST(SettingsTree, TypedReadsAnswerNeutrallyOnOtherKinds) {
  Node tree;
  tree.Get("i") = 7;
  tree.Get("zero") = 0;
  tree.Get("f") = 2.5f;
  tree.Get("s") = "text";
  tree.Get("t/x") = 1;
  // Get alone leaves a new, unset entry.
  tree.Get("u");
  struct Case {
    const char *name;
    int kind, asInt;
    bool asBool;
    float asFloat;
    const char *asString;
    bool hasSubtree;
  } cases[] = {
      {"i", 2, 7, true, 0.0f, "", false},  {"zero", 2, 0, false, 0.0f, "", false},
      {"f", 1, 0, false, 2.5f, "", false}, {"s", 3, 0, false, 0.0f, "text", false},
      {"t", 0, 0, false, 0.0f, "", true},  {"u", 4, 0, false, 0.0f, "", false},
  };
  // Every getter is called on every kind. The table uses kind 0 for a subtree, 1 for a float, 2
  // for an int, 3 for a string and 4 for unset. A getter of another kind answers 0, false, 0.0f,
  // an empty string or null. GetBool is true only for a nonzero int.
  for (const Case &c : cases) {
    const Node::TEntry &e = tree.Get(c.name);
    EXPECT_EQ(e.GetKind(), c.kind) << c.name;
    EXPECT_EQ(e.GetInt(), c.asInt) << c.name;
    EXPECT_EQ(e.GetBool(), c.asBool) << c.name;
    EXPECT_EQ(e.GetFloat(), c.asFloat) << c.name;
    EXPECT_EQ(e.GetString(), c.asString) << c.name;
    EXPECT_EQ(e.GetSubtree() != nullptr, c.hasSubtree) << c.name;
  }
  EXPECT_EQ(Node::TEntry::FromInt(3).GetKind(), Node::KindInt);
}

TEST(SettingsTree, GetOrFallsBackOnlyForUnsetEntries) {
  Node tree;
  tree.Get("Mode") = "800x600";
  // The first path is unset, so GetOr falls back to Mode. Backslashes in a name are not
  // separators.
  EXPECT_EQ(tree.GetOr("Mode \\\\.\\DISPLAY1", "Mode").GetString(), "800x600");
  EXPECT_TRUE(tree.Has("Mode \\\\.\\DISPLAY1", Node::KindUnset));  // both exist afterwards
  tree.Get("Mode \\\\.\\DISPLAY1") = "1024x768";
  EXPECT_EQ(tree.GetOr("Mode \\\\.\\DISPLAY1", "Mode").GetString(), "1024x768");
  // When both entries are unset, the fallback's unset entry is returned.
  EXPECT_EQ(tree.GetOr("New", "Other").GetKind(), Node::KindUnset);
  EXPECT_TRUE(tree.Has("Other", Node::KindUnset));
}

// Copies own their subtrees, and replacing a subtree frees it.
TEST(SettingsTree, SubtreesAreOwnedNotShared) {
  // All trees below are destroyed at the closing brace, so the count must come back to this value.
  long before = g_liveBlocks.load();
  {
    Node tree;
    Fill(tree);
    // The copy has its own subtrees, so changing Refresh in it leaves tree at 60.
    Node copy = tree;
    copy.Get("Monitor 1/Refresh") = 75;
    EXPECT_EQ(tree.Get("Monitor 1/Refresh").GetInt(), 60);
    Node assigned;
    assigned = copy;
    // Replacing a subtree entry with an int frees the subtree in copy only; assigned keeps its
    // own.
    copy.Get("Monitor 1") = 4;  // replaces the subtree
    EXPECT_EQ(assigned.Get("Monitor 1/Refresh").GetInt(), 75);
    // Copying a single entry also copies its subtree, so writing through the copy leaves tree
    // unchanged.
    Node::TEntry entry = tree.Get("Monitor 1");
    entry.GetSubtree()->Get("Deep/Level") = 9;
    EXPECT_EQ(tree.Get("Monitor 1/Deep/Level").GetInt(), -3);
    // The entry is assigned from a part of its own subtree. The value must be taken before the old
    // subtree is freed; afterwards Monitor 1 holds Deep's children directly.
    tree.Get("Monitor 1") = tree.Get("Monitor 1/Deep");  // a part of itself
    EXPECT_EQ(tree.Get("Monitor 1/Level").GetInt(), -3);
    // Moves from a leaf inside the subtree that is being replaced.
    tree.Get("Monitor 1") = std::move(tree.Get("Monitor 1/Level"));
    EXPECT_EQ(tree.Get("Monitor 1").GetInt(), -3);
  }
  EXPECT_EQ(g_liveBlocks.load(), before);
}

TEST(SettingsTree, RegistryFormOfEachKind) {
  std::string path = UniqueKey("Save");
  Node tree;
  tree.Get("Int") = 5;
  tree.Get("Float") = 0.5f;
  tree.Get("Empty") = "";
  tree.Get("Unset");
  tree.Get("Text") = "Frostmere";
  tree.Get("Sub/Neg") = -12;
  ASSERT_TRUE(tree.SaveToRegistry(HKEY_CURRENT_USER, path.c_str()));
  // Each value is stored as text: the kind, a colon, a blank, then the value, with floats at six
  // decimals. The unset entry and the empty string produce no value. The values are listed in name
  // order.
  EXPECT_EQ(Values(path), (std::vector<std::string>{"Float=1: 0.500000", "Int=2: 5", "Text=3: Frostmere"}));
  // Subtrees become subkeys of the same name.
  EXPECT_EQ(Values(path + "\\Sub"), (std::vector<std::string>{"Neg=2: -12"}));
}

TEST(SettingsTree, LoadingReadsTheTextOfEachValue) {
  std::string path = UniqueKey("Load");
  HKEY key = OpenKey(path);
  struct Case {
    const char *name;
    DWORD type;
    std::string data;
    int kind;
    std::string expected;  // the entry's text form value
  } cases[] = {
      {"hex", REG_SZ, "2: 0x10", 2, "16"},
      {"octal", REG_SZ, "2: 010", 2, "8"},
      {"float", REG_SZ, "1: 2.500000", 1, "2.5"},
      {"tab", REG_SZ, "3: before\tafter", 3, "before"},
      {"blanks", REG_SZ, "3:   padded", 3, "padded"},
      {"empty", REG_SZ, "3: ", 3, ""},
      {"zeroEnded", REG_SZ, std::string("3: text\0junk", 12), 3, "text"},
      {"anyType", REG_EXPAND_SZ, "2: 4", 2, "4"},
      {"kind4", REG_SZ, "4: 1", -1, ""},
      {"noBlank", REG_SZ, "2:5", -1, ""},
      {"dword", REG_DWORD, std::string("\x05\0\0\0", 4), -1, ""},
      {"word", REG_SZ, "hello", -1, ""},
  };
  // The values are written raw, not through Node, so the loader sees exactly these bytes,
  // including the zero inside zeroEnded.
  for (const Case &c : cases) SetRaw(key, c.name, c.type, c.data);
  // At 3000 characters this value is longer than the loader accepts, so it is not loaded.
  SetRaw(key, "tooLong", REG_SZ, "3: " + std::string(3000, 'x'));
  RegCloseKey(key);

  Node tree;
  tree.Get("keep") = 1;
  // Loading adds to the tree that is already there, so keep survives.
  ASSERT_TRUE(tree.LoadFromRegistry(HKEY_CURRENT_USER, path.c_str()));
  for (const Case &c : cases) {
    // A negative kind marks a value the loader must skip: kind 4, no blank after the colon, a type
    // that is not text, or text without a kind.
    if (c.kind < 0) {
      EXPECT_FALSE(tree.Has(c.name, Node::KindUnset) || tree.Has(c.name, Node::KindInt) ||
                   tree.Has(c.name, Node::KindString))
          << c.name;
      continue;
    }
    ASSERT_TRUE(tree.Has(c.name, c.kind)) << c.name;
    // The name, kind and value lines are searched for in the text form. They show that hex and
    // octal prefixes are honored, a tab or a zero ends a string value, leading blanks are dropped,
    // and REG_EXPAND_SZ is read like REG_SZ.
    std::string text = TextForm(tree);
    std::string record = std::string(c.name) + "\n" + std::to_string(c.kind) + "\n" + c.expected + "\n";
    EXPECT_NE(text.find(record), std::string::npos) << c.name << " in\n" << text;
  }
  EXPECT_FALSE(tree.Has("tooLong", Node::KindString));
  EXPECT_EQ(tree.Get("keep").GetInt(), 1);
  // A key that does not exist makes the load return false.
  EXPECT_FALSE(tree.LoadFromRegistry(HKEY_CURRENT_USER, (path + "\\missing").c_str()));
}

// A value meant as a setting that cannot be read is named in the log and the
// entry keeps what it had; plain texts of other readers pass quietly.
TEST(SettingsTree, UnreadableSettingsAreNamedInTheLog) {
  std::string path = UniqueKey("Unreadable");
  HKEY key = OpenKey(path);
  struct Case {
    const char *name;
    DWORD type;
    std::string data;
    const char *why;  // null: not logged
  } cases[] = {
      {"Dword", REG_DWORD, std::string("\x01\0\0\0", 4), "it is a DWORD"},
      {"Bytes", REG_BINARY, "2: 1", nullptr},  // the data decides, not the type
      {"Blob", REG_BINARY, std::string("\xff\x00", 2), "it is not a text"},
      {"KindFour", REG_SZ, "4: 1", "it is not a kind and a value"},
      {"NoBlank", REG_SZ, "2:5", "it is not a kind and a value"},
      {"Letters", REG_SZ, "2: 12abc", "its value is not a whole number"},
      {"Huge", REG_SZ, "2: 99999999999", "its value is not a whole number"},
      {"Word", REG_SZ, "1: fast", "its value is not a number"},
      {"Known", REG_SZ, "yes", "it is not a kind and a value"},
      {"AppPath", REG_SZ, "/usr/share/frostmere", nullptr},
      {"Spaced", REG_SZ, "2:  7 ", nullptr},
  };
  for (const Case &c : cases) SetRaw(key, c.name, c.type, c.data);
  SetRaw(key, "TooLong", REG_SZ, "2: " + std::string(3000, '1'));
  RegCloseKey(key);

  Node tree;
  // Names that will fail to load get 7 first, so the test can see that they keep it.
  for (const char *name : {"Letters", "Huge", "Word", "Known", "TooLong"}) tree.Get(name) = 7;
  LogMark log;
  ASSERT_TRUE(tree.LoadFromRegistry(HKEY_CURRENT_USER, path.c_str()));
  for (const Case &c : cases) {
    // Each message begins with this prefix. A case without a reason must not produce the prefix at
    // all.
    std::string prefix = std::string("Setting \"") + c.name + "\" cannot be read: ";
    if (c.why)
      EXPECT_EQ(log.Count(prefix + c.why), 1u) << c.name << "\n" << log.Text();
    else
      EXPECT_EQ(log.Count(prefix), 0u) << c.name << "\n" << log.Text();
  }
  EXPECT_EQ(log.Count("Setting \"TooLong\" cannot be read: its value is longer than 2048 bytes"), 1u) << log.Text();
  for (const char *name : {"Letters", "Huge", "Word", "Known", "TooLong"})
    EXPECT_EQ(tree.Get(name).GetInt(), 7) << name << " keeps its default";
  // REG_BINARY data that reads as a kind and a value is still loaded.
  EXPECT_EQ(tree.Get("Bytes").GetInt(), 1);
  // Blanks around a whole number are accepted.
  EXPECT_EQ(tree.Get("Spaced").GetInt(), 7);
  // A text with no kind prefix, such as a path, is neither loaded nor logged.
  EXPECT_FALSE(tree.Has("AppPath", Node::KindString));
}

// A key nesting thousands of levels is left out of the settings file; names
// with "/" that would nest the tree beyond 512 levels are skipped.
TEST(SettingsTree, DeepNestingIsRefusedNotFollowed) {
  std::string path = UniqueKey("Deep");
  // The HKEY_CURRENT_USER hive file lives in the user config directory. Writing it directly plants
  // a key 3000 levels deep.
  std::string hive = PlatformGetUserDir(PlatformDir::Config) + "HKCU.reg";
  std::string deepPath = path;
  for (int level = 0; level < 3000; ++level) deepPath += "\\a";
  std::string keyText;  // quoted: each '\' doubled
  // Key names in the file are quoted, so each backslash is doubled.
  for (char c : deepPath) keyText += c == '\\' ? std::string("\\\\") : std::string(1, c);
  WriteWholeFile(hive, "frostmere-registry 1\nstamp 0123456789abcdef\nkey \"" + keyText +
                           "\"\nvalue \"Width\" sz \"2: 5\"\nend 2\n");
  {
    LogMark log;
    Node tree;
    EXPECT_FALSE(tree.LoadFromRegistry(HKEY_CURRENT_USER, path.c_str()));
    // The whole load fails, and the log reports the hive as damaged exactly once.
    EXPECT_EQ(log.Count("is damaged"), 1u) << log.Text();
  }

  // Six keys of 100 levels each: the sixth goes past 512.
  std::string slashes;
  // The name is s/s/.../s with 100 parts, so each subkey nests the tree 100 levels deeper.
  for (int i = 0; i < 100; ++i) slashes += i ? "/s" : "s";
  std::string registryPath = path;
  for (int level = 0; level < 6; ++level) {
    registryPath += "\\" + slashes;
    HKEY key = OpenKey(registryPath);
    SetRaw(key, "Level", REG_SZ, "2: " + std::to_string(level));
    RegCloseKey(key);
  }
  LogMark log;
  Node tree;
  ASSERT_TRUE(tree.LoadFromRegistry(HKEY_CURRENT_USER, path.c_str()));
  std::string treePath;
  // Keys 0 to 4 reach 500 levels, with Level at 501. The sixth key would need 600 levels, so it is
  // skipped and logged once.
  for (int level = 0; level < 5; ++level) {
    treePath += slashes + "/";
    EXPECT_TRUE(tree.Has(treePath + "Level", Node::KindInt)) << level;
  }
  EXPECT_FALSE(tree.Has(treePath + slashes, Node::KindSubtree));
  EXPECT_EQ(log.Count("nests deeper than 512 levels"), 1u) << log.Text();
  // The tree that was read copies, writes out and frees.
  Node copy(tree);
  EXPECT_EQ(TextForm(copy), TextForm(tree));
}

// Values are read after subkeys: a value replaces a subkey of its name.
TEST(SettingsTree, ValueWinsOverSubkeyOfTheSameName) {
  std::string path = UniqueKey("Clash");
  HKEY key = OpenKey(path);
  HKEY sub = OpenKey(path + "\\Both");
  SetRaw(sub, "Inner", REG_SZ, "2: 1");
  SetRaw(key, "Both", REG_SZ, "3: value");
  HKEY only = OpenKey(path + "\\OnlyKey");
  SetRaw(only, "Inner", REG_SZ, "2: 2");
  RegCloseKey(only);
  RegCloseKey(sub);
  RegCloseKey(key);

  // The subtree replaced by the value must be freed by the end of the scope.
  long before = g_liveBlocks.load();
  {
    Node tree;
    // Loading the subkey OnlyKey over this int entry turns the entry into a subtree.
    tree.Get("OnlyKey") = 9;  // a value entry becomes a subtree
    ASSERT_TRUE(tree.LoadFromRegistry(HKEY_CURRENT_USER, path.c_str()));
    // The value Both is read after the subkey Both and replaces it.
    EXPECT_EQ(tree.Get("Both").GetString(), "value");
    EXPECT_EQ(tree.Get("OnlyKey/Inner").GetInt(), 2);
  }
  EXPECT_EQ(g_liveBlocks.load(), before);
}

TEST(SettingsTree, TextForm) {
  Node tree;
  tree.Get("b") = 2;
  tree.Get("a/y") = 0.25f;
  tree.Get("a/x") = "words and blanks";
  tree.Get("c");
  // Each record is a path line, a kind line and a value line, with paths sorted and prefixed. An
  // unset entry writes only its path and its kind.
  EXPECT_EQ(TextForm(tree, "root"),
            "root/a/x\n3\nwords and blanks\nroot/a/y\n1\n0.25\nroot/b\n2\n2\nroot/c\n4\n");

  std::string file = MakeTestDir("text") + "settings.txt";
  ASSERT_TRUE(tree.SaveText(Wide(file).c_str()));
  // Saving to a file writes the same text as the stream form.
  EXPECT_EQ(ReadWholeFile(file), TextForm(tree));
  Node loaded;
  ASSERT_TRUE(loaded.LoadText(Wide(file).c_str()));
  // An unset entry's record sets nothing.
  EXPECT_EQ(TextForm(loaded), "a/x\n3\nwords and blanks\na/y\n1\n0.25\nb\n2\n2\n");

  // Reading stops at a path line that is too long; a path through a value is skipped.
  WriteWholeFile(file, "x\n2\n1\nx/y\n2\n5\nok\n3\nyes\n" + std::string(250, 'p') + "\n2\n1\nlate\n2\n1\n");
  Node partial;
  ASSERT_TRUE(partial.LoadText(Wide(file).c_str()));
  // x/y is skipped because x holds an int. The 250-character path line stops reading, so late is
  // never reached, and ok stays.
  EXPECT_EQ(TextForm(partial), "ok\n3\nyes\nx\n2\n1\n");
  // A file that cannot be opened makes LoadText return false.
  EXPECT_FALSE(partial.LoadText(L"/nonexistent/dir/settings.txt"));
}

// The tree travels to another process and back: registry -> peer -> text,
// and text -> peer -> registry.
TEST(SettingsTree, RoundTripsBetweenProcesses) {
  Node tree;
  Fill(tree);
  std::string dir = MakeTestDir("peer");

  std::string key = UniqueKey("Peer");
  ASSERT_TRUE(tree.SaveToRegistry(HKEY_CURRENT_USER, key.c_str()));
  // Registry to text through the peer; the file it writes must load to the same text form.
  ASSERT_EQ(RunPeer({"registry-to-text", key, dir + "from-registry.txt"}), 0);
  Node viaText;
  ASSERT_TRUE(viaText.LoadText(Wide(dir + "from-registry.txt").c_str()));
  EXPECT_EQ(TextForm(viaText), TextForm(tree));

  ASSERT_TRUE(tree.SaveText(Wide(dir + "to-registry.txt").c_str()));
  std::string key2 = UniqueKey("Peer");
  // Text to registry through the peer, checked the same way.
  ASSERT_EQ(RunPeer({"text-to-registry", dir + "to-registry.txt", key2}), 0);
  Node viaRegistry;
  ASSERT_TRUE(viaRegistry.LoadFromRegistry(HKEY_CURRENT_USER, key2.c_str()));
  EXPECT_EQ(TextForm(viaRegistry), TextForm(tree));
}
