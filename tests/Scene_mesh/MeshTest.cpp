// Meshes built from pack records: the blend-weight split and the formats, the
// refused records, the shared buffers (placement, copies, clones, release and
// re-creation, device loss), the vertex-cache order, drawing per pass with
// read-back pixels, the bone palette and the blend stream.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "D3D9TestSupport.h"
#include "Engine/D3DApplication/BufferManager.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Graphics/EffectVariable.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Utils/DebugInfo.h"
#include "LogMark.h"
#include "platform/d3d9_test.h"
#include "platform/paths.h"

namespace {

// Releases the mesh at the end of a scope.
struct MeshRef {
  // Takes one reference on the mesh for the scope. A default MeshRef holds null and touches
  // nothing.
  explicit MeshRef(Mesh *mesh = nullptr) : m(mesh) {
    if (m) m->AddRef();
  }
  ~MeshRef() {
    if (m) m->Release();
  }
  // Copying is deleted so that two MeshRefs cannot release the same reference twice.
  MeshRef(const MeshRef &) = delete;
  MeshRef &operator=(const MeshRef &) = delete;
  Mesh *operator->() const { return m; }
  // Public so a test can fill a default MeshRef later and take its reference by hand.
  Mesh *m;
};

template <class T>
std::string Bytes(const std::vector<T> &values) {
  // The raw bytes of a vector, as the pack's bytes fields hold them.
  return std::string(reinterpret_cast<const char *>(values.data()), values.size() * sizeof(T));
}

ScenePack::Mesh PackMesh(DWORD format, unsigned int vertexCount, const std::vector<float> &vertexFloats,
                         const std::vector<uint16_t> &indices, const std::string &material = "Paint 01") {
  // The counts are set apart from the byte fields, so a test can make them disagree.
  ScenePack::Mesh mesh;
  mesh.set_materialname(material);
  mesh.set_vertexformat(static_cast<int>(format));
  mesh.set_numvertices(static_cast<int>(vertexCount));
  mesh.set_vertices(Bytes(vertexFloats));
  mesh.set_numindices(static_cast<int>(indices.size()));
  mesh.set_indices(Bytes(indices));
  return mesh;
}

// A quad in format 0x112 (position, normal, one texture set) spanning
// [x0, x1] x [y0, y1] at depth z.
ScenePack::Mesh Quad(float x0, float y0, float x1, float y1, float z = 0.0f,
                     const std::string &material = "Paint 01") {
  // Eight floats (32 bytes) per vertex: position, normal (0, 0, -1) and texture set. v runs
  // opposite to y, so (x0, y0) gets (0, 1). The indices make two triangles sharing the 0–2
  // diagonal.
  const std::vector<float> v = {x0, y0, z, 0, 0, -1, 0, 1, x1, y0, z, 0, 0, -1, 1, 1,
                                x1, y1, z, 0, 0, -1, 1, 0, x0, y1, z, 0, 0, -1, 0, 0};
  return PackMesh(0x112, 4, v, {0, 1, 2, 0, 2, 3}, material);
}

// A pack vertex with blend data: position, three weights, four bone indices,
// normal, one texture set (format 0x111C, 48 bytes).
std::vector<float> BlendedVertex(float x, float y, float z, const float weights[3],
                                 const unsigned char bones[4]) {
  // Floats 0–2 hold the position, 3–5 the weights, 6 the four bone bytes, 7–9 the normal (0, 0,
  // 1), and 10–11 the texture set, equal to (x, y).
  std::vector<float> v = {x, y, z, weights[0], weights[1], weights[2], 0, 0, 0, 1, x, y};
  // The four index bytes replace float 6 bit for bit.
  std::memcpy(&v[6], bones, 4);
  return v;
}

// Three vertices at (0,0,0), (1,0,0) and (0,1,0) with fixed weights, plus boneCount bones named
// Bone01, Bone02, … whose pack index is their position.
ScenePack::Mesh BlendedTriangle(const unsigned char bones[3][4], int boneCount) {
  const float weights[3][3] = {{1.0f, 0.2f, 0.1f}, {0.5f, 0.5f, 0.0f}, {0.25f, 0.25f, 0.25f}};
  std::vector<float> all;
  const float positions[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  for (int i = 0; i < 3; ++i) {
    std::vector<float> v =
        BlendedVertex(positions[i][0], positions[i][1], positions[i][2], weights[i], bones[i]);
    all.insert(all.end(), v.begin(), v.end());
  }
  ScenePack::Mesh mesh = PackMesh(0x111C, 3, all, {0, 1, 2});
  for (int b = 0; b < boneCount; ++b) {
    ScenePack::Bone *bone = mesh.add_bone();
    bone->set_name("Bone0" + std::to_string(b + 1));
    bone->set_index(b);
  }
  return mesh;
}

D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

// A bone bound at `bind` that now stands at `now`, owned by the scene (null
// when the scene refused it).
GeomObject *AddBone(Scene &scene, const std::string &name, const D3DXMATRIX &bind, const D3DXMATRIX &now) {
  GeomObject *bone = new GeomObject(name);
  // Frame 0 records the bind pose and the world matrix records the current pose; the scene owns
  // the bone once AddObject succeeds.
  bone->AddMatrixFrame(0, bind);
  bone->SetWorldMatrix(now);
  return scene.AddObject(bone) ? bone : nullptr;
}

// A scene with an owner object, for meshes that need names and materials.
class MeshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "Paint 01" is the default material name of PackMesh and Quad, so those meshes find it in the
    // scene.
    m_Scene.SetMaterial("Paint 01", new Material("Paint 01"));
    m_pOwner = new GeomObject("Box01");
    // Box01 is the object name the expected log lines report.
    ASSERT_TRUE(m_Scene.AddObject(m_pOwner));
  }
  // singleFrame is true by default; the reorder tests show that false keeps pack order.
  Mesh *Build(ScenePack::Mesh message, unsigned int index = 0, bool singleFrame = true) {
    return new Mesh(message, &m_Scene, m_pOwner, index, singleFrame);
  }

  Scene m_Scene;
  GeomObject *m_pOwner = nullptr;
};

