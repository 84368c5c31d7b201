// The token-stream reader: known encodings, malformed streams, and a bounded
// mutation fuzz over valid programs.
#include <gtest/gtest.h>

#include <cstring>

#include "ShaderTestSupport.h"
#include "platform/diagnostics.h"

using namespace d3d9;

namespace {

// vs_1_1: dcl_position v0; m4x4 oPos, v0, c0
const uint32_t kTransform[] = {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000014,
                               0xC00F0000, 0x90E40000, 0xA0E40000, 0x0000FFFF};

// ParseShaderBytecode takes a word pointer and a count, fills p, and writes a reason into why when
// it fails.
TEST(ShaderBytecode, ReadsKnownEncoding) {
  ShaderProgram p;
  std::string why;
  ASSERT_TRUE(ParseShaderBytecode(kTransform, 9, p, &why)) << why;
  EXPECT_FALSE(p.pixel);
  // Version() folds major and minor into one number: 1.1 reads as 101, and 0xFFFF0200 reads as 200
  // in the blob test below.
  EXPECT_EQ(p.Version(), 101);
  // words counts every word read, the version and end word included, while code holds only the two
  // instructions.
  EXPECT_EQ(p.words, 9u);
  ASSERT_EQ(p.code.size(), 2u);
  EXPECT_EQ(p.code[0].opcode, kOpDcl);
  EXPECT_EQ(p.code[0].dst.type, kRegInput);
  // Usage 0 is position, from dcl_position.
  EXPECT_EQ(p.code[0].dclUsage, 0u);
  const ShaderInstruction &m = p.code[1];
  EXPECT_EQ(m.opcode, kOpM4x4);
  EXPECT_EQ(m.dst.type, kRegRastOut);
  EXPECT_EQ(m.dst.mask, 0xFu);
  ASSERT_EQ(m.srcCount, 2);
  EXPECT_EQ(m.src[0].type, kRegInput);
  EXPECT_EQ(m.src[1].type, kRegConst);
  // 0xE4 is the identity swizzle xyzw, at two bits per component: 0 | 1<<2 | 2<<4 | 3<<6 = 228.
  EXPECT_EQ(m.src[1].swizzle, 0xE4u);
}

TEST(ShaderBytecode, ReadsModifiersRelativeAddressingAndComments) {
  // vs_2_0 with a comment block, mov_sat r0.xy, -c[a0.w + 3].zyxw
  const uint32_t code[] = {0xFFFE0200, 0x0002FFFE, 0x12345678, 0x9ABCDEF0,
                           0x0200001F, 0x80000000, 0x900F0000,              // dcl_position v0
                           0x03000001, 0x80130000, 0xA1C62003, 0xB0FF0000,  // mov_sat, -c[a0.w+3].zyxw
                           0x0000FFFF};
  ShaderProgram p;
  std::string why;
  // sizeof code / 4 is the word count, since each element is four bytes.
  ASSERT_TRUE(ParseShaderBytecode(code, sizeof code / 4, p, &why)) << why;
  // The comment block and its two payload words produce no instruction; only dcl and mov remain.
  ASSERT_EQ(p.code.size(), 2u);
  const ShaderInstruction &i = p.code[1];
  EXPECT_TRUE(i.dst.saturate);
  // Mask 3 has the x and y bits set, from .xy.
  EXPECT_EQ(i.dst.mask, 3u);
  EXPECT_EQ(i.src[0].modifier, kSrcNeg);
  EXPECT_TRUE(i.src[0].relative);
  EXPECT_EQ(i.src[0].index, 3u);
  // relComponent 3 selects the w of a0.w.
  EXPECT_EQ(i.src[0].relComponent, 3u);
  // zyxw encodes as 2 | 1<<2 | 0<<4 | 3<<6 = 198 = 0xC6.
  EXPECT_EQ(i.src[0].swizzle, 0xC6u);
}

TEST(ShaderBytecode, RejectsMalformedStreams) {
  struct Case {
    const char *what;
    std::vector<uint32_t> words;
  } cases[] = {
      {"empty", {}},
      {"version only", {0xFFFE0101}},
      {"bad version", {0x12340101, 0x0000FFFF}},
      {"vs_1_2 does not exist", {0xFFFE0102, 0x0000FFFF}},
      {"no end token", {0xFFFE0101, 0x00000000}},
      {"unknown opcode", {0xFFFE0200, 0x000000FF, 0x0000FFFF}},
      {"parameter where an instruction belongs", {0xFFFE0101, 0x800F0000, 0x0000FFFF}},
      {"comment past the end", {0xFFFE0101, 0x7FFFFFFE, 0x0000FFFF}},
      {"length past the end", {0xFFFF0200, 0x0F000001, 0x800F0000, 0x0000FFFF}},
      {"temporary out of range", {0xFFFE0200, 0x02000001, 0x800F0028, 0x80E40000, 0x0000FFFF}},
      {"constant out of range in ps_1_1", {0xFFFF0101, 0x00000001, 0x800F0000, 0xA0E40008, 0x0000FFFF}},
      {"missing operand", {0xFFFE0200, 0x01000002, 0x800F0000, 0x0000FFFF}},
      {"def writing a temporary", {0xFFFF0200, 0x05000051, 0x800F0000, 0, 0, 0, 0, 0x0000FFFF}},
      {"relative address in ps_1_1", {0xFFFF0101, 0x00000001, 0x800F0000, 0xA0E42000, 0x0000FFFF}},
      {"sampler declared with no texture type", {0xFFFF0200, 0x0200001F, 0x80000000, 0xA00F0800, 0x0000FFFF}},
  };
  for (const Case &c : cases) {
    ShaderProgram p;
    std::string why;
    EXPECT_FALSE(ParseShaderBytecode(c.words.data(), c.words.size(), p, &why)) << c.what;
    // A refusal must also leave a reason; a silent false fails this check.
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(ShaderBytecode, TranslationRefusesStreamsOfTheOtherStage) {
  GlslShader out;
  // kTransform is a vertex program, so the pixel stage must refuse the same words that the vertex
  // stage accepts.
  EXPECT_FALSE(TranslateShaderTokens(kTransform, 9, /*pixel=*/true, GlslOptions(), out));
  EXPECT_TRUE(TranslateShaderTokens(kTransform, 9, false, GlslOptions(), out));
}

// A small deterministic generator so the fuzz run is the same every time.
struct XorShift {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // Returns bits 16 to 47 of the 64-bit state.
    return (uint32_t)(s >> 16);
  }
};

TEST(ShaderBytecode, SurvivesMutatedStreams) {
  const char *seeds[] = {
      "vs_1_1\ndcl_position v0\ndcl_color v1\nm4x4 oPos, v0, c0\nmov a0.x, v1.x\nadd oD0, c[a0.x + 4], v1\n",
      "vs_2_0\ndcl_position v0\ndefi i0, 3, 0, 1, 0\nmov r0, c0\nloop aL, i0\nadd r0, r0, c[aL + "
      "8]\nendloop\n"
      "mova a0.x, v0.x\nmov oT0, c[a0.x]\nmov oPos, r0\n",
      "ps.1.1\ntex t0\ntexcoord t1\nmul_x2 r0.rgb, t0, v0\n+mov r0.a, t1.a\n",
      "ps.1.4\ntexcrd r0.rgb, t0\ntexld r1, t1\nphase\ncnd r0, r1, r0, c0\n",
      "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\ncmp r1, -r0, c0, c1\nmov oC0, r1\n",
      "ps_3_0\ndcl_texcoord0 v0\ndefi i0, 4, 0, 0, 0\nmov r0, c0\nrep i0\nif_gt r0.x, c1.x\nbreak\nendif\n"
      "add r0, r0, c2\nendrep\nmov oC0, r0\n",
  };
  XorShift rng;
  int accepted = 0;
  // The lambda given to the hook captures nothing, so it counts through a static. The static is
  // reset here because it keeps its value between runs of the test.
  static int logged;
  logged = 0;
  PlatformSetLogHook([](const char *) { ++logged; });
  for (const char *seed : seeds) {
    // Mutations work on real assembled token streams, not on text.
    std::vector<uint32_t> base = Assemble(seed);
    ASSERT_FALSE(base.empty()) << seed;
    for (int iteration = 0; iteration < 3000; ++iteration) {
      std::vector<uint32_t> w = base;
      // One to four edits per stream.
      int edits = 1 + rng.Next() % 4;
      for (int e = 0; e < edits; ++e) {
        size_t at = rng.Next() % w.size();
        switch (rng.Next() % 5) {
          case 0:
            // Flips one bit of one word.
            w[at] ^= 1u << (rng.Next() % 32);
            break;
          case 1:
            // Replaces the word with a new value built from two draws.
            w[at] = rng.Next() | (rng.Next() << 16);
            break;
          case 2:
            w.erase(w.begin() + at);
            break;
          case 3:
            // Inserts a copy of another word of the same stream, which can duplicate an opcode or
            // an end word.
            w.insert(w.begin() + at, w[rng.Next() % w.size()]);
            break;
          case 4:
            // Keeps only the words up to and including position at, which often cuts off the end
            // word.
            w.resize(at + 1);
            break;
        }
        // Erasing the only word empties the vector, and the next % w.size() would divide by zero.
        // A single zero word keeps it non-empty.
        if (w.empty()) w.push_back(0);
      }
      GlslShader out;
      size_t words = 0;
      // The stage comes from the unmutated seed: pixel versions start with 0xFFFF. A mutated
      // version word is therefore judged against the seed's stage.
      bool pixel = (base[0] & 0xFFFF0000) == 0xFFFF0000;
      if (TranslateShaderTokens(w.data(), w.size(), pixel, GlslOptions(), out, &words)) {
        ++accepted;
        // The reported count of consumed words may never exceed the buffer.
        EXPECT_LE(words, w.size());
        EXPECT_FALSE(out.source.empty());
      }
    }
  }
  PlatformSetLogHook(nullptr);
  // Some mutations (a flipped swizzle bit) are still valid programs; every
  // rejected one left one log line.
  EXPECT_GT(accepted, 0);
  // Six seeds times 3000 iterations, and each refusal must log exactly one line.
  EXPECT_EQ(logged, 6 * 3000 - accepted);
}

TEST(ShaderBytecode, BlobRoundTripAndDamage) {
  GlslShader s;
  s.pixel = true;
  s.source = "#version 330 core\nvoid main() {}\n";
  s.samplerMask = 5;
  s.samplerType[2] = kTexCube;
  s.writesDepth = true;
  // Pack stores the version word together with the shader's source, sampler data and depth flag.
  // Translating the blob gives those fields back.
  std::vector<uint32_t> blob = ShaderBlob::Pack(0xFFFF0200, s);
  GlslShader back;
  size_t words = 0;
  ASSERT_TRUE(TranslateShaderTokens(blob.data(), blob.size(), true, GlslOptions(), back, &words));
  // The whole blob is consumed.
  EXPECT_EQ(words, blob.size());
  EXPECT_EQ(back.source, s.source);
  EXPECT_EQ(back.samplerMask, 5u);
  EXPECT_EQ(back.samplerType[2], kTexCube);
  EXPECT_TRUE(back.writesDepth);
  EXPECT_EQ(back.version, 200);
  // A blob missing its last three words must be refused.
  std::vector<uint32_t> cut(blob.begin(), blob.end() - 3);
  EXPECT_FALSE(TranslateShaderTokens(cut.data(), cut.size(), true, GlslOptions(), back));
  std::vector<uint32_t> longText = blob;
  // A blob whose fourth word is replaced by 0xFFFFFF must also be refused.
  longText[3] = 0xFFFFFF;
  EXPECT_FALSE(TranslateShaderTokens(longText.data(), longText.size(), true, GlslOptions(), back));
}

}  // namespace
