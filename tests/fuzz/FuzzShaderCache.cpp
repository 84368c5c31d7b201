// libFuzzer entry for a shader cache entry file: an entry is accepted only for
// the key it holds, and an accepted entry encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shader_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  d3dx9::ShaderCacheValue value;
  // The entry's own key half the time, so the decoder goes past the key check.
  std::string key = "ps_2_0\nmain\n\nfloat4 main() : COLOR { return 0; }\n";
  if (size >= 24 && (data[size - 1] & 1)) {
    uint32_t keyBytes = 0;
    std::memcpy(&keyBytes, data + 8, 4);
    if (keyBytes <= size - 24) key = bytes.substr(24, keyBytes);
  }
  if (!d3dx9::DecodeShaderCacheEntry(bytes, key, value)) return 0;
  if (value.ok == value.code.empty()) std::abort();
  if (d3dx9::EncodeShaderCacheEntry(key, value) != bytes) std::abort();
  return 0;
}
