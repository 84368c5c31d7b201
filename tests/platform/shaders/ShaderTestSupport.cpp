/*
 * Turns shader assembly text into D3DX token words and passes them through the d3d9 parser and
 * GLSL translator. Assemble reads the assembler's messages through TakeText, and
 * AssembleAndTranslate chains the three steps, recording failures as non-fatal test expectations.
 */
#include "ShaderTestSupport.h"

#include <gtest/gtest.h>

std::string TakeText(ID3DXBuffer *buffer) {
  if (!buffer) return "";
  std::string s(static_cast<const char *>(buffer->GetBufferPointer()), buffer->GetBufferSize());
  buffer->Release();
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::vector<uint32_t> Assemble(const std::string &text, std::string *errors) {
  ID3DXBuffer *code = nullptr, *msgs = nullptr;
  HRESULT hr = D3DXAssembleShader(text.c_str(), (UINT)text.size(), nullptr, nullptr, 0, &code, &msgs);
  std::string m = TakeText(msgs);
  if (errors) *errors = m;
  std::vector<uint32_t> out;
  if (SUCCEEDED(hr) && code) {
    const uint32_t *w = static_cast<const uint32_t *>(code->GetBufferPointer());
    // The buffer size is in bytes, so dividing by 4 gives the count of 32-bit tokens.
    out.assign(w, w + code->GetBufferSize() / 4);
  }
  if (code) code->Release();
  return out;
}

d3d9::GlslShader AssembleAndTranslate(const std::string &text) {
  std::string errors;
  std::vector<uint32_t> code = Assemble(text, &errors);
  d3d9::GlslShader out;
  EXPECT_FALSE(code.empty()) << errors << "\n" << text;
  if (code.empty()) return out;
  d3d9::ShaderProgram p;
  std::string why;
  // A failed parse does not stop translation, so both reasons can be reported.
  EXPECT_TRUE(d3d9::ParseShaderBytecode(code.data(), code.size(), p, &why)) << why << "\n" << text;
  EXPECT_TRUE(d3d9::TranslateShader(p, d3d9::GlslOptions(), out, &why)) << why << "\n" << text;
  return out;
}
