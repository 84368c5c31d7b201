#pragma once
// Assembling and translating shader text for the tests.
#include <d3dx9.h>
#include <d3dx9shader.h>

#include <cstdint>
#include <string>
#include <vector>

#include "d3d9/shader_glsl.h"

// Tokens of the assembled text; empty (and the messages in `errors`) on failure.
std::vector<uint32_t> Assemble(const std::string &text, std::string *errors = nullptr);
// The text of an ID3DXBuffer holding messages (released).
std::string TakeText(ID3DXBuffer *buffer);
// Assembled and translated; fails the running test when either step fails.
d3d9::GlslShader AssembleAndTranslate(const std::string &text);