TEST_F(MeshTest, BlendWeightsAreSplitOffTheVertices) {
  const unsigned char bones[3][4] = {{3, 255, 255, 255}, {0, 1, 255, 255}, {1, 0, 255, 255}};
  ScenePack::Mesh message = BlendedTriangle(bones, 4);
  message.mutable_bone(3)->set_index(300);  // stored as 300 mod 256
  message.mutable_bone(2)->set_index(3);
  message.mutable_bone(1)->set_index(1);
  LogMark mark;
  MeshRef mesh(Build(message));
  ASSERT_TRUE(mesh->IsValid());
  // The blend bits are gone: the format is position, normal and one texture set, 32 bytes.
  EXPECT_EQ(mesh->GetVertexFormat(), static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
  EXPECT_EQ(mesh->GetStride(), 32u);
  ASSERT_EQ(mesh->GetVertexData().size(), 3u * 32u);
  // One blend record per vertex.
  ASSERT_EQ(mesh->GetBlendData().size(), 3u);
  // Position, then the normal and texture set that followed the blend data.
  float second[8];
  std::memcpy(second, mesh->GetVertexData().data() + 32, sizeof(second));
  // Vertex 1 at (1,0,0): the normal (0,0,1) and texture set (1,0) from BlendedVertex follow the
  // position directly.
  EXPECT_EQ(std::vector<float>(second, second + 8), (std::vector<float>{1, 0, 0, 0, 0, 1, 1, 0}));
  // Records keep the pack's raw weight 0.2 and bone bytes 3 and 255.
  EXPECT_EQ(mesh->GetBlendData()[0].m_fWeights[1], 0.2f);
  EXPECT_EQ(mesh->GetBlendData()[0].m_Indices[0], 3);
  EXPECT_EQ(mesh->GetBlendData()[0].m_Indices[1], 255);
  // Skinned vertices change every frame: the buffer is dynamic.
  EXPECT_TRUE(mesh->GetVertexBufferUsage() & D3DUSAGE_DYNAMIC);
  ASSERT_EQ(mesh->GetBoneCount(), 4u);
  // 300 - 256 = 44, which is past the four bones, so one error line is logged for Bone04.
  EXPECT_EQ(mesh->GetBoneIndex(3), 44u);
  EXPECT_EQ(mark.Count("ERROR: bone Bone04 of object Box01 has index 44 past its 4 bones\n"), 1);
  // The bounding box comes from the positions of the split vertices.
  EXPECT_EQ(mesh->GetBoxMax(), D3DXVECTOR3(1, 1, 0));
  const std::vector<D3DXVECTOR3> &corners = mesh->GetBoxCorners();
  ASSERT_EQ(corners.size(), 8u);
  // Corners 0, 3 and 5 pin the order in which the eight corners are listed.
  EXPECT_EQ(corners[0], D3DXVECTOR3(0, 0, 0));
  EXPECT_EQ(corners[3], D3DXVECTOR3(0, 1, 0));
  EXPECT_EQ(corners[5], D3DXVECTOR3(1, 0, 0));
}

TEST_F(MeshTest, BlendStreamDropsMissingAndOutOfRangeBones) {
  // Two bones: index 255 means none, index 7 has no palette entry.
  const unsigned char bones[3][4] = {{3, 255, 255, 255}, {1, 7, 255, 255}, {0, 1, 255, 7}};
  MeshRef mesh(Build(BlendedTriangle(bones, 2)));
  ASSERT_TRUE(mesh->IsValid());
  // The blend stream is made only when hardware skinning is switched on, which also turns frustum
  // culling off.
  EXPECT_FALSE(mesh->GetBoneInfo());
  EXPECT_TRUE(mesh->GetFrustumCulling());
  mesh->SetEnableHardwareSkinning(true);
  EXPECT_FALSE(mesh->GetFrustumCulling());
  ASSERT_TRUE(mesh->GetBoneInfo());
  // Three records of 16 bytes each: three float weights and four bone bytes.
  ASSERT_EQ(mesh->GetBoneInfo()->GetSize(), 3u * 16u);
  const MeshBlendRecord *records = static_cast<const MeshBlendRecord *>(mesh->GetBoneInfo()->Lock(false));
  // Vertex 0 (3, 255, …) keeps nothing, since 3 is not below two bones. Vertex 1 (1, 7, …) keeps
  // bone 1 at 0.5 and loses 7. Vertex 2 keeps bones 0 and 1 at 0.25 each. Dropped slots read
  // weight 0 and index 0.
  struct Expected {
    float weights[3];
    unsigned char indices[4];
  } expected[3] = {{{0, 0, 0}, {0, 0, 0, 0}},  // bone 3 is past the two bones too
                   {{0.5f, 0, 0}, {1, 0, 0, 0}},
                   {{0.25f, 0.25f, 0}, {0, 1, 0, 0}}};
  for (int v = 0; v < 3; ++v) {
    SCOPED_TRACE(v);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(records[v].m_fWeights[i], expected[v].weights[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(records[v].m_Indices[i], expected[v].indices[i]);
  }

  // The pack's own rule: with enough bones, (3, 255, 255, 255) keeps bone 3 only.
  MeshRef wide(Build(BlendedTriangle(bones, 4)));
  // CreateBoneInfo makes the stream directly, without switching on hardware skinning.
  wide->CreateBoneInfo();
  const MeshBlendRecord *first = static_cast<const MeshBlendRecord *>(wide->GetBoneInfo()->Lock(false));
  // Bone 3 is within four bones and keeps weight 1. The 0.2 and 0.1 weights of the 255 slots
  // become 0, and those indices become 0.
  EXPECT_EQ(first[0].m_fWeights[0], 1.0f);
  EXPECT_EQ(first[0].m_fWeights[1], 0.0f);
  EXPECT_EQ(first[0].m_fWeights[2], 0.0f);
  EXPECT_EQ(first[0].m_Indices[0], 3);
  EXPECT_EQ(first[0].m_Indices[1], 0);
  EXPECT_EQ(first[0].m_Indices[3], 0);
}

TEST_F(MeshTest, BadRecordsAreRefusedWithALogLine) {
  // 32 zero floats give 128 bytes, exactly 4 vertices of 32 bytes in format 0x112.
  const std::vector<float> quad(32, 0.0f);
  // Each case changes one field of a valid quad record and names the single log line it must
  // produce.
  struct Case {
    const char *what;
    std::function<void(ScenePack::Mesh &)> change;
    const char *log;
  } cases[] = {
      {"short vertex bytes", [&](ScenePack::Mesh &m) { m.set_vertices(Bytes(quad).substr(0, 100)); },
       "ERROR: mesh 0 of object Box01 has 100 vertex bytes for 4 vertices of 32 bytes\n"},
      {"long vertex bytes", [&](ScenePack::Mesh &m) { m.set_vertices(Bytes(quad) + "xx"); },
       "ERROR: mesh 0 of object Box01 has 130 vertex bytes for 4 vertices of 32 bytes\n"},
      {"negative vertex count", [&](ScenePack::Mesh &m) { m.set_numvertices(-4); },
       "ERROR: mesh 0 of object Box01 has 128 vertex bytes for -4 vertices of 32 bytes\n"},
      {"index past the vertices",
       [&](ScenePack::Mesh &m) {
         // 4 is one past the last of four vertices.
         m.set_indices(Bytes(std::vector<uint16_t>{0, 1, 2, 0, 2, 4}));
       },
       "ERROR: mesh 0 of object Box01 refers to vertex 4 of 4\n"},
      {"count not a multiple of 3",
       [&](ScenePack::Mesh &m) {
         // A count of 4 matches its 8 bytes but is not a whole number of triangles.
         m.set_numindices(4);
         m.set_indices(Bytes(std::vector<uint16_t>{0, 1, 2, 3}));
       },
       "ERROR: mesh 0 of object Box01 has 8 index bytes for 4 indices\n"},
      {"index bytes short of the count", [&](ScenePack::Mesh &m) { m.set_numindices(9); },
       "ERROR: mesh 0 of object Box01 has 12 index bytes for 9 indices\n"},
      {"blend format too small for its blend data", [&](ScenePack::Mesh &m) { m.set_vertexformat(0x1006); },
       "ERROR: mesh 0 of object Box01 has the vertex format 0x1006, too small for its blend data\n"},
      {"unknown format", [&](ScenePack::Mesh &m) { m.set_vertexformat(0x901); },
       "ERROR: mesh 0 of object Box01 has the unknown vertex format 0x901\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh valid record each time, so only the case's change makes it bad.
    ScenePack::Mesh message = PackMesh(0x112, 4, quad, {0, 1, 2, 0, 2, 3});
    c.change(message);
    LogMark mark;
    MeshRef mesh(Build(message));
    EXPECT_FALSE(mesh->IsValid());
    EXPECT_EQ(mark.Count(c.log), 1);
    // A refused mesh creates no buffers.
    EXPECT_FALSE(mesh->GetManagedVertexBuffer());
    EXPECT_FALSE(mesh->GetManagedIndexBuffer());
  }
  // The largest mesh 16-bit indices can address is kept.
  std::vector<float> largest(65535 * 6, 0.0f);
  // 65535 vertices of format 0x012 (6 floats, 24 bytes); index 65534 is the last of them.
  MeshRef edge(Build(PackMesh(0x012, 65535, largest, {0, 65534, 1})));
  EXPECT_TRUE(edge->IsValid());

  // Inside a pack object: the object goes on without the refused mesh.
  ScenePack::GeomObject record;
  record.mutable_object()->set_name("Crate01");
  ScenePack::MeshFrame *frame = record.add_meshframe();
  *frame->add_mesh() = Quad(0, 0, 1, 1);
  *frame->add_mesh() = PackMesh(0x112, 4, quad, {0, 1, 9});
  *frame->add_mesh() = Quad(1, 1, 2, 2);
  // Of the three meshes, the middle one refers to vertex 9 of 4; the object is built from the
  // other two.
  GeomObject *crate = new GeomObject(record, &m_Scene);
  EXPECT_EQ(crate->GetNumMeshes(), 2u);
  // Deleted by hand, since it was never added to the scene.
  delete crate;
}

TEST_F(MeshTest, MeshesShareBuffersCopiesShareThemClonesCopyThem) {
  ScenePack::GeomObject record;
  record.mutable_object()->set_name("Shed01");
  ScenePack::MeshFrame *frame = record.add_meshframe();
  *frame->add_mesh() = Quad(0, 0, 1, 1);
  *frame->add_mesh() = Quad(2, 2, 3, 3);
  GeomObject *shed = new GeomObject(record, &m_Scene);
  ASSERT_TRUE(m_Scene.AddObject(shed));
  ASSERT_EQ(shed->GetNumMeshes(), 2u);
  Mesh *first = shed->GetMesh(0), *second = shed->GetMesh(1);
  // Shared buffers are named after the object and the mesh number.
  EXPECT_EQ(first->GetManagedVertexBuffer()->GetName(), "Shed01_mesh00");
  EXPECT_EQ(second->GetManagedVertexBuffer()->GetName(), "Shed01_mesh01");
  EXPECT_EQ(second->GetManagedIndexBuffer()->GetName(), "Shed01_mesh01");
  // 4 vertices × 32 bytes; 6 indices × 2 bytes = 12.
  EXPECT_EQ(second->GetManagedVertexBuffer()->GetSize(), 4u * 32u);
  EXPECT_EQ(second->GetManagedIndexBuffer()->GetSize(), 12u);
  // A static mesh gets a write-only buffer without D3DUSAGE_DYNAMIC.
  EXPECT_EQ(first->GetVertexBufferUsage(), static_cast<DWORD>(D3DUSAGE_WRITEONLY));

  // The buffer holds the CPU vertices.
  const void *uploaded = second->GetManagedVertexBuffer()->Lock(false);
  EXPECT_EQ(std::memcmp(uploaded, second->GetVertexData().data(), 128), 0);

  // A copy shares everything; a clone gets the source buffer's current bytes.
  MeshRef copy(new Mesh(*second));
  EXPECT_EQ(copy->GetRefCount(), 1u);  // counted from 0, not from the source's count
  EXPECT_EQ(copy->GetManagedVertexBuffer(), second->GetManagedVertexBuffer());
  EXPECT_EQ(&copy->GetVertexData(), &second->GetVertexData());
  // Writes 42 into the source's buffer but not its CPU vertices, to show where a clone copies
  // from.
  float *live = static_cast<float *>(second->GetManagedVertexBuffer()->Lock(true));
  live[0] = 42.0f;  // a morphed state
  // The clone gets its own vertex buffer, filled from the source buffer, and its own CPU data,
  // while the index buffer stays shared.
  MeshRef clone(second->Clone());
  ASSERT_TRUE(clone->GetManagedVertexBuffer());
  EXPECT_NE(clone->GetManagedVertexBuffer(), second->GetManagedVertexBuffer());
  EXPECT_EQ(clone->GetManagedVertexBuffer()->GetName(), "Shed01_mesh01_clone");
  EXPECT_EQ(static_cast<const float *>(clone->GetManagedVertexBuffer()->Lock(false))[0], 42.0f);
  EXPECT_EQ(clone->GetManagedIndexBuffer(), second->GetManagedIndexBuffer());
  EXPECT_NE(&clone->GetVertexData(), &second->GetVertexData());
  EXPECT_EQ(clone->GetVertexData(), second->GetVertexData());

  // A dynamic buffer keeps the contents and the name.
  clone->RecreateVertexBuffer(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
  EXPECT_EQ(clone->GetVertexBufferUsage(), static_cast<DWORD>(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
  EXPECT_EQ(static_cast<const float *>(clone->GetManagedVertexBuffer()->Lock(false))[0], 42.0f);

  // Released and made again from the CPU copy.
  CManagedVertexBufferPtr old = first->GetManagedVertexBuffer();
  first->ReleaseBuffers();
  EXPECT_FALSE(first->GetManagedVertexBuffer());
  EXPECT_FALSE(first->GetManagedIndexBuffer());
  // use_count 1: after ReleaseBuffers, only this test's pointer holds the buffer.
  EXPECT_EQ(old.use_count(), 1);
  // CreateBuffers rebuilds both buffers from the CPU copies, which they must match byte for byte.
  first->CreateBuffers(false);
  ASSERT_TRUE(first->GetManagedVertexBuffer());
  EXPECT_EQ(std::memcmp(first->GetManagedVertexBuffer()->Lock(false), first->GetVertexData().data(), 128), 0);
  EXPECT_EQ(std::memcmp(first->GetManagedIndexBuffer()->Lock(false), first->GetIndexData().data(), 12), 0);
}

TEST_F(MeshTest, DefaultMaterialOutlivesTheMeshThatMadeIt) {
  Material *made = nullptr;
  MeshRef copy;
  {
    // "Unlisted 01" is not in the scene, so the mesh makes a default material of that name without
    // listing it.
    MeshRef mesh(Build(Quad(0, 0, 1, 1, 0, "Unlisted 01")));
    made = mesh->GetMaterial();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetName(), "Unlisted 01");
    EXPECT_EQ(m_Scene.GetMaterial("Unlisted 01"), nullptr);  // not listed by name
    // The copy is filled by hand and takes its reference here, so it lives past this scope, where
    // the first mesh is released.
    copy.m = new Mesh(*mesh.m);
    copy.m->AddRef();
  }
  // The copy still points to the same material after the mesh that made it is gone.
  EXPECT_EQ(copy->GetMaterial(), made);
  EXPECT_EQ(copy->GetMaterial()->GetName(), "Unlisted 01");

  // Without a scene the mesh and its copies own it together.
  ScenePack::Mesh message = Quad(0, 0, 1, 1, 0, "Loose 01");
  // Without a scene the material cannot be listed anywhere.
  Mesh *alone = new Mesh(message, nullptr, m_pOwner, 0);
  alone->AddRef();
  MeshRef shared(new Mesh(*alone));
  // Releasing the first mesh leaves the material to the copy.
  alone->Release();
  EXPECT_EQ(shared->GetMaterial()->GetName(), "Loose 01");
}

TEST(MeshPack, GeneratedSceneMeshesHaveSoundBuffersAndBlendData) {
  // Loads a generated scene pack and checks each geometry mesh in it.
  Scene scene;
  ASSERT_TRUE(scene.Load("Frostmere.SSS"));
  int meshes = 0, skinned = 0;
  for (const auto &entry : scene.GetObjects()) {
    if (entry.second->GetType() != Object::TYPE_GEOMETRY) continue;
    const GeomObject *object = static_cast<const GeomObject *>(entry.second);
    for (unsigned int m = 0; m < object->GetNumMeshes(); ++m) {
      SCOPED_TRACE(entry.first);
      const Mesh *mesh = object->GetMesh(m);
      ++meshes;
      // The stored format keeps no blend bits.
      EXPECT_EQ(mesh->GetVertexFormat() & Mesh::kBlendBits, 0u);
      ASSERT_EQ(mesh->GetVertexData().size(),
                static_cast<size_t>(mesh->GetVertexCount()) * mesh->GetStride());
      ASSERT_EQ(mesh->GetManagedVertexBuffer()->GetSize(), mesh->GetVertexData().size());
      // Two bytes per 16-bit index.
      ASSERT_EQ(mesh->GetManagedIndexBuffer()->GetSize(), mesh->GetIndexCount() * 2u);
      for (uint16_t index : mesh->GetIndexData()) ASSERT_LT(index, mesh->GetVertexCount());
      // Meshes without blend data are skipped; the rest are counted as skinned.
      if (mesh->GetBlendData().empty()) continue;
      ++skinned;
      ASSERT_EQ(mesh->GetBlendData().size(), mesh->GetVertexCount());
      for (const MeshBlendRecord &record : mesh->GetBlendData()) {
        // A record's three weights sum to 1 within 1e-4.
        ASSERT_NEAR(record.m_fWeights[0] + record.m_fWeights[1] + record.m_fWeights[2], 1.0f, 1e-4f);
        // 255 marks an unused slot; any other index names one of the mesh's bones.
        for (unsigned char bone : record.m_Indices) ASSERT_TRUE(bone == 255 || bone < mesh->GetBoneCount());
      }
    }
  }
  EXPECT_GT(meshes, 20);
  EXPECT_GT(skinned, 0);
  const Mesh *rope = scene.GetGeomObject("Rope01")->GetMesh(0);
  ASSERT_EQ(rope->GetBoneCount(), 2u);
  // A bone's name is the name of a geometry object in the scene.
  EXPECT_NE(scene.GetGeomObject(rope->GetBone(1).m_sName), nullptr);
}

TEST_F(MeshTest, MapsReadTheTextureSetsTheVerticesHave) {
  Material *lit = new Material("Lit 01");
  lit->SetMapPresent(6, true);
  m_Scene.SetMaterial("Lit 01", lit);
  Map *lightMap = lit->GetMaterialEffect().GetLightMap();
  // Two texture sets: the light map keeps its set.
  lightMap->SetTexCoordIndex(1);
  std::vector<float> two(4 * 10, 0.0f);
  // Format 0x212 has two texture sets, 10 floats per vertex, and the light map keeps index 1.
  MeshRef both(Build(PackMesh(0x212, 4, two, {0, 1, 2}, "Lit 01")));
  EXPECT_EQ(lightMap->GetTexCoordIndex(), 1u);
  // One set: the light map reads set 0.
  MeshRef one(Build(Quad(0, 0, 1, 1, 0, "Lit 01")));
  EXPECT_EQ(lightMap->GetTexCoordIndex(), 0u);

  // The tangent builder reads the bump map's set when the vertices have it.
  for (int v = 0; v < 4; ++v) two[v * 10 + 8] = 7.0f + static_cast<float>(v);
  Material *bumpy = new Material("Bumpy 01");
  m_Scene.SetMaterial("Bumpy 01", bumpy);
  bumpy->GetMaterialEffect().GetBumpMap()->SetTexCoordIndex(1);
  // singleFrame false keeps pack order, so vertex 2 stays third.
  MeshRef second(Build(PackMesh(0x212, 4, two, {0, 1, 2}, "Bumpy 01"), 0, false));
  std::vector<float> mender;
  second->FillMenderVertices(false, mender);
  // 15 floats per vertex: float 5 is normal z and float 6 is u.
  ASSERT_EQ(mender.size(), 4u * 15u);
  // Vertex 2's u comes from set 1, the bump map's set: 9.
  EXPECT_EQ(mender[2 * 15 + 6], 9.0f);
  EXPECT_EQ(mender[2 * 15 + 5], 1.0f);  // a zero normal becomes (0, 0, 1)
  MeshRef first(Build(Quad(0, 0, 1, 1, 0, "Bumpy 01"), 0, false));
  first->FillMenderVertices(false, mender);
  // The quad's one set gives vertex 2 a u of 1.
  EXPECT_EQ(mender[2 * 15 + 6], 1.0f);  // only one set: set 0
}

// Triangles as position triples, in order: what a reordering must keep.
std::multiset<std::vector<float>> Triangles(const Mesh &mesh) {
  // A multiset compares triangles regardless of the order they are listed in; each triangle keeps
  // its corner order.
  std::multiset<std::vector<float>> out;
  const Mesh::TIndices &indices = mesh.GetIndexData();
  // Stops before an incomplete trailing triangle.
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    std::vector<float> corners;
    for (int c = 0; c < 3; ++c) {
      float p[3];
      std::memcpy(p, mesh.GetVertexData().data() + indices[t + c] * mesh.GetStride(), sizeof(p));
      corners.insert(corners.end(), p, p + 3);
    }
    out.insert(corners);
  }
  return out;
}

TEST_F(MeshTest, StaticMeshesAreReorderedForTheVertexCache) {
  // A strip of 6 quads whose vertices are listed back to front.
  std::vector<float> vertices;
  // Two rows of 7 vertices make 6 quads. Vertex i (row i / 7, column i % 7) is stored at position
  // 13 - i.
  const int columns = 7;
  for (int i = columns * 2 - 1; i >= 0; --i) {
    const float x = static_cast<float>(i % columns), y = static_cast<float>(i / columns);
    // Format 0x012: position and normal (0,0,1), 24 bytes.
    const float v[6] = {x, y, 0, 0, 0, 1};
    vertices.insert(vertices.end(), v, v + 6);
  }
  // at(x, y) maps grid coordinates to the reversed storage: at(0, 0) = 13 and at(6, 1) = 0.
  auto at = [&](int x, int y) { return static_cast<uint16_t>(columns * 2 - 1 - (y * columns + x)); };
  std::vector<uint16_t> indices;
  // Quads are listed from column 5 down to column 0, two triangles each.
  for (int x = columns - 2; x >= 0; --x) {
    const uint16_t q[6] = {at(x, 0), at(x + 1, 0), at(x + 1, 1), at(x, 0), at(x + 1, 1), at(x, 1)};
    indices.insert(indices.end(), q, q + 6);
  }
  const ScenePack::Mesh message = PackMesh(0x012, columns * 2, vertices, indices);

  // The optimisation is a global switch, off for plain and then on. animated has two frames and
  // keeps pack order.
  Mesh::SetOptimizeMeshes(false);
  MeshRef plain(Build(message));
  Mesh::SetOptimizeMeshes(true);
  MeshRef animated(Build(message, 0, false));
  MeshRef optimised(Build(message));

  EXPECT_EQ(plain->GetIndexData(), indices);
  EXPECT_EQ(animated->GetIndexData(), indices);
  EXPECT_EQ(Bytes(animated->GetVertexData()), Bytes(vertices));
  // Same triangles, vertices now in order of first use.
  EXPECT_EQ(Triangles(*optimised.m), Triangles(*plain.m));
  EXPECT_NE(optimised->GetIndexData(), indices);
  // First-use order means each index is at most the next unused number; a list starting 0, 1, 2,
  // 0, 2, 3 passes. Ending with next at 14 shows every vertex is used.
  uint16_t next = 0;
  for (uint16_t index : optimised->GetIndexData()) {
    ASSERT_LE(index, next);
    if (index == next) ++next;
  }
  EXPECT_EQ(next, columns * 2);
  // The buffers hold the reordered data.
  EXPECT_EQ(std::memcmp(optimised->GetManagedIndexBuffer()->Lock(false), optimised->GetIndexData().data(),
                        indices.size() * 2),
            0);
  EXPECT_EQ(std::memcmp(optimised->GetManagedVertexBuffer()->Lock(false), optimised->GetVertexData().data(),
                        vertices.size() * 4),
            0);
}

TEST_F(MeshTest, VerticesConvertToOtherFormats) {
  // Quad(-1, -2, 3, 4): vertex 2 is at (3, 4, 0) with texture set (1, 0).
  MeshRef mesh(Build(Quad(-1, -2, 3, 4)));
  // Position, diffuse colour and one texture set: 24 bytes; the colour is cleared.
  const DWORD format = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
  // Eight spare bytes of 0xAB show where writing stops.
  std::vector<uint8_t> out(4 * 24 + 8, 0xAB);
  // Converts to a format that drops the normal and adds a diffuse colour.
  mesh->CopyVertices(out.data(), 4 * 24, format);
  float third[3], uv[2];
  uint32_t colour;
  std::memcpy(third, &out[2 * 24], sizeof(third));
  std::memcpy(&colour, &out[2 * 24 + 12], 4);
  std::memcpy(uv, &out[2 * 24 + 16], sizeof(uv));
  EXPECT_EQ(std::vector<float>(third, third + 3), (std::vector<float>{3, 4, 0}));
  EXPECT_EQ(colour, 0u);
  EXPECT_EQ(std::vector<float>(uv, uv + 2), (std::vector<float>{1, 0}));
  EXPECT_EQ(out[4 * 24], 0xAB);  // nothing past the given length

  // A buffer too small for every vertex gets the whole vertices that fit.
  std::vector<uint8_t> small(50, 0xCD);
  // 40 bytes hold one 24-byte vertex; the remaining 16 bytes are too few for a second.
  mesh->CopyVertices(small.data(), 40, format);
  EXPECT_EQ(small[40], 0xCD);
  float first[3];
  std::memcpy(first, &small[0], sizeof(first));
  EXPECT_EQ(std::vector<float>(first, first + 3), (std::vector<float>{-1, -2, 0}));

  uint16_t indices[4] = {9, 9, 9, 9};
  // 6 bytes hold three indices, so the fourth stays 9.
  mesh->CopyIndices(indices, 6);
  EXPECT_EQ(std::vector<uint16_t>(indices, indices + 4), (std::vector<uint16_t>{0, 1, 2, 9}));
}

TEST_F(MeshTest, SmoothedNormalsAverageTheFacesAtAPosition) {
  // Two triangles folded along the y axis, each with its own copy of the edge
  // vertices and its own flat normal.
  const std::vector<float> v = {0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1,
                                0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0};
  // The pattern matches the owner Box01, which makes the mesh a tangent variant. Triangle A is
  // vertices 0–2 at (0,0,0), (0,1,0), (1,0,0); triangle B is vertices 3–5 at (0,0,0), (0,1,0),
  // (0,0,1).
  m_Scene.AddTangentVariantPattern("Box.*");
  MeshRef mesh(Build(PackMesh(0x012, 6, v, {0, 1, 2, 3, 4, 5}), 0, false));  // pack order kept
  ASSERT_TRUE(mesh->IsTangentVariant());
  mesh->BuildSmoothedVertices();
  const Mesh::TVertexBytes &smoothed = mesh->GetSmoothedVertexData();
  ASSERT_EQ(smoothed.size(), mesh->GetVertexData().size());
  auto normal = [&](int vertex) {
    float n[3];
    // The normal is at byte 12 of each 24-byte vertex.
    std::memcpy(n, &smoothed[vertex * 24 + 12], sizeof(n));
    return D3DXVECTOR3(n[0], n[1], n[2]);
  };
  auto near = [](const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) {
    const D3DXVECTOR3 d = a - b;
    return D3DXVec3Length(&d) < 1e-5f;
  };
  const D3DXVECTOR3 faceA(0, 0, 1), faceB(-1, 0, 0);  // (p2 - p0) x (p1 - p0)
  // Face normals come from the positions, not the pack normals: A = (1,0,0) × (0,1,0) = (0,0,1)
  // and B = (0,0,1) × (0,1,0) = (-1,0,0). The shared positions get their normalised sum (-0.707,
  // 0, 0.707).
  D3DXVECTOR3 shared = faceA + faceB;
  D3DXVec3Normalize(&shared, &shared);
  // Vertices 0, 1, 3 and 4 sit at positions both triangles use; vertices 2 and 5 each belong to
  // one face.
  for (int vertex : {0, 1, 3, 4}) EXPECT_TRUE(near(normal(vertex), shared)) << vertex;
  EXPECT_TRUE(near(normal(2), faceA));
  EXPECT_TRUE(near(normal(5), faceB));
  // The plain set keeps the pack normals.
  float plainNormal[3];
  std::memcpy(plainNormal, &mesh->GetVertexData()[12], sizeof(plainNormal));
  EXPECT_EQ(plainNormal[2], 1.0f);

  // The buffer follows the set asked for.
  mesh->UploadVertexSource(true);
  EXPECT_EQ(std::memcmp(mesh->GetManagedVertexBuffer()->Lock(false), smoothed.data(), smoothed.size()), 0);
  mesh->UploadVertexSource(false);
  EXPECT_EQ(
      std::memcmp(mesh->GetManagedVertexBuffer()->Lock(false), mesh->GetVertexData().data(), smoothed.size()),
      0);
}

TEST_F(MeshTest, BonePaletteTreatsAMissingBoneAsIdentity) {
  // Bone01 was bound at (1, 0, 0) and now sits at (1, 2, 0); Bone02 is not in the scene.
  ASSERT_NE(AddBone(m_Scene, "Bone01", Translation(1, 0, 0), Translation(1, 2, 0)), nullptr);
  ASSERT_NE(AddBone(m_Scene, "Spare01", Translation(0, 0, 5), Translation(0, 0, 7)), nullptr);
  // Gives the owner a bind frame at the origin.
  m_pOwner->AddMatrixFrame(0, Translation(0, 0, 0));

  const unsigned char bones[3][4] = {{0, 255, 255, 255}, {1, 255, 255, 255}, {0, 1, 255, 255}};
  // Bone01 has pack index 0 and Bone02 index 1.
  MeshRef mesh(Build(BlendedTriangle(bones, 2)));
  LogMark mark;
  mesh->UpdateBonePalette();
  EXPECT_EQ(mark.Count("ERROR: bone Bone02 of object Box01 is not in the scene\n"), 1);
  const std::vector<D3DXVECTOR4> &palette = mesh->GetBonePalette();
  // Three vector rows per bone, for two bones.
  ASSERT_EQ(palette.size(), 6u);
  // Applies bone b: each row of its 3×4 matrix is dotted with the point.
  auto transform = [&](int b, const D3DXVECTOR4 &p) {
    return D3DXVECTOR3(D3DXVec4Dot(&palette[3 * b], &p), D3DXVec4Dot(&palette[3 * b + 1], &p),
                       D3DXVec4Dot(&palette[3 * b + 2], &p));
  };
  const D3DXVECTOR4 point(1, 1, 1, 1);
  EXPECT_EQ(transform(0, point), D3DXVECTOR3(1, 3, 1));  // moved by the bone's (0, 2, 0)
  EXPECT_EQ(transform(1, point), D3DXVECTOR3(1, 1, 1));  // stays in place

  // A rename is seen at the next palette build.
  mesh->RenameBone("Bone02", "Spare01");
  mesh->UpdateBonePalette();
  EXPECT_EQ(transform(1, point), D3DXVECTOR3(1, 1, 3));
  // A bone without key frames was bound in place, whatever its matrix says.
  GeomObject *loose = new GeomObject("Loose01");
  loose->SetMatrix(Translation(0, 0, 5));
  loose->SetWorldMatrix(Translation(0, 0, 7));
  ASSERT_TRUE(m_Scene.AddObject(loose));
  mesh->RenameBone("Spare01", "Loose01");
  mesh->UpdateBonePalette();
  // Loose01's bind pose counts as the identity, so its whole world translation (0,0,7) applies:
  // (1,1,1) → (1,1,8).
  EXPECT_EQ(transform(1, point), D3DXVECTOR3(1, 1, 8));
  // Renames every bone; Bone01 becomes Bone01_x, which the scene does not hold.
  mesh->AppendBoneNameSuffix("_x");
  LogMark renamed;
  mesh->UpdateBonePalette();
  EXPECT_EQ(renamed.Count("ERROR: bone Bone01_x of object Box01 is not in the scene\n"), 1);
  // With Bone01_x missing, bone 0 reads as the identity.
  EXPECT_EQ(transform(0, point), D3DXVECTOR3(1, 1, 1));
}

// The box a mesh is drawn in: under the given matrix, or when skinned on the
// card under each bone a vertex hangs on, wherever the owner stands.
TEST_F(MeshTest, DrawnBoundsFollowTheBonesOfASkinnedMesh) {
  // Bone01 bound at (1, 0, 0), now moved by (0, 2, 0); Bone02 bound at
  // (0, 0, 5), now moved by (0, 0, 2).
  ASSERT_NE(AddBone(m_Scene, "Bone01", Translation(1, 0, 0), Translation(1, 2, 0)), nullptr);
  GeomObject *second = AddBone(m_Scene, "Bone02", Translation(0, 0, 5), Translation(0, 0, 7));
  ASSERT_NE(second, nullptr);
  m_pOwner->AddMatrixFrame(0, Translation(0, 0, 0));
  // (0,0,0) on Bone01, (1,0,0) on Bone02, (0,1,0) on both.
  const unsigned char bones[3][4] = {{0, 255, 255, 255}, {1, 255, 255, 255}, {0, 1, 255, 255}};
  MeshRef mesh(Build(BlendedTriangle(bones, 2)));
  const D3DXMATRIX away = Translation(50, 0, 0);
  D3DXVECTOR3 lo, hi;
  // Not skinned on the card, so the stored positions apply under away: (0..1, 0..1, 0) shifted by
  // 50 in x.
  mesh->GetDrawnBounds(away, lo, hi);
  EXPECT_EQ(lo, D3DXVECTOR3(50, 0, 0));
  EXPECT_EQ(hi, D3DXVECTOR3(51, 1, 0));

  // With hardware skinning the given matrix no longer counts, and each vertex is placed under
  // every bone it hangs on. (0,0,0) → (0,2,0) on Bone01, (1,0,0) → (1,0,2) on Bone02, and (0,1,0)
  // → (0,3,0) and (0,1,2).
  mesh->SetEnableHardwareSkinning(true);
  mesh->GetDrawnBounds(away, lo, hi);
  EXPECT_EQ(lo, D3DXVECTOR3(0, 0, 0));
  EXPECT_EQ(hi, D3DXVECTOR3(1, 3, 2)) << "(1,0,2) on Bone02, (0,3,0) on Bone01";
  // The bones move on: so does the box.
  second->SetWorldMatrix(Translation(0, -4, 5));
  mesh->GetDrawnBounds(away, lo, hi);
  EXPECT_EQ(lo, D3DXVECTOR3(0, -4, 0));
  EXPECT_EQ(hi, D3DXVECTOR3(1, 3, 0));
}

// Each bone becomes one white box (twelve lines) in the bone's own frame:
// a cube of a tenth of the mesh's smallest extent about its origin, widened
// to reach the bone's children.
TEST_F(MeshTest, BoneBoxesSpanEachBoneAndReachItsChildrenInTheBonesFrame) {
  GeomObject *upper = new GeomObject("Bone01");
  // Bone01 stands at (5,0,0), and its child Elbow01 sits 3 along its y axis.
  upper->SetWorldMatrix(Translation(5, 0, 0));
  ASSERT_TRUE(m_Scene.AddObject(upper));
  Object *elbow = new Object("Elbow01");
  elbow->SetMatrix(Translation(0, 3, 0));
  upper->AddChild(elbow);
  ASSERT_TRUE(m_Scene.AddObject(elbow)) << "the scene owns it";
  GeomObject *lower = new GeomObject("Bone02");
  D3DXMATRIX turned;
  D3DXMatrixRotationZ(&turned, static_cast<float>(M_PI) / 2);
  // Bone02 is turned a quarter about Z at (0,0,10), and its child Hand01 sits 2 along its x axis.
  lower->SetWorldMatrix(turned * Translation(0, 0, 10));
  ASSERT_TRUE(m_Scene.AddObject(lower));
  Object *hand = new Object("Hand01");
  hand->SetMatrix(Translation(2, 0, 0));
  lower->AddChild(hand);
  ASSERT_TRUE(m_Scene.AddObject(hand)) << "the scene owns it";

  // A mesh 2 units on each side: boxes of at least 0.2.
  const float weights[3] = {1, 0, 0};
  const unsigned char first[4] = {0, 255, 255, 255}, second[4] = {1, 255, 255, 255};
  std::vector<float> all;
  for (const D3DXVECTOR3 &p : {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(2, 0, 0), D3DXVECTOR3(0, 2, 2)}) {
    // (2,0,0) hangs on Bone01 and the other two vertices on Bone02. Extents are 2 on every axis,
    // so each box reaches 0.1 either side of the bone's origin.
    const std::vector<float> v = BlendedVertex(p.x, p.y, p.z, weights, p.x > 0 ? first : second);
    all.insert(all.end(), v.begin(), v.end());
  }
  ScenePack::Mesh message = PackMesh(0x111C, 3, all, {0, 1, 2});
  for (int b = 0; b < 2; ++b) {
    ScenePack::Bone *bone = message.add_bone();
    bone->set_name("Bone0" + std::to_string(b + 1));
    bone->set_index(b);
  }
  MeshRef mesh(Build(message));
  ASSERT_TRUE(mesh->IsValid());
  CDebugInfo *overlay = CDebugInfo::GetInstance();
  // Cleared before, so only this mesh's lines are counted, and after, so later tests do not see
  // them.
  overlay->Clear();
  mesh->DrawBoneBoxes();
  const auto &vertices = overlay->GetLines().GetVertices();
  // Two bones × 12 lines × 2 end points.
  ASSERT_EQ(vertices.size(), 2u * 12u * 2u);
  D3DXVECTOR3 lo[2] = {D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX), D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX)};
  // Maxima start at -FLT_MAX.
  D3DXVECTOR3 hi[2] = {-lo[0], -lo[0]};
  for (size_t i = 0; i < vertices.size(); ++i) {
    const D3DXVECTOR3 &p = vertices[i].m_Position;
    // The first 24 vertices belong to the first bone, the next 24 to the second.
    D3DXVec3Minimize(&lo[i / 24], &lo[i / 24], &p);
    D3DXVec3Maximize(&hi[i / 24], &hi[i / 24], &p);
    EXPECT_EQ(vertices[i].m_Color, 0xFFFFFFFFu);
  }
  auto near = [](const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) {
    const D3DXVECTOR3 d = a - b;
    return D3DXVec3Length(&d) < 1e-5f;
  };
  // Bone01 reaches up its y axis to the elbow.
  EXPECT_TRUE(near(lo[0], D3DXVECTOR3(4.9f, -0.1f, -0.1f))) << lo[0].x << " " << lo[0].y << " " << lo[0].z;
  EXPECT_TRUE(near(hi[0], D3DXVECTOR3(5.1f, 3.0f, 0.1f))) << hi[0].x << " " << hi[0].y << " " << hi[0].z;
  // Bone02 is turned a quarter about Z: its x axis, towards the hand, is the world's y.
  EXPECT_TRUE(near(lo[1], D3DXVECTOR3(-0.1f, -0.1f, 9.9f))) << lo[1].x << " " << lo[1].y << " " << lo[1].z;
  EXPECT_TRUE(near(hi[1], D3DXVECTOR3(0.1f, 2.0f, 10.1f))) << hi[1].x << " " << hi[1].y << " " << hi[1].z;
  overlay->Clear();
}

TEST_F(MeshTest, DumpInfoWritesTheEffectLine) {
  MeshRef mesh(Build(Quad(0, 0, 1, 1)));
  const std::string directory = PlatformGetUserDir(PlatformDir::State) + "/Box01_Mesh00_Pass00";
  // The dump directory is named after the object, mesh and pass.
  mesh->DumpInfo(directory);
  std::ifstream file(directory + "/MeshInfo.txt", std::ios::binary);
  ASSERT_TRUE(file.good());
  std::string line;
  std::getline(file, line);
  // The first line starts with "Effect: " and names the technique.
  EXPECT_EQ(line.rfind("Effect: ", 0), 0u) << line;
  EXPECT_NE(line.find("; Technique: "), std::string::npos) << line;
}

// Drawing on the headless device through an orthographic view of [-1, 1]^2.
class MeshDrawTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_NE(m_device, nullptr);
    CDeviceStateManager *states = CDeviceStateManager::GetInstance();
    states->SetDevice(m_device);
    m_pScene = new Scene(m_device);
    m_pOwner = new GeomObject("Quad01");
    ASSERT_TRUE(m_pScene->AddObject(m_pOwner));
    // An orthographic projection with identity view and world, so pack coordinates in [-1, 1] map
    // straight onto the target.
    const D3DMATRIX ortho = Ortho(), identity = Identity();
    states->SetTransform(D3DTS_PROJECTION, &ortho);
    states->SetTransform(D3DTS_VIEW, &identity);
    states->SetTransform(D3DTS_WORLD, &identity);
    // No culling and no lighting, so neither winding nor normal decides whether a quad shows.
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    states->SetRenderState(D3DRS_LIGHTING, FALSE);
  }
  void TearDown() override {
    delete m_pScene;
    CDeviceStateManager *states = CDeviceStateManager::GetInstance();
    states->NotifyDeviceLost();
    states->SetDevice(nullptr);
    DeviceTest::TearDown();
  }
  // Clears to opaque black, draws the mesh's passes and reads the target back.
  Image Render(Mesh *mesh) {
    EXPECT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(m_device->BeginScene(), D3D_OK);
    mesh->Draw(m_device);
    EXPECT_EQ(m_device->EndScene(), D3D_OK);
    return ReadTarget();
  }

  Scene *m_pScene = nullptr;
  GeomObject *m_pOwner = nullptr;
};

TEST_F(MeshDrawTest, AQuadIsDrawnOncePerPassFromTheSharedBuffers) {
  // Two quads in one shared buffer: the second is drawn from its own offset.
  ScenePack::Mesh left = Quad(-1, -1, 0, 1), right = Quad(0.5f, -0.5f, 1, 0.5f);
  // Mesh numbers 0 and 1 under one owner.
  MeshRef first(new Mesh(left, m_pScene, m_pOwner, 0));
  MeshRef second(new Mesh(right, m_pScene, m_pOwner, 1));
  ASSERT_TRUE(second->IsValid());
  Material *material = second->GetMaterial();
  ASSERT_NE(material, nullptr);
  D3DMATERIAL9 colours = material->GetD3DMaterial();
  colours.Diffuse = {0.0f, 1.0f, 0.0f, 1.0f};
  colours.Ambient = {0.0f, 1.0f, 0.0f, 1.0f};
  colours.Emissive = {0.0f, 1.0f, 0.0f, 1.0f};
  material->SetD3DMaterial(colours);
  ASSERT_NE(second->GetVertexBuffer(), nullptr);
  // Both meshes share one device vertex buffer, each at its own offset.
  EXPECT_EQ(second->GetVertexBuffer(), first->GetVertexBuffer());
  EXPECT_NE(second->GetManagedVertexBuffer()->GetOffset(), first->GetManagedVertexBuffer()->GetOffset());

  Mesh::ResetDrawnTriangleCount();
  const Image image = Render(second.m);
  const int passes = material->GetPassCount();
  EXPECT_GE(passes, 1);
  // Two triangles per pass.
  EXPECT_EQ(Mesh::GetDrawnTriangleCount(), 2u * passes);
  const uint32_t inside = image.At(56, 32), outside = image.At(16, 32);
  EXPECT_GT(Green(inside), 128) << std::hex << inside;
  // Only the second mesh is drawn, so the point at (16, 32) stays black.
  EXPECT_TRUE(ColorNear(outside, 0xFF000000, 8)) << std::hex << outside;
  EXPECT_TRUE(ColorNear(image.At(56, 8), 0xFF000000, 8));  // above the quad

  // Without the material one pass is drawn.
  second->SetApplyMaterial(false);
  Mesh::ResetDrawnTriangleCount();
  Render(second.m);
  EXPECT_EQ(Mesh::GetDrawnTriangleCount(), 2u);
  second->SetApplyMaterial(true);

  // After a device loss the shared buffers are made again from the copies.
  CDeviceStateManager::GetInstance()->NotifyDeviceLost();
  EXPECT_FALSE(second->GetManagedVertexBuffer()->IsUpToDate());
  EXPECT_FALSE(second->GetManagedIndexBuffer()->IsUpToDate());
  const Image again = Render(second.m);
  EXPECT_EQ(again.At(56, 32), inside);
  EXPECT_TRUE(ColorNear(again.At(16, 32), 0xFF000000, 8));
}

TEST_F(MeshDrawTest, AMeshOfMoreThan65535VerticesIsLoggedAndDrawn) {
  // 70000 vertices; the quad drawn is made of the last four the 16-bit list
  // reaches.
  const unsigned int count = 70000;
  // Eight floats per vertex in format 0x112.
  std::vector<float> vertices(count * 8, 0.0f);
  const std::vector<float> quad = {0.5f, -0.5f, 0, 0, 0, -1, 0, 1, 1,    -0.5f, 0, 0, 0, -1, 1, 1,
                                   1,    0.5f,  0, 0, 0, -1, 1, 0, 0.5f, 0.5f,  0, 0, 0, -1, 0, 0};
  // The quad fills vertices 65532–65535.
  std::copy(quad.begin(), quad.end(), vertices.begin() + 65532 * 8);
  const std::vector<uint16_t> indices = {65532, 65533, 65534, 65532, 65534, 65535};
  Material *material = new Material("Paint 01");
  D3DMATERIAL9 colours = material->GetD3DMaterial();
  // The material is green in diffuse, ambient and emissive.
  colours.Diffuse = colours.Ambient = colours.Emissive = {0.0f, 1.0f, 0.0f, 1.0f};
  material->SetD3DMaterial(colours);
  m_pScene->SetMaterial("Paint 01", material);

  // Reordered for the vertex cache (one mesh frame) or kept in pack order.
  for (const bool singleFrame : {true, false}) {
    SCOPED_TRACE(singleFrame ? "one frame" : "two frames");
    ScenePack::Mesh message = PackMesh(0x112, count, vertices, indices);
    LogMark mark;
    MeshRef mesh(new Mesh(message, m_pScene, m_pOwner, 0, singleFrame));
    ASSERT_TRUE(mesh->IsValid());
    // Having more than 65535 vertices is logged once, and the mesh is kept whole.
    EXPECT_EQ(mark.Count("ERROR: Object Quad01 contain more than 65535 vertices\n"), 1);
    EXPECT_EQ(mark.Count("FAILED to optimize"), 0);
    EXPECT_EQ(mesh->GetVertexCount(), count);
    EXPECT_EQ(mesh->GetManagedVertexBuffer()->GetSize(), count * 32);
    const std::vector<uint16_t> firstUse = {0, 1, 2, 0, 2, 3};
    // Reordering renumbers the four used vertices by first use; two frames keep the pack indices.
    EXPECT_EQ(mesh->GetIndexData(), singleFrame ? firstUse : indices);

    const Image image = Render(mesh.m);
    EXPECT_GT(Green(image.At(56, 32)), 128) << std::hex << image.At(56, 32);
    EXPECT_TRUE(ColorNear(image.At(16, 32), 0xFF000000, 8)) << std::hex << image.At(16, 32);
  }
}

TEST_F(MeshDrawTest, HardwareSkinningBindsThePaletteAndTheBlendStream) {
  // Bone01 is bound at the origin and moved up 0.5. Bone02 is missing and reads as the identity.
  ASSERT_NE(AddBone(*m_pScene, "Bone01", Translation(0, 0, 0), Translation(0, 0.5f, 0)), nullptr);
  const unsigned char bones[3][4] = {{0, 255, 255, 255}, {1, 255, 255, 255}, {0, 1, 255, 255}};
  ScenePack::Mesh message = BlendedTriangle(bones, 2);  // Bone02 is not in the scene
  MeshRef mesh(new Mesh(message, m_pScene, m_pOwner, 0));
  ASSERT_TRUE(mesh->IsValid());
  Material *material = mesh->GetMaterial();
  material->UpdateEffect();
  Technique *technique = material->GetTechnique();
  ASSERT_NE(technique, nullptr);
  // Gives the technique a BoneMatrices variable with room for 64 vectors for the draw to fill.
  technique->DeclareVariable("BoneMatrices", 0);
  std::shared_ptr<EffectVariable> variable = technique->GetVariable("BoneMatrices");
  ASSERT_TRUE(variable);
  variable->SetArrayCapacity(64);

  // GetStreamSource adds a reference to the buffer it returns; the reference is dropped at once
  // and the pointer is only compared.
  auto stream = [&](UINT index, UINT *offset = nullptr, UINT *stride = nullptr) {
    IDirect3DVertexBuffer9 *buffer = nullptr;
    UINT o = 0, s = 0;
    m_device->GetStreamSource(index, &buffer, &o, &s);
    if (buffer) buffer->Release();
    if (offset) *offset = o;
    if (stride) *stride = s;
    return buffer;
  };
  Render(mesh.m);
  // Stream 1 is empty and no palette is sent until hardware skinning is on.
  EXPECT_EQ(stream(1), nullptr);  // no skinning yet
  EXPECT_EQ(variable->GetVectorArrayCount(), 0u);

  mesh->SetEnableHardwareSkinning(true);
  ASSERT_TRUE(mesh->GetBoneInfo());
  Render(mesh.m);
  UINT offset = 0, stride = 0;
  // With skinning on, stream 1 is the blend stream at its offset with 16-byte records, and stream
  // 2 stays empty.
  EXPECT_EQ(stream(1, &offset, &stride), mesh->GetBoneInfo()->GetBuffer());
  EXPECT_EQ(offset, mesh->GetBoneInfo()->GetOffset());
  EXPECT_EQ(stride, 16u);
  EXPECT_EQ(stream(2), nullptr);
  // Three rows for each of the two bones.
  ASSERT_EQ(variable->GetVectorArrayCount(), 6u);
  const D3DXVECTOR4 *palette = variable->GetVectorArray();
  // Bone01: moved up by 0.5; Bone02: identity.
  EXPECT_EQ(palette[1], D3DXVECTOR4(0, 1, 0, 0.5f));
  EXPECT_EQ(palette[3], D3DXVECTOR4(1, 0, 0, 0));
  EXPECT_EQ(palette[4], D3DXVECTOR4(0, 1, 0, 0));
  EXPECT_EQ(palette[5], D3DXVECTOR4(0, 0, 1, 0));
}

TEST_F(MeshDrawTest, TangentFramesAndRebuiltBuffersFeedTheDraw) {
  // Quad01's quad with vertex 2 split off into a fifth vertex, as the tangent
  // builder does along a seam.
  ScenePack::Mesh message = Quad(-1, -1, 1, 1);
  MeshRef mesh(new Mesh(message, m_pScene, m_pOwner, 0, false));
  ASSERT_TRUE(mesh->IsValid());
  // Five vertices, the fifth a copy of vertex 2.
  const std::vector<uint32_t> remap = {0, 1, 2, 3, 2};
  mesh->GetTangentRemap() = remap;
  std::vector<float> mender;
  mesh->FillMenderVertices(false, mender);
  ASSERT_EQ(mender.size(), 5u * 15u);
  // Vertex 4 of the mender data repeats vertex 2 of Quad(-1,-1,1,1): position (1,1,0), normal
  // (0,0,-1) and texture set (1,0).
  EXPECT_EQ(std::vector<float>(&mender[4 * 15], &mender[4 * 15 + 8]),
            (std::vector<float>{1, 1, 0, 0, 0, -1, 1, 0}));
  // Floats 8–14 get v × 100 + f, so each value shows which vertex and field it came from.
  for (size_t v = 0; v < 5; ++v)
    for (int f = 8; f < 15; ++f) mender[v * 15 + f] = static_cast<float>(v * 100 + f);

  // The buffer is rebuilt through the remap: 5 × 32 bytes, with vertex 4 a copy of vertex 2.
  mesh->RebuildVertexBuffer(mender, false, remap);
  mesh->RebuildIndexBuffer({0, 1, 4, 0, 4, 3});
  ASSERT_EQ(mesh->GetManagedVertexBuffer()->GetSize(), 5u * 32u);
  const uint8_t *vertices = static_cast<const uint8_t *>(mesh->GetManagedVertexBuffer()->Lock(false));
  EXPECT_EQ(std::memcmp(vertices + 4 * 32, mesh->GetVertexData().data() + 2 * 32, 32), 0);
  const uint16_t *indices = static_cast<const uint16_t *>(mesh->GetManagedIndexBuffer()->Lock(false));
  EXPECT_EQ(std::vector<uint16_t>(indices, indices + 6), (std::vector<uint16_t>{0, 1, 4, 0, 4, 3}));

  Mesh::TVertexBytes bytes = mesh->GetVertexData();
  // RemapVertices on the CPU bytes gives the same bytes as the rebuilt buffer.
  mesh->RemapVertices(bytes, remap);
  EXPECT_EQ(std::memcmp(bytes.data(), vertices, bytes.size()), 0);

  // Tangent frames are made for frame 0 only; frame 1 has none.
  mesh->CreateTangentBuffer(0, mender);
  ASSERT_TRUE(mesh->GetTangentFrames(0));
  EXPECT_FALSE(mesh->GetTangentFrames(1));
  // Four vertices were there when it was made: the builder sets the count later.
  ASSERT_EQ(mesh->GetTangentFrames(0)->GetSize(), 4u * 32u);
  const float *frames = static_cast<const float *>(mesh->GetTangentFrames(0)->Lock(false));
  // Vertex 1's frame holds mender floats 8–10 (108, 109, 110), a w of 1, then floats 11–14
  // (111–114): 8 floats, 32 bytes.
  EXPECT_EQ(std::vector<float>(frames + 8, frames + 16),
            (std::vector<float>{108, 109, 110, 1, 111, 112, 113, 114}));

  // A pass that reads tangents gets them on stream 1.
  Material *material = mesh->GetMaterial();
  material->UpdateEffect();
  Technique *technique = material->GetTechnique();
  ASSERT_NE(technique, nullptr);
  ASSERT_GT(technique->GetPassCount(), 0);
  // No pass asks for tangents yet, so stream 1 stays empty.
  Render(mesh.m);
  IDirect3DVertexBuffer9 *bound = nullptr;
  UINT offset = 0, stride = 0;
  m_device->GetStreamSource(1, &bound, &offset, &stride);
  EXPECT_EQ(bound, nullptr);
  for (int pass = 0; pass < technique->GetPassCount(); ++pass)
    technique->GetPass(pass).SetStreamSemantics({"Tangent"});
  Render(mesh.m);
  m_device->GetStreamSource(1, &bound, &offset, &stride);
  EXPECT_EQ(bound, mesh->GetTangentFrames(0)->GetBuffer());
  EXPECT_EQ(offset, mesh->GetTangentFrames(0)->GetOffset());
  EXPECT_EQ(stride, 32u);
  // Releases the reference GetStreamSource added.
  if (bound) bound->Release();
  // Drawn with another effect's passes, the mesh still feeds the tangents its
  // material's technique asks for.
  mesh->SetApplyMaterial(false);
  Render(mesh.m);
  bound = nullptr;
  m_device->GetStreamSource(1, &bound, &offset, &stride);
  EXPECT_EQ(bound, mesh->GetTangentFrames(0)->GetBuffer());
  EXPECT_EQ(stride, 32u);
  if (bound) bound->Release();
}

TEST_F(MeshDrawTest, VerticesAndIndicesCopyIntoDeviceBuffers) {
  ScenePack::Mesh message = Quad(-1, -1, 1, 1);
  MeshRef mesh(new Mesh(message, m_pScene, m_pOwner, 0, false));
  IDirect3DVertexBuffer9 *vertices = nullptr;
  const DWORD format = D3DFVF_XYZ | D3DFVF_TEX1;
  // A 20-byte format (position and one texture set) with room for four vertices.
  ASSERT_EQ(m_device->CreateVertexBuffer(4 * 20, 0, format, D3DPOOL_SYSTEMMEM, &vertices, nullptr), D3D_OK);
  EXPECT_EQ(mesh->CopyVerticesToBuffer(vertices), D3D_OK);
  float *data = nullptr;
  ASSERT_EQ(vertices->Lock(0, 0, reinterpret_cast<void **>(&data), 0), D3D_OK);
  // Vertex 2 is floats 10–14: position (1,1,0) and texture set (1,0).
  EXPECT_EQ(std::vector<float>(data + 10, data + 15), (std::vector<float>{1, 1, 0, 1, 0}));
  vertices->Unlock();
  vertices->Release();

  IDirect3DIndexBuffer9 *indices = nullptr;
  // 8 bytes hold four of the six 16-bit indices.
  ASSERT_EQ(m_device->CreateIndexBuffer(8, 0, D3DFMT_INDEX16, D3DPOOL_SYSTEMMEM, &indices, nullptr), D3D_OK);
  EXPECT_EQ(mesh->CopyIndicesToBuffer(indices), D3D_OK);  // only what fits
  uint16_t *index = nullptr;
  ASSERT_EQ(indices->Lock(0, 0, reinterpret_cast<void **>(&index), 0), D3D_OK);
  EXPECT_EQ(std::vector<uint16_t>(index, index + 4), (std::vector<uint16_t>{0, 1, 2, 0}));
  indices->Unlock();
  indices->Release();
}

TEST_F(MeshDrawTest, DumpedPassesWriteTheirInformation) {
  ScenePack::Mesh message = Quad(-1, -1, 1, 1);
  MeshRef mesh(new Mesh(message, m_pScene, m_pOwner, 0));
  const std::filesystem::path before = std::filesystem::current_path();
  // Works in the state directory, since the dump folder is made relative to the working directory.
  std::filesystem::current_path(PlatformGetUserDir(PlatformDir::State));
  mesh->SetDumpPasses(true);
  LogMark mark;
  Render(mesh.m);
  const int passes = mesh->GetMaterial()->GetPassCount();
  // One log line per pass.
  EXPECT_EQ(mark.Count("Out render information 0 mesh of Quad01 object\n"), passes);
  std::ifstream file("Quad01_Mesh00_Pass00/MeshInfo.txt", std::ios::binary);
  std::string line;
  std::getline(file, line);
  // Restores the directory before the check, so a failure leaves it as it was.
  std::filesystem::current_path(before);
  EXPECT_EQ(line.rfind("Effect: ", 0), 0u) << line;
}

}  // namespace
