/*
 * Stores and looks up compile results as one file per key, under a directory named by a hash of
 * the translator version string. EncodeShaderCacheEntry lays out the header, key, code words and
 * messages and appends an FNV-1a checksum. DecodeShaderCacheEntry checks every size, the checksum,
 * the whole key and the shape of the result before it hands back a value. LoadCachedShader reads
 * the file that ShaderCacheFile names and keeps it only when it decodes and its first code word
 * matches the caller's token. StoreCachedShader writes a new entry and deletes everything else
 * beside the current version directory.
 */
#include "shader_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "../d3d9/shader_glsl.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace d3dx9 {

namespace {

//  0  "FMSC"
//  4  format version
//  8  key bytes K, 12 flags (1: compiled), 16 code words W, 20 message bytes M
// 24  key, code (little-endian words), messages
//  .  FNV-1a 64 of every byte before it
constexpr char kMagic[4] = {'F', 'M', 'S', 'C'};
// Decoding rejects any other format number, so a layout change only needs this bumped for old
// files to be recompiled.
constexpr uint32_t kFormat = 1;
// Six 32-bit words: magic, format, the three sizes and the flags.
constexpr size_t kHeader = 24;
// Far above any shader the program has; a larger count is damage.
constexpr uint32_t kMaxField = 16u << 20;
// The largest entry the decoder accepts.
constexpr size_t kMaxEntryBytes = kHeader + size_t{kMaxField} * (1 + 4 + 1) + 8;

// FNV-1a: each byte is XORed into the hash, which is then multiplied by the prime. A running hash
// can be passed in to continue over more data.
uint64_t Fnv1a(const void *data, size_t size, uint64_t hash = 1469598103934665603ull) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < size; ++i) {
    hash ^= p[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

// Sixteen zero-padded lowercase hex digits plus the terminating zero fill the 17-byte buffer, so
// every name has the same length.
std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Appends the four bytes of `value`, lowest first, whatever the host's byte order.
void PutWord(std::string &out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Inverse of PutWord; the caller must make sure bytes at..at+3 exist.
uint32_t GetWord(const std::string &bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// FROSTMERE_SHADER_CACHE moves the cache out of the user's cache folder (the
// tests share one between their homes).
std::filesystem::path VersionDir(const std::string &version) {
  const char *moved = std::getenv("FROSTMERE_SHADER_CACHE");
  std::filesystem::path root;
  if (moved && *moved) {
    root = moved;
  } else {
    const std::string cache = PlatformGetUserDir(PlatformDir::Cache);
    // No cache folder and no override gives an empty path, which every caller treats as "no
    // cache".
    if (cache.empty()) return {};
    root = std::filesystem::path(cache) / "shaders";
  }
  // The version string is reduced to its 16-digit hash, so any change in it lands in a new
  // directory.
  return root / Hex(Fnv1a(version.data(), version.size()));
}

// Removes the directories of other translator versions beside `current`.
void RemoveOtherVersions(const std::filesystem::path &current) {
  std::error_code ec;
  // Errors from listing end the loop quietly, and a failed removal is ignored; the cache still
  // works with stale directories left.
  for (std::filesystem::directory_iterator it(current.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    // Every other entry in the parent is removed, plain files included, so the root should hold
    // nothing but version directories.
    if (it->path() == current) continue;
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);
  }
}

}  // namespace

std::string EncodeShaderCacheEntry(const std::string &key, const ShaderCacheValue &value) {
  // Sizes are stored as 32-bit words; fields larger than kMaxField would be written but rejected
  // on decode.
  std::string out(kMagic, sizeof kMagic);
  PutWord(out, kFormat);
  PutWord(out, static_cast<uint32_t>(key.size()));
  PutWord(out, value.ok ? 1u : 0u);
  PutWord(out, static_cast<uint32_t>(value.code.size()));
  PutWord(out, static_cast<uint32_t>(value.messages.size()));
  out += key;
  for (uint32_t word : value.code) PutWord(out, word);
  out += value.messages;
  // The checksum covers the header, key, code and messages, and is stored low word first.
  const uint64_t sum = Fnv1a(out.data(), out.size());
  PutWord(out, static_cast<uint32_t>(sum));
  PutWord(out, static_cast<uint32_t>(sum >> 32));
  return out;
}

bool DecodeShaderCacheEntry(const std::string &bytes, const std::string &key, ShaderCacheValue &value) {
  // The output is reset first, so on any failed check the caller holds an empty value rather than
  // a partial one.
  value = ShaderCacheValue();
  if (bytes.size() < kHeader + 8 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  if (GetWord(bytes, 4) != kFormat) return false;
  const uint32_t keyBytes = GetWord(bytes, 8), flags = GetWord(bytes, 12), words = GetWord(bytes, 16),
                 messageBytes = GetWord(bytes, 20);
  // Flags other than 0 or 1 count as damage, as do oversized counts. Capping each field also keeps
  // the size sum below from overflowing.
  if (keyBytes > kMaxField || words > kMaxField || messageBytes > kMaxField || flags > 1) return false;
  const size_t body = kHeader + size_t{keyBytes} + size_t{words} * 4 + messageBytes;
  // Example: key "abc", 2 code words and 5 message bytes give body 24 + 3 + 8 + 5 = 40, so the
  // file must be exactly 48 bytes; a truncated or padded file fails here.
  if (bytes.size() != body + 8) return false;
  const uint64_t sum = Fnv1a(bytes.data(), body);
  if (GetWord(bytes, body) != static_cast<uint32_t>(sum) ||
      GetWord(bytes, body + 4) != static_cast<uint32_t>(sum >> 32))
    return false;
  // The whole stored key must equal the requested one, so two keys whose hashes share a file name
  // never read each other's results.
  if (bytes.compare(kHeader, keyBytes, key) != 0 || keyBytes != key.size()) return false;
  ShaderCacheValue read;
  read.ok = flags == 1;
  read.code.resize(words);
  for (uint32_t i = 0; i < words; ++i) read.code[i] = GetWord(bytes, kHeader + keyBytes + size_t{i} * 4);
  read.messages = bytes.substr(kHeader + keyBytes + size_t{words} * 4, messageBytes);
  // A successful entry must unpack as a ShaderBlob that uses every code word.
  if (read.ok) {
    d3d9::GlslShader shader;
    size_t used = 0;
    if (!d3d9::ShaderBlob::Unpack(read.code.data(), read.code.size(), shader, &used, nullptr) ||
        used != read.code.size())
      return false;
  } else if (!read.code.empty() || read.messages.empty()) {
    return false;
  }
  value = std::move(read);
  return true;
}

std::string ShaderCacheFile(const std::string &version, const std::string &key) {
  const std::filesystem::path dir = VersionDir(version);
  if (dir.empty()) return std::string();
  // The file name is the key's hash plus ".bin"; the key inside the file settles collisions.
  return (dir / (Hex(Fnv1a(key.data(), key.size())) + ".bin")).string();
}

bool LoadCachedShader(const std::string &version, const std::string &key, uint32_t versionToken,
                      ShaderCacheValue &value) {
  const std::string path = ShaderCacheFile(version, key);
  if (path.empty()) return false;
  std::string bytes;
  // Reading is capped at kMaxEntryBytes, so a huge file is refused before it is loaded.
  if (!PlatformReadRegularFile(path, kMaxEntryBytes, bytes)) {
    // A missing file is an ordinary miss and is not logged; EFBIG is reported as a file over the
    // size limit.
    if (errno != ENOENT)
      PlatformLogf("shader cache: \"%s\" cannot be read (%s); compiling again", path.c_str(),
                   errno == EFBIG ? "larger than any entry" : PlatformOpenErrorText(errno).c_str());
    return false;
  }
  // Only successful entries carry code, so only they are checked against the token through their
  // first code word.
  if (DecodeShaderCacheEntry(bytes, key, value) && (!value.ok || value.code[0] == versionToken)) return true;
  value = ShaderCacheValue();
  PlatformLogf("shader cache: \"%s\" is damaged or belongs to another shader; compiling again", path.c_str());
  return false;
}

void StoreCachedShader(const std::string &version, const std::string &key, const ShaderCacheValue &value) {
  const std::filesystem::path dir = VersionDir(version);
  if (dir.empty()) return;
  std::error_code ec;
  // A failure here is not checked; it shows up as a failed write below, which is logged.
  std::filesystem::create_directories(dir, ec);
  // Runs on every store, so switching translator versions empties the old directories the first
  // time a shader is stored.
  RemoveOtherVersions(dir);
  const std::string path = ShaderCacheFile(version, key);
  const std::string bytes = EncodeShaderCacheEntry(key, value);
  // The entry is written with mode 0600; on failure the previous file, if any, is left as it was.
  if (!PlatformReplaceFile(path, bytes.data(), bytes.size(), 0600))
    PlatformLogf("shader cache: cannot write \"%s\": %s", path.c_str(), PlatformOpenErrorText(errno).c_str());
}

}  // namespace d3dx9
