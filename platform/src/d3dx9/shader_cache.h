#pragma once
// The per-user cache of compiled HLSL. Each compile is one file under
// "<cache dir>/shaders/<translator>/", named by a hash of its key; the file
// holds the whole key, the result and a checksum, so an entry that is damaged,
// truncated or written for another key is compiled again and replaced, never
// used.
#include <cstdint>
#include <string>
#include <vector>

#include <d3dx9shader.h>

namespace d3dx9 {

// What the entries of D3DXCompileShader depend on besides their key: the
// versions of the front end, of the SPIR-V translator and of our own bridge.
const std::string &HlslTranslatorVersion();
// The key of one compile: profile, entry point, macro definitions and source.
std::string HlslCacheKey(const std::string &source, const char *entry, const char *profile,
                         const D3DXMACRO *defines);

struct ShaderCacheValue {
  bool ok = false;             // compiled; otherwise `messages` holds the errors
  std::vector<uint32_t> code;  // the translated shader (a ShaderBlob) when ok
  std::string messages;        // compiler messages: errors, or warnings of a success
};

// The bytes of an entry file / the value an entry holds for the key. Decoding
// fails for anything but a whole, intact entry of that key whose code reads as
// a translated shader.
std::string EncodeShaderCacheEntry(const std::string &key, const ShaderCacheValue &value);
bool DecodeShaderCacheEntry(const std::string &bytes, const std::string &key, ShaderCacheValue &value);

// The file of a key for a translator version, under the per-user cache
// directory; empty when that directory cannot be made.
std::string ShaderCacheFile(const std::string &version, const std::string &key);

// Looks the key up. A file that does not decode, or whose code is not for the
// shader version `versionToken`, is reported once and false is returned, so
// the caller compiles and stores again.
bool LoadCachedShader(const std::string &version, const std::string &key, uint32_t versionToken,
                      ShaderCacheValue &value);
// Writes the entry whole or not at all, and removes the entries of other
// translator versions.
void StoreCachedShader(const std::string &version, const std::string &key, const ShaderCacheValue &value);

}  // namespace d3dx9
