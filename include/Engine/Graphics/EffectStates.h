#pragma once
// The words of effect files: state names and state values by their kind.
#include <d3d9.h>

#include <string>

namespace EffectStates {

// Name lookups: the value of the word (any case), or 0 with the table's
// names appended to `expected` when the word is not known.
DWORD GetTextureStageStateNames(const std::string &text, std::string &expected);
DWORD GetSamplerStateNames(const std::string &text, std::string &expected);
DWORD GetRenderStateNames(const std::string &text, std::string &expected);
DWORD GetTransformStateNames(const std::string &text, std::string &expected);
DWORD GetDeclarationTypeNames(const std::string &text, std::string &expected);
DWORD GetDeclarationUsageNames(const std::string &text, std::string &expected);

// Value readers by the kind of the state: the value, or 0 with `expected`
// set to the accepted forms. A state without a kind gives 0 and no error.
DWORD GetTextureStageStateValues(DWORD state, const std::string &text, std::string &expected);
DWORD GetSamplerStateValues(DWORD state, const std::string &text, std::string &expected);
DWORD GetRenderStateValues(DWORD state, const std::string &text, std::string &expected);

// The number forms shared with the effect-file reader.
bool ReadInteger(const std::string &text, DWORD &value);
bool ReadFloatBits(const std::string &text, DWORD &value);

}  // namespace EffectStates
