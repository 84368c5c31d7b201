// Rays against triangles, meshes and objects (every triangle, or through
// the triangle tree), the screen rectangle and the depth sort.
#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "CullingTestSupport.h"
#include "Engine/Scene/Culling.h"
#include "Engine/Scene/Mesh.h"

using CullingTest::SceneFixture;

namespace {

// Combines the gtest fixture with the scene fixture, which supplies the scene, the camera, AddQuad
// and Look.
class RayTest : public ::testing::Test, public SceneFixture {
 protected:
  // An object of one mesh with the given corner positions, three per
  // triangle, under matrix.
  GeomObject *AddTriangles(const std::string &name, const std::vector<D3DXVECTOR3> &corners,
                           const D3DXMATRIX *matrix = nullptr) {
    // A one-mesh object message is built and its first mesh's vertex and index data are replaced.
    ScenePack::GeomObject message = SceneTest::MakeGeom(name, 0, 0, 0, 1, "Unknown 01");
    ScenePack::Mesh *mesh = message.mutable_meshframe(0)->mutable_mesh(0);
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    for (size_t i = 0; i < corners.size(); ++i) {
      // Each vertex is 8 floats: position, a normal of (0, 0, 1) and two texture coordinates, 32
      // bytes in all.
      const float v[8] = {corners[i].x, corners[i].y, corners[i].z, 0, 0, 1, 0, 0};
      vertices.insert(vertices.end(), v, v + 8);
      // Indices count up from 0, so each three corners in a row form one triangle; 16-bit indices
      // limit a mesh to 65536 corners.
      indices.push_back(static_cast<uint16_t>(i));
    }
    mesh->set_numvertices(static_cast<int>(corners.size()));
    // Byte sizes are element counts times 4 for floats and times 2 for indices.
    mesh->set_vertices(std::string(reinterpret_cast<const char *>(vertices.data()), vertices.size() * 4));
    mesh->set_numindices(static_cast<int>(indices.size()));
    mesh->set_indices(std::string(reinterpret_cast<const char *>(indices.data()), indices.size() * 2));
    GeomObject *object = new GeomObject(message, m_pScene.get());
    object->GetMesh(0)->SetMaterial(nullptr);
    m_pScene->AddObject(object);
    // The matrix is applied after the object joins the scene, and the root's transforms are then
    // updated, so world matrices and bounds reflect it before any ray is cast.
    if (matrix) object->SetMatrix(*matrix);
    m_pScene->GetRoot()->UpdateTransforms();
    return object;
  }
};

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

}  // namespace

// The ray is treated as a full line: a hit behind the origin comes back with a negative t, a
// direction parallel to the plane misses, and a ray through a corner counts as a hit.
TEST(IntersectRayTriangle, Cases) {
  const D3DXVECTOR3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
  struct TCase {
    const char *what;
    D3DXVECTOR3 origin, direction;
    bool hits;
    float t;
  } cases[] = {
      {"straight down onto the inside", {0.25f, 0.25f, 5}, {0, 0, -1}, true, 5},
      {"behind the origin still counts", {0.25f, 0.25f, -5}, {0, 0, -1}, true, -5},
      {"past the long edge", {0.75f, 0.75f, 5}, {0, 0, -1}, false, 0},
      {"left of the triangle", {-0.1f, 0.5f, 5}, {0, 0, -1}, false, 0},
      {"parallel to the plane", {0.25f, 0.25f, 1}, {1, 0, 0}, false, 0},
      {"through a corner", {0, 0, 3}, {0, 0, -1}, true, 3},
  };
  for (const TCase &test : cases) {
    SCOPED_TRACE(test.what);
    // The hit point starts at 9s, so the z check shows the call wrote it.
    D3DXVECTOR3 hit(9, 9, 9);
    float t = 0.0f;
    EXPECT_EQ(IntersectRayTriangle(hit, a, b, c, test.origin, test.direction, &t), test.hits);
    if (!test.hits) continue;
    EXPECT_NEAR(t, test.t, 1e-5f);
    EXPECT_NEAR(hit.z, 0.0f, 1e-5f);
  }
}

