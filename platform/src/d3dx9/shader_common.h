#pragma once
// Helpers shared by the assembler and the HLSL compiler.
#include <string>

#include <d3dx9shader.h>

namespace d3dx9 {

// A new buffer holding a copy of the bytes; null when out of memory.
ID3DXBuffer *MakeBuffer(const void *data, size_t bytes);
// A new buffer holding the text and its terminating zero.
ID3DXBuffer *MakeTextBuffer(const std::string &text);

}  // namespace d3dx9
