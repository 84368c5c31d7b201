// Face orders made on worker threads before a pack's meshes are built: which
// records are queued, that each order is the one the mesh would make itself,
// and that a load through them keeps the meshes as a plain build makes them.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/MeshFaceOrders.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "MemoryStorage.h"
#include "PackBuilder.h"

using namespace PackBuilder;

namespace {

std::vector<DWORD> OwnOrder(const ScenePack::Mesh &mesh) {
  const std::string &bytes = mesh.indices();
  std::vector<uint16_t> indices(bytes.size() / 2);
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char *>(indices.data()));
  std::vector<DWORD> order(indices.size() / 3);
  EXPECT_EQ(D3DXOptimizeFaces(indices.data(), static_cast<UINT>(order.size()),
                              static_cast<UINT>(mesh.numvertices()), FALSE, order.data()),
            D3D_OK);
  return order;
}

// A pack with records of every kind the orders take or leave.
struct MixedPack {
  ScenePack::Scene pack;
  std::vector<const ScenePack::Mesh *> ordered, left;
  const ScenePack::Mesh *badIndex = nullptr;

  MixedPack() {
    AddMaterial(pack, "Paint 01");
    ScenePack::GeomObject *grids = AddGeom(pack, "Grids", "");
    for (unsigned int i = 0; i < 6; ++i) ordered.push_back(AddShuffledGrid(grids, 12 + i, i));

    ScenePack::GeomObject *animated = AddGeom(pack, "Animated", "");
    left.push_back(AddShuffledGrid(animated, 4, 1));
    animated->add_meshframe()->set_time(100);
    *animated->mutable_meshframe(1)->add_mesh() = animated->meshframe(0).mesh(0);

    ScenePack::GeomObject *blended = AddGeom(pack, "Blended", "", "Paint 01");
    blended->mutable_meshframe(0)->mutable_mesh(0)->set_vertexformat(0x111C);
    left.push_back(&blended->meshframe(0).mesh(0));

    ScenePack::GeomObject *odd = AddGeom(pack, "OddIndices", "", "Paint 01");
    odd->mutable_meshframe(0)->mutable_mesh(0)->mutable_indices()->push_back('\0');
    left.push_back(&odd->meshframe(0).mesh(0));

    ScenePack::GeomObject *beyond = AddGeom(pack, "IndexBeyond", "", "Paint 01");
    (*beyond->mutable_meshframe(0)->mutable_mesh(0)->mutable_indices())[4] = 9;
    badIndex = &beyond->meshframe(0).mesh(0);
  }
};

}  // namespace

TEST(MeshFaceOrders, EachQueuedRecordGetsTheOrderItsMeshWouldMake) {
  MixedPack mixed;
  MeshFaceOrders orders;
  orders.Start(mixed.pack, 3);
  // The grids and the record with a bad index (refused later by its mesh).
  EXPECT_EQ(orders.GetQueuedCount(), mixed.ordered.size() + 1);
  for (const ScenePack::Mesh *mesh : mixed.ordered) {
    const std::vector<DWORD> *order = orders.Find(*mesh);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(*order, OwnOrder(*mesh));
  }
  EXPECT_EQ(orders.Find(*mixed.badIndex), nullptr);
  for (const ScenePack::Mesh *mesh : mixed.left) EXPECT_EQ(orders.Find(*mesh), nullptr);
  ScenePack::Mesh stranger = *mixed.ordered[0];
  EXPECT_EQ(orders.Find(stranger), nullptr);
}

TEST(MeshFaceOrders, NothingQueuedWithoutWorkersOrWithOrderingOff) {
  MixedPack mixed;
  {
    MeshFaceOrders orders;
    orders.Start(mixed.pack, 0);
    EXPECT_EQ(orders.GetQueuedCount(), 0u);
    EXPECT_EQ(orders.Find(*mixed.ordered[0]), nullptr);
  }
  Mesh::SetOptimizeMeshes(false);
  {
    MeshFaceOrders orders;
    orders.Start(mixed.pack, 2);
    EXPECT_EQ(orders.GetQueuedCount(), 0u);
  }
  Mesh::SetOptimizeMeshes(true);
  // Left before any record is asked for: the workers stop and are joined.
  for (int i = 0; i < 20; ++i) {
    MeshFaceOrders orders;
    orders.Start(mixed.pack, 4);
  }
}

TEST(MeshFaceOrders, LoadedMeshesMatchMeshesBuiltOneByOne) {
  MixedPack mixed;
  // The same records built without a scene: each mesh orders itself.
  std::vector<std::vector<uint16_t>> expected;
  std::vector<std::string> expectedVertices;
  for (const ScenePack::Mesh *record : mixed.ordered) {
    ScenePack::Mesh copy = *record;
    Mesh *mesh = new Mesh(copy, nullptr, nullptr, 0, true);
    mesh->AddRef();
    ASSERT_TRUE(mesh->IsValid());
    expected.push_back(mesh->GetIndexData());
    expectedVertices.emplace_back(mesh->GetVertexData().begin(), mesh->GetVertexData().end());
    mesh->Release();
  }
  MemoryStorage storage;
  storage.Set("Mixed.SSS", Bytes(mixed.pack));
  Scene scene;
  ASSERT_TRUE(scene.Load("Mixed.SSS"));
  GeomObject *grids = scene.GetGeomObject("Grids");
  ASSERT_NE(grids, nullptr);
  ASSERT_EQ(grids->GetNumMeshes(), expected.size());
  for (unsigned int i = 0; i < grids->GetNumMeshes(); ++i) {
    EXPECT_EQ(grids->GetMesh(i)->GetIndexData(), expected[i]) << i;
    const Mesh::TVertexBytes &vertices = grids->GetMesh(i)->GetVertexData();
    EXPECT_EQ(std::string(vertices.begin(), vertices.end()), expectedVertices[i]) << i;
  }
  // The refused record is still refused with its own reason.
  GeomObject *beyond = scene.GetGeomObject("IndexBeyond");
  ASSERT_NE(beyond, nullptr);
  EXPECT_EQ(beyond->GetNumMeshes(), 0u);
}