// Two stacked triangles, index 0 at z = 0 and index 1 at z = 2; from z = 10 looking down the
// nearer one is 1, and from z = -10 looking up it is 0.
TEST_F(RayTest, MeshReturnsTheNearerOfTwoHitsAndItsTriangle) {
  GeomObject *object =
      AddTriangles("Stack", {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}, {-1, -1, 2}, {1, -1, 2}, {0, 1, 2}});
  const Mesh *mesh = object->GetMesh(0);
  D3DXVECTOR3 hit;
  unsigned int triangle = 99;
  ASSERT_TRUE(mesh->IntersectRay(hit, triangle, D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, -1), Identity()));
  EXPECT_EQ(triangle, 1u);
  EXPECT_NEAR(hit.z, 2.0f, 1e-5f);
  ASSERT_TRUE(mesh->IntersectRay(hit, triangle, D3DXVECTOR3(0, 0, -10), D3DXVECTOR3(0, 0, 1), Identity()));
  EXPECT_EQ(triangle, 0u);

  // A line beyond the mesh pointing away still meets it behind its origin;
  // the object's ray (gameplay) does not.
  ASSERT_TRUE(mesh->IntersectRay(hit, triangle, D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, 1), Identity()));
  EXPECT_NEAR(hit.z, 2.0f, 1e-5f);
  D3DXVECTOR3 untouched(7, 7, 7);
  EXPECT_FALSE(object->IntersectRay(untouched, D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, 1)));
  EXPECT_EQ(untouched, D3DXVECTOR3(7, 7, 7));
  // From z = 1 pointing up, z = 0 lies behind and z = 2 lies ahead at t = 1, so the hit is at z =
  // 2.
  ASSERT_TRUE(object->IntersectRay(untouched, D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(0, 0, 1)));
  EXPECT_NEAR(untouched.z, 2.0f, 1e-5f);
}

TEST_F(RayTest, TriangleTreeAgreesWithEveryTriangleUnderNonUniformScale) {
  // A tilted, stretched grid of triangles.
  std::vector<D3DXVECTOR3> corners;
  // 8 by 8 cells, each giving one triangle, for 64 triangles; z = 0.1x tilts the plane.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      const float x = -4.0f + i, y = -4.0f + j;
      corners.insert(corners.end(), {{x, y, 0.1f * x}, {x + 1, y, 0.1f * (x + 1)}, {x, y + 1, 0.1f * x}});
    }
  D3DXMATRIX scale, rotation, translation;
  D3DXMatrixScaling(&scale, 3.0f, 0.5f, 2.0f);
  D3DXMatrixRotationYawPitchRoll(&rotation, 0.4f, 0.3f, 0.2f);
  D3DXMatrixTranslation(&translation, 5, -2, 1);
  // D3DX uses row vectors, so scaling applies first, then rotation, then translation.
  const D3DXMATRIX world = scale * rotation * translation;
  GeomObject *plain = AddTriangles("Plain", corners, &world);
  GeomObject *treed = AddTriangles("Treed", corners, &world);
  // Only the second object gets trees, so the first is tested triangle by triangle and the two
  // results can be compared.
  treed->BuildTriangleTrees();
  ASSERT_NE(treed->GetMesh(0)->GetTriangleTree(), nullptr);

  int hits = 0;
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) {
      // Aim at the centre of a triangle of the grid, from a slant.
      const D3DXVECTOR3 local(-3.7f + i, -3.7f + j, 0.1f * (-3.7f + i));
      D3DXVECTOR3 target;
      D3DXVec3TransformCoord(&target, &local, &world);
      const D3DXVECTOR3 origin = target + D3DXVECTOR3(2, 3, 20);
      // The direction is left unnormalised and points from the slanted origin straight at the
      // target.
      const D3DXVECTOR3 direction = target - origin;
      D3DXVECTOR3 brute, fast;
      ASSERT_TRUE(plain->IntersectRay(brute, origin, direction)) << i << "," << j;
      ASSERT_TRUE(treed->IntersectRay(fast, origin, direction)) << i << "," << j;
      EXPECT_NEAR(brute.x, fast.x, 1e-3f);
      EXPECT_NEAR(brute.y, fast.y, 1e-3f);
      EXPECT_NEAR(brute.z, fast.z, 1e-3f);
      EXPECT_NEAR(fast.x, target.x, 1e-3f);
      ++hits;
    }
  EXPECT_EQ(hits, 49);
}

TEST_F(RayTest, OneTriangleTreeIsASingleLeaf) {
  GeomObject *object = AddTriangles("One", {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}});
  object->BuildTriangleTrees();
  const TriangleTree *tree = object->GetMesh(0)->GetTriangleTree();
  ASSERT_NE(tree, nullptr);
  // With one triangle, no split happens, and the root is a leaf holding it.
  EXPECT_TRUE(tree->root.children.empty());
  EXPECT_EQ(tree->root.triangles.size(), 1u);
}

