// The per-user cache of compiled HLSL: a second compile of the same text is
// read from its entry; an entry that is damaged, truncated, written for
// another shader or left by another translator version is compiled again and
// replaced, never used.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ShaderTestSupport.h"
#include "TestSupport.h"
#include "d3dx9/shader_cache.h"

using d3dx9::ShaderCacheValue;

namespace {

const char *kPixel =
    "sampler Diffuse : register(s0);\n"
    "float4 Tint : register(c3);\n"
    "float4 main(float4 Color : COLOR0, float2 Tex : TEXCOORD0) : COLOR {\n"
    "  return tex2D(Diffuse, Tex) * Color * Tint;\n"
    "}\n";

const char *kOtherPixel =
    "float4 Flat : register(c0);\n"
    "float4 main() : COLOR { return Flat; }\n";

struct Compiled {
  HRESULT hr = E_FAIL;
  std::vector<uint32_t> code;
  std::string messages;
};

Compiled Compile(const std::string &text, const char *profile = "ps_2_0") {
  Compiled c;
  ID3DXBuffer *code = nullptr, *messages = nullptr;
  c.hr = D3DXCompileShader(text.c_str(), (UINT)text.size(), nullptr, nullptr, "main", profile, 0, &code,
                           &messages, nullptr);
  c.messages = TakeText(messages);
  if (code) {
    const uint32_t *words = static_cast<const uint32_t *>(code->GetBufferPointer());
    c.code.assign(words, words + code->GetBufferSize() / 4);
    code->Release();
  }
  return c;
}

std::string Key(const std::string &text, const char *profile = "ps_2_0") {
  return d3dx9::HlslCacheKey(text, "main", profile, nullptr);
}

std::string EntryPath(const std::string &text, const char *profile = "ps_2_0") {
  return d3dx9::ShaderCacheFile(d3dx9::HlslTranslatorVersion(), Key(text, profile));
}

std::string ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The test's own text, so that no other test's entry answers it.
std::string Unique(const char *base, const char *name) { return std::string("// ") + name + "\n" + base; }

// Entries in the test's own home, not in the cache the other tests share.
class ShaderCache : public testing::Test {
 protected:
  void SetUp() override {
    if (const char *shared = std::getenv("FROSTMERE_SHADER_CACHE")) m_Shared = shared;
    unsetenv("FROSTMERE_SHADER_CACHE");
  }
  void TearDown() override {
    if (!m_Shared.empty()) setenv("FROSTMERE_SHADER_CACHE", m_Shared.c_str(), 1);
  }

