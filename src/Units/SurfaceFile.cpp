// The surface cache file: a 52-byte little-endian header and 20-byte node
// records, read through the main storage and written to the per-user cache.
#include <cstdio>
#include <cstring>

#include <platform/files.h>
#include <platform/paths.h>

#include <cerrno>
#include <string>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Units/Surface.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Storage.h"

namespace {

// Sizes of the on-disk header and of one node record. The static_asserts below tie them to the
// packed structs, so copying raw bytes matches the layout.
const size_t kHeaderSize = 52;
const size_t kRecordSize = 20;
// The largest grid a file may hold, and so the largest file that is read.
const int64_t kMaxSlots = 4ll * 1024 * 1024;
// 4,194,304 slots of 20 bytes plus the header give 83,886,132 bytes.
const size_t kMaxFileBytes = kHeaderSize + static_cast<size_t>(kMaxSlots) * kRecordSize;
static_assert(sizeof(SurfaceFileHeader) == kHeaderSize, "packed header");
static_assert(sizeof(SurfaceFileRecord) == kRecordSize, "packed record");

// The default words of every hash computation.
const uint32_t kHashSeed[3] = {0x9E3779B9u, 0x85EBCA6Bu, 0xC2B2AE35u};

uint32_t FloatBits(float value) {
  uint32_t bits;
  // memcpy reads the float's bit pattern without breaking aliasing rules.
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

}  // namespace

SurfaceHash::SurfaceHash() : m_uWords{kHashSeed[0], kHashSeed[1], kHashSeed[2]} {}

bool SurfaceHash::operator==(const SurfaceHash &other) const {
  return m_uWords[0] == other.m_uWords[0] && m_uWords[1] == other.m_uWords[1] &&
         m_uWords[2] == other.m_uWords[2];
}

SurfaceHash &SurfaceHash::operator^=(const SurfaceHash &other) {
  for (int i = 0; i < 3; ++i) m_uWords[i] ^= other.m_uWords[i];
  return *this;
}

SurfaceHash &SurfaceHash::operator^=(const D3DXVECTOR3 &point) {
  // XORs the raw bits of each axis into one word. Because of XOR, the hash does not depend on
  // vertex order, and a position seen an even number of times leaves no trace.
  m_uWords[0] ^= FloatBits(point.x);
  m_uWords[1] ^= FloatBits(point.y);
  m_uWords[2] ^= FloatBits(point.z);
  return *this;
}

SurfaceHash SurfaceHash::ComputeForMesh(GeomObject *object, unsigned int meshIndex) {
  // Hashes the local vertex positions of one mesh into the seeded words. A null object, a missing
  // mesh or an empty mesh leaves the seed unchanged.
  SurfaceHash hash;
  Mesh *mesh = object ? object->GetMesh(meshIndex) : nullptr;
  if (!mesh) return hash;
  std::vector<D3DXVECTOR3> positions(mesh->GetVertexCount());
  if (positions.empty()) return hash;
  mesh->CopyVertices(positions.data(), static_cast<unsigned int>(positions.size() * sizeof(D3DXVECTOR3)),
                     D3DFVF_XYZ);
  for (const D3DXVECTOR3 &p : positions) hash ^= p;
  return hash;
}

SurfaceHash SurfaceHash::ComputeForObject(GeomObject *object) {
  if (!object || object->GetNumMeshes() == 0) return SurfaceHash();
  if (object->GetNumMeshes() == 1) return ComputeForMesh(object, 0);
  // Objects with several meshes get one fixed hash that does not depend on their vertices, so only
  // single-mesh objects are told apart by geometry.
  return SurfaceHash(0, 0, 0);
}

bool ParseSurfaceFile(const void *data, size_t size, const SurfaceHash &hash, int32_t expectedCellsX,
                      int32_t expectedCellsY, SurfaceFileData *out) {
  // The checks run in this order: length, format, version, hash and cell counts, then grid size.
  // *out is written only after all of them pass.
  if (!data || size < kHeaderSize) {
    LogPrintf(GlobalLog, "Error while loading surface, file shorter than its header. \n");
    return false;
  }
  SurfaceFileData parsed;
  std::memcpy(&parsed.m_Header, data, kHeaderSize);
  const SurfaceFileHeader &header = parsed.m_Header;
  if (header.m_uFormat != 0) {
    LogPrintf(GlobalLog, "Error while loading surface, bad surface format. \n");
    return false;
  }
  if (header.m_uVersion != 1) {
    LogPrintf(GlobalLog, "Error while loading surface, bad surface file header version. \n");
    return false;
  }
  // An expected count of 0 accepts any count in the file.
  if (SurfaceHash(header.m_uHash[0], header.m_uHash[1], header.m_uHash[2]) != hash ||
      (expectedCellsX != 0 && expectedCellsX != header.m_iCellsX) ||
      (expectedCellsY != 0 && expectedCellsY != header.m_iCellsY)) {
    LogPrintf(GlobalLog, "Warning trying to load surface, while object (to generate surface from) is different "
                         "from hashed. \n");
    return false;
  }
  // Counts whose grid could not be allocated are refused before anything changes.
  const int64_t columns = static_cast<int64_t>(header.m_iCellsX) + 1;
  const int64_t rows = static_cast<int64_t>(header.m_iCellsY) + 1;
  // 2048 by 2048 nodes (4,194,304) is allowed; 2049 by 2048 is refused.
  if (columns > kMaxSlots || rows > kMaxSlots || (columns > 1 && rows > 1 && columns * rows > kMaxSlots)) {
    LogPrintf(GlobalLog, "Error while loading surface, grid of %lld x %lld nodes is too large. \n",
              static_cast<long long>(columns), static_cast<long long>(rows));
    return false;
  }
  // Trailing bytes that do not fill a record are ignored: 100 bytes give two records and drop 8.
  const size_t count = (size - kHeaderSize) / kRecordSize;
  parsed.m_Records.resize(count);
  if (count) std::memcpy(parsed.m_Records.data(), static_cast<const uint8_t *>(data) + kHeaderSize,
                         count * kRecordSize);
  *out = std::move(parsed);
  return true;
}

bool RegularNet::LoadFile(const std::string &fileName, const SurfaceHash &hash, int32_t expectedCellsX,
                          int32_t expectedCellsY) {
  std::vector<uint8_t> bytes;
  bool found = false;
  Storage::CMainStorage *storage = GetMainStorage();
  // Main storage is tried first; the cache directory is read only when storage cannot open the
  // name.
  if (Storage::IStorageFile *file = storage ? storage->Open(fileName) : nullptr) {
    bytes.resize(file->GetSize());
    // The buffer is shrunk to the number of bytes actually read.
    bytes.resize(bytes.empty() ? 0 : file->Read(bytes.data(), static_cast<unsigned int>(bytes.size())));
    storage->Close(file);
    found = true;
  } else {
    // A regular file of the cache no larger than the largest grid's.
    const std::string path = Surface::GetCachePath(fileName);
    std::string disk;
    found = PlatformReadRegularFile(path, kMaxFileBytes, disk);
    if (found)
      bytes.assign(disk.begin(), disk.end());
    else if (errno != ENOENT)
      LogPrintf(GlobalLog, "Error while loading surface, \"%s\" cannot be read (%s). \n", path.c_str(),
                errno == EFBIG ? "larger than the largest surface" : PlatformOpenErrorText(errno).c_str());
  }
  if (!found) return false;
  SurfaceFileData data;
  if (!ParseSurfaceFile(bytes.data(), bytes.size(), hash, expectedCellsX, expectedCellsY, &data)) return false;
  LoadFromData(data);
  return true;
}

void RegularNet::LoadFromData(const SurfaceFileData &data) {
  // Rebuilds the grid from the header and places each record's height at its row and column. The
  // stored x and y are not used, because SetNode recomputes them from the grid, and records
  // outside the grid are dropped by SetNode.
  Clear();
  const SurfaceFileHeader &h = data.m_Header;
  const int64_t columns = static_cast<int64_t>(h.m_iCellsX) + 1, rows = static_cast<int64_t>(h.m_iCellsY) + 1;
  InitGrid(h.m_fMinX, h.m_fMinY, h.m_fSizeX, h.m_fSizeY, static_cast<int32_t>(columns),
           static_cast<int32_t>(rows));
  for (const SurfaceFileRecord &record : data.m_Records) {
    // Values above the int32 maximum would turn negative when cast.
    if (record.m_uRow > 0x7FFFFFFFu || record.m_uColumn > 0x7FFFFFFFu) continue;
    SetNode(record.m_fZ, static_cast<int32_t>(record.m_uRow), static_cast<int32_t>(record.m_uColumn));
  }
}

bool RegularNet::SaveFile(const std::string &fileName, const SurfaceHash &hash) {
  // Format 0 and version 1 are the values ParseSurfaceFile demands.
  SurfaceFileHeader header{0,        1,        {hash.m_uWords[0], hash.m_uWords[1], hash.m_uWords[2]},
                           m_fSizeX, m_fSizeY, m_fStepX,
                           m_fStepY, m_fMinX,  m_fMinY,
                           m_iCellsX, m_iCellsY};
  std::string bytes(reinterpret_cast<const char *>(&header), kHeaderSize);
  // Records are written column by column; the reader does not depend on their order.
  for (int32_t column = 0; column <= m_iCellsX; ++column) {
    for (int32_t row = 0; row <= m_iCellsY; ++row) {
      NetNode *node = GetNode(row, column);
      if (!node) continue;
      SurfaceFileRecord record{static_cast<uint32_t>(row), static_cast<uint32_t>(column), node->m_fX, node->m_fY,
                               node->m_fZ};
      bytes.append(reinterpret_cast<const char *>(&record), kRecordSize);
    }
  }
  // A new file renamed over the name: never written through a link.
  return PlatformReplaceFile(fileName, bytes.data(), bytes.size());
}

std::string Surface::GetCachePath(const std::string &fileName) {
  // A name starting with '/' is used as is; any other name is appended directly to the user cache
  // directory.
  if (!fileName.empty() && fileName[0] == '/') return fileName;
  return PlatformGetUserDir(PlatformDir::Cache) + fileName;
}