TEST_F(RayTest, DepthSortOrdersTrianglesByMeanDistance) {
  // Three vertices per triangle at distances 1, 3 and 2 from the origin.
  std::vector<float> vertices;
  const float zs[3] = {1, 3, 2};
  for (float z : zs)
    for (int k = 0; k < 3; ++k) {
      const float v[3] = {0, 0, z};
      vertices.insert(vertices.end(), v, v + 3);
    }
  std::vector<uint16_t> indices = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  // Mean distances are 1, 3 and 2. With true, the order is farthest first: triangle 1, then 2,
  // then 0. With false, it is nearest first: 0, 2, 1. The second call starts from the first call's
  // order, so the result depends only on the distances.
  SortTriangleListByDepth(D3DXVECTOR3(0, 0, 0), Identity(), true, vertices.data(), 9, 12, indices.data(), 3);
  EXPECT_EQ(indices, (std::vector<uint16_t>{3, 4, 5, 6, 7, 8, 0, 1, 2}));
  SortTriangleListByDepth(D3DXVECTOR3(0, 0, 0), Identity(), false, vertices.data(), 9, 12, indices.data(), 3);
  EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 6, 7, 8, 3, 4, 5}));
}

TEST_F(RayTest, ScreenRectCoversTheBoxOrStaysEmpty) {
  GeomObject *ahead = AddQuad("Ahead", 0, 0, 0, 2.0f);
  GeomObject *behind = AddQuad("Behind", 0, 0, 20);
  GeomObject *straddling = AddQuad("Edge", 0, 0, 0, 40.0f);
  // The camera sits at z = 10 looking at the origin, so the quad at z = 20 is behind it.
  Look(D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, 0));
  m_pScene->UpdateWithoutDraw();
  float x0, y0, x1, y1;
  behind->GetScreenRect(m_pCamera.get(), x0, y0, x1, y1);
  // An object behind the camera keeps the empty rectangle: minimums at FLT_MAX and maximums at
  // FLT_MIN, the smallest positive float, so any min < max check fails.
  EXPECT_EQ(x0, FLT_MAX);
  EXPECT_EQ(y0, FLT_MAX);
  EXPECT_EQ(x1, FLT_MIN);
  EXPECT_EQ(y1, FLT_MIN);

  ahead->GetScreenRect(m_pCamera.get(), x0, y0, x1, y1);
  // The quad in front must cover the screen centre (320, 180) without filling the whole width.
  EXPECT_LT(x0, 320.0f);
  EXPECT_GT(x1, 320.0f);
  EXPECT_LT(y0, 180.0f);
  EXPECT_GT(y1, 180.0f);
  EXPECT_GT(x0, 200.0f);

  // A box larger than the view is clamped to the viewport.
  straddling->GetScreenRect(m_pCamera.get(), x0, y0, x1, y1);
  // A box larger than the view is clamped to the viewport's edges, 0 and 640.
  EXPECT_FLOAT_EQ(x0, 0.0f);
  EXPECT_FLOAT_EQ(x1, 640.0f);
}

TEST_F(RayTest, BoundingBoxesFollowTheWorldMatrixAndChildren) {
  GeomObject *parent = AddQuad("Parent", 10, 0, 0);
  GeomObject *child = AddQuad("Child", 0, 5, 0);
  // The child is moved from the root to the parent, and transforms are updated, so its world
  // position is offset by the parent's.
  m_pScene->GetRoot()->RemoveChild(child);
  parent->AddChild(child);
  m_pScene->GetRoot()->UpdateTransforms();
  // The box without children is just the parent's unit quad around x = 10; with children it
  // reaches the child's top edge at y = 5.5.
  EXPECT_EQ(parent->GetBoundingBoxMin(false), D3DXVECTOR3(9.5f, -0.5f, 0));
  EXPECT_EQ(parent->GetBoundingBoxMax(true), D3DXVECTOR3(10.5f, 5.5f, 0));
  EXPECT_EQ(parent->GetLocalBoundingBoxSize(), D3DXVECTOR3(1, 1, 0));
  GeomObject empty("Empty");
  // An object without geometry keeps its minimum at FLT_MAX.
  EXPECT_EQ(empty.GetBoundingBoxMin(true), D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX));
}
