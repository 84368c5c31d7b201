// Effect files with Lua blocks and shader code, on a headless device: every
// technique read is made into its meta effect, copied and applied.
#include <cstdint>

#include "Engine/Graphics/Effect.h"
#include "Engine/Graphics/EffectFileParser.h"
#include "Engine/Graphics/LuaMetaText.h"
#include "Engine/Utils/LuaSandbox.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  FuzzDevice();
  // The scripts' own budget stops long blocks; a small one keeps runs quick.
  SetLuaLimits(200000, kLuaMemoryLimit, kLuaTimeBudgetSeconds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  // Binary Lua chunks are refused by the engine's own checks elsewhere.
  if (text.find('\x1b') != std::string::npos) return 0;
  CLuaMetaTextState state;
  state.RegisterDefaultFunctions();
  Effect effect;
  effect.GetMetaText().SetLuaState(&state);
  if (effect.Load(text.data(), text.size())) {
    int32_t mix = data[0] % 4;
    TLuaVariableValues values = {{"MatDiffMixType", &mix}};
    MakeMetaEffectWithoutStaticVariables(&effect, &values);
  } else {
    EffectFileParser parser;
    parser.ParseText(text.data(), text.size(), &effect);
  }
  Effect copy(effect);
  for (int t = 0; t < copy.GetTechniqueCount(); ++t)
    for (int p = 0; p < copy.GetTechnique(t).GetPassCount(); ++p) copy.GetTechnique(t).ApplyPass(p);
  copy.SelectTechnique();
  return 0;
}
