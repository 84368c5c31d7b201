// D3DX effect text through the effect-syntax parser (the first byte picks
// which macros are defined); the shader functions are not compiled here, the
// hlsl target covers that.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "effect_parser.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::vector<std::pair<std::string, std::string>> defines;
  static const char *const kNames[] = {"USE_SPECULAR_PLANAR_TEXTURE", "USE_SPECULAR_LIGHTSOURCE",
                                       "USE_REFRACTION_TEXTURE", "USE_REFLECTION_DEPTH_TEXTURE",
                                       "USE_DEPTH_TEXTURE"};
  for (int i = 0; i < 5; ++i)
    if (data[0] & (1 << i)) defines.push_back({kNames[i], ""});
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  d3dx9fx::EffectDesc desc;
  std::string errors;
  d3dx9fx::ParseEffect(text, defines, desc, errors);
  return 0;
}