 private:
  std::string m_Shared;
};

TEST_F(ShaderCache, ASecondCompileIsReadFromTheEntry) {
  const std::string text = Unique(kPixel, "read");
  const Compiled first = Compile(text);
  ASSERT_EQ(first.hr, D3D_OK) << first.messages;
  ShaderCacheValue stored;
  ASSERT_TRUE(d3dx9::DecodeShaderCacheEntry(ReadBytes(EntryPath(text)), Key(text), stored))
      << "no readable entry at " << EntryPath(text);
  EXPECT_TRUE(stored.ok);
  EXPECT_EQ(stored.code, first.code);

  // An intact entry holding another shader's code for this key is what the
  // next compile returns: the compiler is not asked again.
  const Compiled other = Compile(Unique(kOtherPixel, "read"));
  ASSERT_EQ(other.hr, D3D_OK) << other.messages;
  ASSERT_NE(other.code, first.code);
  ShaderCacheValue planted;
  planted.ok = true;
  planted.code = other.code;
  WriteBytes(EntryPath(text), d3dx9::EncodeShaderCacheEntry(Key(text), planted));
  EXPECT_EQ(Compile(text).code, other.code);
}

TEST_F(ShaderCache, ErrorsAreKeptAndGivenBackTheSame) {
  const std::string text = "// errors\nfloat4 main() : COLOR { return undeclared; }\n";
  const Compiled first = Compile(text);
  ASSERT_EQ(first.hr, D3DXERR_INVALIDDATA);
  ASSERT_NE(first.messages.find("undeclared"), std::string::npos) << first.messages;
  ShaderCacheValue stored;
  ASSERT_TRUE(d3dx9::DecodeShaderCacheEntry(ReadBytes(EntryPath(text)), Key(text), stored));
  EXPECT_FALSE(stored.ok);
  const Compiled second = Compile(text);
  EXPECT_EQ(second.hr, D3DXERR_INVALIDDATA);
  EXPECT_EQ(second.messages, first.messages);
  EXPECT_TRUE(second.code.empty());
}

// Each damage is found, the shader compiled again, and the entry rewritten.
TEST_F(ShaderCache, ADamagedOrForeignEntryIsCompiledAgainAndReplaced) {
  const Compiled foreign = Compile(Unique(kOtherPixel, "foreign"));
  ASSERT_EQ(foreign.hr, D3D_OK);
  const struct {
    const char *name;
    std::function<std::string(const std::string &entry, const std::string &key)> damage;
  } cases[] = {
      {"one byte changed",
       [](const std::string &e, const std::string &) {
         std::string d = e;
         d[d.size() / 2] ^= 0x20;
         return d;
       }},
      {"truncated", [](const std::string &e, const std::string &) { return e.substr(0, e.size() - 9); }},
      {"empty", [](const std::string &, const std::string &) { return std::string(); }},
      {"another shader's entry",
       [&](const std::string &, const std::string &) {
         return ReadBytes(EntryPath(Unique(kOtherPixel, "foreign")));
       }},
      {"intact, but its code is no translated shader",
       [](const std::string &, const std::string &key) {
         ShaderCacheValue v;
         v.ok = true;
         v.code = {0xFFFF0200u, 0x0000FFFFu};
         return d3dx9::EncodeShaderCacheEntry(key, v);
       }},
      {"intact, the other stage's code",
       [&](const std::string &, const std::string &key) {
         const Compiled vs =
             Compile("// stage\nfloat4 main(float4 p : POSITION) : POSITION { return p; }\n", "vs_2_0");
         ShaderCacheValue v;
         v.ok = true;
         v.code = vs.code;
         return d3dx9::EncodeShaderCacheEntry(key, v);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Unique(kPixel, c.name);
    const Compiled fresh = Compile(text);
    ASSERT_EQ(fresh.hr, D3D_OK) << fresh.messages;
    const std::string path = EntryPath(text);
    WriteBytes(path, c.damage(ReadBytes(path), Key(text)));
    const Compiled again = Compile(text);
    EXPECT_EQ(again.hr, D3D_OK) << again.messages;
    EXPECT_EQ(again.code, fresh.code);
    ShaderCacheValue rewritten;
    EXPECT_TRUE(d3dx9::DecodeShaderCacheEntry(ReadBytes(path), Key(text), rewritten));
    EXPECT_EQ(rewritten.code, fresh.code);
  }
}

// An entry that is a FIFO or a link to a device is refused at once, never
// waited on nor read on; one that is a link to a user's file is read but not
// written through. The shader is compiled, and what has the name stays. The
// first look-up runs in a child with a deadline and a memory limit, so that
// a reader that waits or reads on fails instead of hanging.
TEST_F(ShaderCache, AnEntryThatIsNoRegularFileIsCompiledAndLeftAlone) {
  const std::string users = MakeTestDir("shader-cache-users") + "notes.txt";
  WriteBytes(users, "the user's notes");
  const struct {
    const char *what;
    std::function<bool(const std::string &)> make;
  } cases[] = {
      {"a FIFO", [](const std::string &path) { return mkfifo(path.c_str(), 0600) == 0; }},
      {"a link to /dev/zero",
       [](const std::string &path) { return symlink("/dev/zero", path.c_str()) == 0; }},
      {"a link to a user's file",
       [&](const std::string &path) { return symlink(users.c_str(), path.c_str()) == 0; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = Unique(kPixel, c.what);
    const std::string path = EntryPath(text);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(c.make(path));
    struct stat made;
    ASSERT_EQ(lstat(path.c_str(), &made), 0);

    int status = 0;
    ASSERT_TRUE(RunInBoundedChild(512ull << 20,
                                  [&] {
                                    ShaderCacheValue value;
                                    return d3dx9::LoadCachedShader(d3dx9::HlslTranslatorVersion(), Key(text),
                                                                   0xFFFF0200u, value)
                                               ? 41
                                               : 0;
                                  },
                                  status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ADD_FAILURE() << "the look-up ended with " << (WIFEXITED(status) ? "code " : "signal ")
                    << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
      std::filesystem::remove(path);
      continue;
    }
    Compiled compiled;
    EXPECT_TRUE(EndsWithinDespiteFifo(path, 60, [&] { compiled = Compile(text); }));
    EXPECT_EQ(compiled.hr, D3D_OK) << compiled.messages;
    EXPECT_FALSE(compiled.code.empty());
    struct stat now;
    ASSERT_EQ(lstat(path.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, made.st_ino) << "what had the name was replaced";
    std::filesystem::remove(path);
  }
  EXPECT_EQ(ReadBytes(users), "the user's notes");
}

TEST_F(ShaderCache, EntriesOfAnotherTranslatorVersionAreRemoved) {
  const std::string current = std::filesystem::path(EntryPath(kPixel)).parent_path().string();
  const std::filesystem::path old = std::filesystem::path(current).parent_path() / "0123456789abcdef";
  std::filesystem::create_directories(old);
  WriteBytes((old / "fedcba9876543210.bin").string(), "left by an older build");
  ASSERT_EQ(Compile(Unique(kPixel, "version")).hr, D3D_OK);
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(EntryPath(Unique(kPixel, "version"))));
}

TEST_F(ShaderCache, TheKeyCoversProfileEntryDefinesAndSource) {
  const D3DXMACRO one[] = {{"A", "1"}, {nullptr, nullptr}};
  const D3DXMACRO two[] = {{"A", "2"}, {nullptr, nullptr}};
  const std::string base = d3dx9::HlslCacheKey(kPixel, "main", "ps_2_0", nullptr);
  EXPECT_NE(base, d3dx9::HlslCacheKey(kPixel, "main", "ps_3_0", nullptr));
  EXPECT_NE(base, d3dx9::HlslCacheKey(kPixel, "other", "ps_2_0", nullptr));
  EXPECT_NE(base, d3dx9::HlslCacheKey(std::string(kPixel) + " ", "main", "ps_2_0", nullptr));
  EXPECT_NE(d3dx9::HlslCacheKey(kPixel, "main", "ps_2_0", one),
            d3dx9::HlslCacheKey(kPixel, "main", "ps_2_0", two));
  EXPECT_NE(d3dx9::HlslTranslatorVersion().find("glslang"), std::string::npos);
}

// A compiler that stopped (a crash of the front end) says nothing about the
// text: the next compile asks it again.
TEST_F(ShaderCache, ACrashOfTheFrontEndIsNotKept) {
  const std::string crashing =
      "float4x4 wvp : register(c0);\n"
      "struct O { float2 p : POSITION; float2 t : TEXCOORD0; };\n"
      "O main(float1 p : POSITION, float2 t : TEXCOORD0) { O o; o.p = mul(p, wvp); o.t = t; return o; ~\n";
  const Compiled c = Compile(crashing, "vs_2_0");
  ASSERT_EQ(c.hr, D3DXERR_INVALIDDATA);
  ASSERT_NE(c.messages.find("internal compiler error"), std::string::npos) << c.messages;
  EXPECT_FALSE(std::filesystem::exists(EntryPath(crashing, "vs_2_0")));
}

// The processes this thread has started and not yet reaped.
std::vector<std::string> Children() {
  std::ifstream in("/proc/self/task/" + std::to_string(gettid()) + "/children");
  std::vector<std::string> pids;
  for (std::string pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// Whether the process has ended (a zombie not yet reaped counts).
bool Ended(const std::string &pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  const size_t close = line.rfind(')');
  return close == std::string::npos || line.compare(close + 1, 3, " Z ") == 0;
}

// The child ends once it has had nothing to do for a while, giving back the
// memory it shares with the program; the next compile starts another.
TEST_F(ShaderCache, AnIdleFrontEndProcessEndsAndTheNextCompileStartsAnother) {
  ASSERT_EQ(Compile(Unique(kPixel, "idle first")).hr, D3D_OK);
  const std::vector<std::string> first = Children();
  ASSERT_EQ(first.size(), 1u);
  for (int i = 0; i < 600 && !Ended(first[0]); ++i) usleep(100000);
  ASSERT_TRUE(Ended(first[0])) << "the idle child still runs after a minute";
  const Compiled c = Compile(Unique(kPixel, "idle after"));
  ASSERT_EQ(c.hr, D3D_OK) << c.messages;
  const std::vector<std::string> second = Children();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
}

// The program a process runs.
std::string ProgramOf(const std::string &pid) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + pid + "/exe", error).filename().string();
}

// One helper program (not a fork of this one, which could inherit a lock
// another thread held) compiles shader after shader; a text that stops it
// costs only that shader, and the next compile gets a new helper. A process
// forked from this one compiles with a helper of its own and leaves this
// one's alone.
TEST_F(ShaderCache, OneFrontEndProcessServesEveryCompileAndIsReplacedAfterACrash) {
  const std::string crashing =
      "float4x4 wvp : register(c0);\n"
      "struct O { float2 p : POSITION; float2 t : TEXCOORD0; };\n"
      "O main(float1 p : POSITION, float2 t : TEXCOORD0) { O o; o.p = mul(p, wvp); o.t = t; return o; ~\n";
  ASSERT_EQ(Compile(Unique(kPixel, "helper first")).hr, D3D_OK);
  const std::vector<std::string> first = Children();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(ProgramOf(first[0]), "frostmere-hlsl");
  for (int i = 0; i < 4; ++i) {
    const Compiled c = Compile(Unique(kOtherPixel, ("helper " + std::to_string(i)).c_str()));
    ASSERT_EQ(c.hr, D3D_OK) << c.messages;
  }
  EXPECT_EQ(Children(), first);

  const Compiled crashed = Compile(crashing + "// helper crash\n", "vs_2_0");
  ASSERT_NE(crashed.messages.find("internal compiler error"), std::string::npos) << crashed.messages;
  EXPECT_TRUE(Children().empty());
  const Compiled after = Compile(Unique(kPixel, "helper after the crash"));
  ASSERT_EQ(after.hr, D3D_OK) << after.messages;
  const std::vector<std::string> second = Children();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);

  const pid_t forked = fork();
  if (forked == 0) {
    const Compiled c = Compile(Unique(kOtherPixel, "helper in a forked process"));
    _exit(c.hr == D3D_OK && Children().size() == 1 ? 0 : 1);
  }
  ASSERT_GT(forked, 0);
  int status = 0;
  ASSERT_EQ(waitpid(forked, &status, 0), forked);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Compile(Unique(kOtherPixel, "helper after the fork")).hr, D3D_OK);
  EXPECT_EQ(Children(), second);
}

}  // namespace
