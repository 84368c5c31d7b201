// D3DXAssembleShader: encodings, the "(line,col): error" messages, and the
// file and resource forms.
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>

#include "../../common/TestSupport.h"
#include "ShaderTestSupport.h"

namespace {

// Comparing whole vectors checks every word, the final word included, so one extra or missing
// token anywhere fails. The two programs cover the dot-separated 1.x spelling and the underscore
// 2.x spelling.
TEST(ShaderAssembler, ProducesTheDocumentedTokens) {
  std::vector<uint32_t> code = Assemble("vs.1.1\ndcl_position v0\nm4x4 oPos, v0, c0\n");
  std::vector<uint32_t> expected = {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000014,
                                    0xC00F0000, 0x90E40000, 0xA0E40000, 0x0000FFFF};
  EXPECT_EQ(code, expected);

  // Shader model 2 carries instruction lengths; swizzles, masks, modifiers.
  code = Assemble(
      "ps_2_0\ndef c1, 1.0, -0.5, 0, 2f\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\n"
      "mad_sat r1.rgb, -r0.bgra, c1.x, r0_abs\n");
  // Each group is one instruction, named on its right. def writes its four floats as raw bits
  // after the register word, so the literal 2f gives 0x40000000, the bits of 2.0.
  expected = {0xFFFF0200, 0x05000051, 0xA00F0001, 0x3F800000, 0xBF000000, 0x00000000, 0x40000000,  // def
              0x0200001F, 0x80000000, 0xB0030000,                          // dcl t0.xy
              0x0200001F, 0x90000000, 0xA00F0800,                          // dcl_2d s0
              0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800,              // texld
              0x04000004, 0x80170001, 0x81C60000, 0xA0000001, 0x8BE40000,  // mad_sat
              0x0000FFFF};
  EXPECT_EQ(code, expected);
}

TEST(ShaderAssembler, VersionsAndCoissue) {
  struct Case {
    const char *text;
    uint32_t version;
  } cases[] = {{"vs_2_x\nnop", 0xFFFE0201},
               {"VS_3_0\nnop", 0xFFFE0300},
               {"ps.1.4\nnop", 0xFFFF0104},
               {"ps_3_0\nnop", 0xFFFF0300},
               {"ps_2_x\nnop", 0xFFFF0201}};
  // Only the first word is checked. The upper-case VS_3_0 and the x-suffixed models must be
  // accepted with nothing but a nop for a body.
  for (const Case &c : cases) {
    std::vector<uint32_t> code = Assemble(c.text);
    ASSERT_FALSE(code.empty()) << c.text;
    EXPECT_EQ(code[0], c.version) << c.text;
  }
  // Eleven words: the version, tex (opcode and t0), mul (opcode and three operands), the + line as
  // its own mov (opcode and two operands) starting at index 7, and the end word.
  std::vector<uint32_t> code = Assemble("ps.1.1\ntex t0\nmul r0.rgb, t0, v0\n+mov r0.a, v0\n");
  ASSERT_EQ(code.size(), 11u);
  EXPECT_EQ(code[7], 0x40000001u);  // the coissued mov
}

TEST(ShaderAssembler, CommentsAreIgnoredAndKeepColumns) {
  std::string errors;
  std::vector<uint32_t> code = Assemble(
      "; leading comment\nvs.1.1 // version\n/* a block\n over lines */ dcl_position v0\n"
      "mov oPos, v0 ; done\n",
      &errors);
  ASSERT_FALSE(code.empty()) << errors;
  // Eight words: the version, dcl_position with its two operand words, mov with two operands, and
  // the end word. None of the three comment styles adds a word.
  EXPECT_EQ(code.size(), 8u);
  Assemble("vs.1.1\n/* x */ mov oPos, q0\n", &errors);
  EXPECT_EQ(errors, "(2,19): error X2000: invalid register 'q0'\n");
}

// The effect reader finds line and column with ".*\((\d+),(\d+)\):.*" and
// echoes that source line with a caret under the column.
TEST(ShaderAssembler, ErrorsNameLineAndColumn) {
  struct Case {
    const char *text;
    int line, column;
    const char *fragment;
  } cases[] = {
      {"mov r0, v0\n", 1, 1, "version"},
      {"vs.1.1\nmov oPos, v0\nfrob r0, r1\n", 3, 1, "unknown instruction 'frob'"},
      {"vs_2_0\n  mov r40, v0\n", 2, 7, "out of range"},
      {"ps_2_0\nmov oC0, c0.xq\n", 2, 10, "invalid swizzle"},
      {"ps_2_0\ndef c0, 1, zero, 0, 0\n", 2, 12, "expected a number"},
      {"vs_2_0\nmov_foo r0, v0\n", 2, 1, "modifier"},
      {"ps.1.1\nmov r0, c[a0.x]\n", 2, 9, ""},
      {"vs_1_1\ndcl_position v0\nmov oPos, v0\nmov r0.yx, v0\n", 4, 5, "write mask"},
  };
  std::regex re(".*\\((\\d+),(\\d+)\\):.*");
  for (const Case &c : cases) {
    std::string errors;
    EXPECT_TRUE(Assemble(c.text, &errors).empty()) << c.text;
    // Only the first line is parsed; a case may produce further messages after it.
    std::string first = errors.substr(0, errors.find('\n'));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(first, m, re)) << first;
    EXPECT_EQ(std::stoi(m[1].str()), c.line) << first;
    // In the third case the two leading spaces put mov at column 3 and r40 at column 7, so the
    // column names the start of the faulty operand rather than the instruction.
    EXPECT_EQ(std::stoi(m[2].str()), c.column) << first;
    EXPECT_NE(first.find("): error X"), std::string::npos) << first;
    // The empty fragment in the relative-address case matches any message, so that case checks
    // only the position and the error prefix.
    EXPECT_NE(first.find(c.fragment), std::string::npos) << first;
  }
}

