/*
 * Turns one fuzz input into the two tangent files of a fixed grid mesh, then checks that the mesh
 * stays consistent whether it accepts or refuses them. The input is a 4-byte length in native byte
 * order, that many bytes of index file, then the frame file; TangentFuzzInput builds exactly this
 * layout. FuzzTangentFiles writes both files into a MemoryStorage kept for the whole process. It
 * builds the mesh and calls LoadTangentData, and only on success calls BuildTangentFrames before
 * checking sizes and indices. An empty result means nothing was wrong.
 */
#include "TangentFileFuzzBody.h"

#include <cstring>
#include <vector>

#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/ScenePack.h"
#include "MemoryStorage.h"

namespace {

// A 3 x 3 grid of vertices (format 0x112) in eight triangles.
ScenePack::Mesh Grid() {
  std::vector<float> v;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) v.insert(v.end(), {float(x), float(y), 0, 0, 0, 1, x * 0.5f, y * 0.5f});
  std::vector<uint16_t> indices;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      // a is the lower-left corner of a cell. Cell (1, 1) has a = 4 and gives triangles 4-5-8 and
      // 4-8-7, so the four cells give 24 indices.
      uint16_t a = static_cast<uint16_t>(y * 3 + x);
      indices.insert(indices.end(),
                     {a, uint16_t(a + 1), uint16_t(a + 4), a, uint16_t(a + 4), uint16_t(a + 3)});
    }
  ScenePack::Mesh mesh;
  mesh.set_materialname("");
  mesh.set_vertexformat(0x112);
  mesh.set_numvertices(9);
  mesh.set_vertices(std::string(reinterpret_cast<const char *>(v.data()), v.size() * 4));
  mesh.set_numindices(static_cast<int>(indices.size()));
  mesh.set_indices(std::string(reinterpret_cast<const char *>(indices.data()), indices.size() * 2));
  return mesh;
}

struct MeshHolder {
  explicit MeshHolder(Mesh *mesh) : m(mesh) { m->AddRef(); }
  ~MeshHolder() { m->Release(); }
  Mesh *m;
};

}  // namespace

std::string TangentFuzzInput(const std::string &indexFile, const std::string &frameFile) {
  uint32_t length = static_cast<uint32_t>(indexFile.size());
  return std::string(reinterpret_cast<const char *>(&length), 4) + indexFile + frameFile;
}

std::string FuzzTangentFiles(const uint8_t *data, size_t size) {
  static MemoryStorage *storage = new MemoryStorage;
  uint32_t length = 0;
  if (size >= 4) std::memcpy(&length, data, 4);
  const size_t rest = size >= 4 ? size - 4 : 0;
  // A length past the end is clamped. With 10 input bytes and a length of 100, rest is 6, the
  // index file takes all 6 bytes and the frame file is empty.
  const size_t indexSize = std::min<size_t>(length, rest);
  const char *bytes = reinterpret_cast<const char *>(data) + (size >= 4 ? 4 : size);
  // Without an owner the files are named "" + mesh index.
  storage->Set("0.mend", std::string(bytes, indexSize));
  storage->Set("0.tbn", std::string(bytes + indexSize, rest - indexSize));

  ScenePack::Mesh message = Grid();
  MeshHolder mesh(new Mesh(message, nullptr, nullptr, 0));
  if (!mesh.m->IsValid()) return "the fixture mesh was refused";
  const unsigned int vertices = mesh.m->GetVertexCount();
  const unsigned int triangles = mesh.m->GetTriangleCount();
  // On refusal the mesh must keep its counts and have no tangent remap.
  if (!mesh.m->LoadTangentData(false)) {
    if (mesh.m->GetVertexCount() != vertices || mesh.m->GetTriangleCount() != triangles ||
        !mesh.m->GetTangentRemap().empty())
      return "a refused file changed the mesh";
    return std::string();
  }
  mesh.m->BuildTangentFrames(false, true);
  const unsigned int count = mesh.m->GetVertexCount();
  if (mesh.m->GetVertexData().size() != static_cast<size_t>(count) * mesh.m->GetStride())
    return "vertex bytes do not match the count";
  for (uint16_t index : mesh.m->GetIndexData())
    if (index >= count) return "index out of range";
  const CManagedVertexBufferPtr &frames = mesh.m->GetTangentFrames(0);
  if (frames && frames->GetSize() < count * 32u) return "tangent frames shorter than the vertices";
  return std::string();
}
