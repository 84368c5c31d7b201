// Grass height maps: the input is served as the picture a grass area reads;
// generation over a small field either fails with its messages or keeps
// tufts that all lie on the field and in the sub-area that counts them.
#include <d3dx9tex.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Units/Grass.h"
#include "Engine/Units/GrassController.h"
#include "Engine/Utils/Storage.h"
#include "FuzzSupport.h"
#include "ListedMemoryStorage.h"

namespace {

// Two triangles, (0,1,2) and (0,2,3), cover the four corners. Each vertex is eight floats:
// position, normal (0,0,1) and uv, which is 32 bytes. That is why the byte length is `v.size() *
// 4`.
ScenePack::Mesh Quad(const float (&corners)[4][3]) {
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<float> v;
  for (int i = 0; i < 4; ++i)
    v.insert(v.end(), {corners[i][0], corners[i][1], corners[i][2], 0, 0, 1, uv[i][0], uv[i][1]});
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  ScenePack::Mesh mesh;
  mesh.set_vertexformat(0x112);
  mesh.set_numvertices(4);
  mesh.set_vertices(std::string(reinterpret_cast<const char *>(v.data()), v.size() * 4));
  mesh.set_numindices(6);
  mesh.set_indices(std::string(reinterpret_cast<const char *>(indices), sizeof(indices)));
  return mesh;
}

// Builds a GeomObject from a message with one mesh frame at time 0, adds it to `scene`, and gives
// it an identity world matrix.
GeomObject *Add(Scene &scene, const char *name, const float (&corners)[4][3]) {
  ScenePack::GeomObject message;
  message.mutable_object()->set_name(name);
  ScenePack::MeshFrame *frame = message.add_meshframe();
  frame->set_time(0);
  *frame->add_mesh() = Quad(corners);
  GeomObject *object = new GeomObject(message, &scene);
  scene.AddObject(object);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  object->UpdateWorldMatrix(identity);
  return object;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  FuzzDevice();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  IDirect3DDevice9 *device = FuzzDevice();
  if (!device) return 0;
  // Pictures too large for a quick run are left to the image target.
  D3DXIMAGE_INFO info{};
  // Only pictures that decode and have more than 1024×1024 pixels are skipped. Inputs that cannot
  // be read still go on, so the grass code sees them too.
  if (SUCCEEDED(D3DXGetImageInfoFromFileInMemory(data, static_cast<UINT>(size), &info)) &&
      static_cast<uint64_t>(info.Width) * info.Height > 1024u * 1024u)
    return 0;
  // The storage is registered with the main storage only once across runs. Each run then replaces
  // the contents of "Fuzz.jpg".
  static ListedMemoryStorage files;
  static bool added = false;
  if (!added) GetMainStorage()->AddStorage(&files, true);
  added = true;
  files.Put("Fuzz.jpg", std::string(reinterpret_cast<const char *>(data), size));

  Scene scene(device);
  // The field is a 6×6 square at z = 0. The tuft is an upright quad 1 wide and 1 high in the x-z
  // plane.
  GeomObject *field = Add(scene, "Field", {{0, 0, 0}, {6, 0, 0}, {6, 6, 0}, {0, 6, 0}});
  GeomObject *tuft = Add(scene, "Tuft", {{-0.5f, 0, 1}, {0.5f, 0, 1}, {0.5f, 0, 0}, {-0.5f, 0, 0}});
  // The last byte picks a minimum height from 0 to 63; for example, 200 gives 8.
  const int32_t minHeight = size ? data[size - 1] % 64 : 0;
  GrassController controller(&scene, nullptr);
  GrassArea *area = controller.AddArea(
      GrassParams(tuft, field, nullptr, "Fuzz.jpg", 6, 6, 2.0f, 2, 3, minHeight, 1.0f, 0.5f));
  if (!area) return 0;
  const auto *vertices = static_cast<const uint8_t *>(area->GetVertexBuffer()->Lock(false));
  uint32_t g = 0, total = 0;
  for (const auto &sub : area->GetSubAreas()) {
    if (sub->m_iCount <= 0) FuzzFail("an empty sub-area was kept");
    for (int32_t n = 0; n < sub->m_iCount; ++n, ++g) {
      float a[3], b[3];
      // Each tuft takes four vertices with a 24-byte stride. The midpoint of its vertices 2 and 3
      // gives the tuft's place. For g = 1, vertex 6 starts at byte 144.
      std::memcpy(a, vertices + (4 * g + 2) * 24, sizeof(a));
      std::memcpy(b, vertices + (4 * g + 3) * 24, sizeof(b));
      const float x = (a[0] + b[0]) / 2, y = (a[1] + b[1]) / 2;
      if (x < sub->m_fMinX - 1e-3f || x > sub->m_fMaxX + 1e-3f || y < sub->m_fMinY - 1e-3f ||
          y > sub->m_fMaxY + 1e-3f)
        FuzzFail("a tuft lies outside its sub-area");
    }
    total += static_cast<uint32_t>(sub->m_iCount);
  }
  // The count must be nonzero and at most 72, and the buffer must hold exactly four vertices per
  // tuft.
  if (total == 0 || total > 72 || area->GetTotalVertices() != total * 4) FuzzFail("wrong tuft count");
  return 0;
}