TEST(ShaderAssembler, BadCallsFailCleanly) {
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  // A null text pointer with zero length is refused with D3DERR_INVALIDCALL.
  EXPECT_EQ(D3DXAssembleShader(nullptr, 0, nullptr, nullptr, 0, &code, &errors), D3DERR_INVALIDCALL);
  // A null code out-pointer is refused the same way, even though the text itself is valid.
  EXPECT_EQ(D3DXAssembleShader("vs.1.1", 6, nullptr, nullptr, 0, nullptr, &errors), D3DERR_INVALIDCALL);
  // Text with an embedded zero ends there.
  const char text[] = "vs.1.1\nnop\n\0garbage";
  // sizeof text counts the embedded zero, the garbage and the final terminator, yet assembly must
  // stop at the first zero and still succeed.
  EXPECT_EQ(D3DXAssembleShader(text, sizeof text, nullptr, nullptr, 0, &code, &errors), D3D_OK);
  ASSERT_NE(code, nullptr);
  // Twelve bytes are three words: the version, nop and the end word, so nothing after the zero was
  // read.
  EXPECT_EQ(code->GetBufferSize(), 12u);
  code->Release();
  // A clean assembly leaves the error pointer null rather than handing back an empty buffer.
  EXPECT_EQ(errors, nullptr);
}

// Damaged text never crashes the assembler: it either assembles or says where.
TEST(ShaderAssembler, SurvivesDamagedText) {
  // Uses def, defi, a loop with aL-relative addressing, a source modifier, a predicate and a
  // trailing comment, so edits land in many syntax forms.
  const std::string base =
      "vs_2_0\ndef c0, 1, 2, 3, 4\ndefi i0, 2, 0, 1, 0\ndcl_position v0\nloop aL, i0\n"
      "mad r0.xyz, c[aL + 1], v0.x, -c0_abs\nendloop\n(p0) mov oPos, r0 // end\n";
  const char alphabet[] = "vpsrcoadt0123456789_.,[]+-!()/;* \nxyzw";
  // Fixed seed: every run makes the same 3000 texts, so a failure reproduces.
  uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&state] {
    // One xorshift step with shifts 13, 7 and 17. The returned value is bits 20 to 51 of the
    // state.
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return (uint32_t)(state >> 20);
  };
  int failed = 0;
  std::regex re("\\((\\d+),(\\d+)\\): error X\\d+: .*");
  for (int i = 0; i < 3000; ++i) {
    std::string text = base;
    // One to three edits per text: next() % 3 gives 0 to 2, then 1 is added.
    for (int e = 1 + next() % 3; e > 0; --e) {
      size_t at = next() % text.size();
      switch (next() % 3) {
        case 0:
          // sizeof alphabet - 1 leaves out the array's terminating zero, so it is never put into
          // the text.
          text[at] = alphabet[next() % (sizeof alphabet - 1)];
          break;
        case 1:
          // std::string::erase clamps the count at the end, so removing up to four characters near
          // the end stays in range.
          text.erase(at, 1 + next() % 4);
          break;
        case 2:
          text.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]);
          break;
      }
      // Erasing can empty the string, and the next edit's % text.size() would then divide by zero.
      // One character keeps it non-empty.
      if (text.empty()) text = "x";
    }
    std::string errors;
    // Only failures are checked. Their first line must match the (line,col): error Xnnnn form with
    // nothing in front, since no file name is involved.
    if (Assemble(text, &errors).empty()) {
      ++failed;
      std::string first = errors.substr(0, errors.find('\n'));
      EXPECT_TRUE(std::regex_match(first, re)) << first << "\n" << text;
    }
  }
  // Some texts must fail; otherwise the format check above never ran.
  EXPECT_GT(failed, 0);
}

TEST(ShaderAssembler, FromFileAndResource) {
  std::string dir = MakeTestDir("asm");
  WriteWholeFile(dir + "good.vsh", "vs.1.1\ndcl_position v0\nmov oPos, v0\n");
  WriteWholeFile(dir + "bad.vsh", "vs.1.1\nmov oPos, v9x\n");
  ID3DXBuffer *code = nullptr, *errors = nullptr;
  EXPECT_EQ(D3DXAssembleShaderFromFileA((dir + "good.vsh").c_str(), nullptr, nullptr, 0, &code, &errors),
            D3D_OK);
  ASSERT_NE(code, nullptr);
  code->Release();
  // A syntax error read from a file gives D3DXERR_INVALIDDATA and leaves code null, while errors
  // carries the message.
  EXPECT_EQ(D3DXAssembleShaderFromFileA((dir + "bad.vsh").c_str(), nullptr, nullptr, 0, &code, &errors),
            D3DXERR_INVALIDDATA);
  EXPECT_EQ(code, nullptr);
  // From a file the message starts with its name.
  EXPECT_EQ(TakeText(errors), dir + "bad.vsh(2,11): error X2000: syntax error : unexpected token 'x'\n");
  // A file that does not exist gives the same D3DXERR_INVALIDDATA as bad text.
  EXPECT_EQ(D3DXAssembleShaderFromFileA((dir + "missing.vsh").c_str(), nullptr, nullptr, 0, &code, &errors),
            D3DXERR_INVALIDDATA);

  // With a null module the resource is looked up in the running executable, which must carry
  // tint.psh.
  EXPECT_EQ(D3DXAssembleShaderFromResourceA(nullptr, "tint.psh", nullptr, nullptr, 0, &code, &errors),
            D3D_OK);
  ASSERT_NE(code, nullptr);
  // The first word is the ps 1.1 version; as the version table above shows, pixel versions start
  // with 0xFFFF.
  EXPECT_EQ(static_cast<const uint32_t *>(code->GetBufferPointer())[0], 0xFFFF0101u);
  code->Release();
  // A name with no matching resource fails with D3DXERR_INVALIDDATA.
  EXPECT_EQ(D3DXAssembleShaderFromResourceA(nullptr, "NOPE.PSH", nullptr, nullptr, 0, &code, &errors),
            D3DXERR_INVALIDDATA);
}

}  // namespace
