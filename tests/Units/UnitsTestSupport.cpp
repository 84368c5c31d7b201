/*
 * Builds fixtures for the unit tests: a temporary path under FROSTMERE_HOME or /tmp, a height grid
 * saved to that path and loaded into a Surface, a flat ground quad, and a unit's objects. A unit's
 * objects are a translated dummy with a square mesh child.
 */
#include "UnitsTestSupport.h"

#include <cstdlib>

#include "AnimTestSupport.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"

namespace UnitsTest {

std::string TempFile(const std::string &name) {
  const char *home = std::getenv("FROSTMERE_HOME");
  return std::string(home ? home : "/tmp") + "/" + name;
}

void MakeGrid(Surface &surface, int rows, int columns, const std::vector<std::pair<int, int>> &holes,
              const std::function<float(int, int)> &height) {
  RegularNet net;
  // Nodes sit one unit apart: 20 columns span x from 0 to 19.
  net.InitGrid(0.0f, 0.0f, static_cast<float>(columns - 1), static_cast<float>(rows - 1), columns, rows);
  // Without a height function the ground is flat at zero.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) net.SetNode(height ? height(r, c) : 0.0f, r, c);
  // Each hole is a (row, column) pair.
  for (const auto &hole : holes) net.RemoveNode(hole.first, hole.second);
  const std::string file = TempFile("grid.bin");
  // On failure the assert returns from MakeGrid, leaving the surface unloaded.
  ASSERT_TRUE(net.SaveFile(file, SurfaceHash()));
  ASSERT_TRUE(surface.Load(file, nullptr, 0, 0));
}

GeomObject *AddGround(Scene &scene, const std::string &name, float size, float z) {
  ScenePack::GeomObject message;
  message.mutable_object()->set_name(name);
  ScenePack::MeshFrame *frame = message.add_meshframe();
  frame->set_time(0);
  *frame->add_mesh() =
      AnimTest::Quad({{0, 0, z}, {size, 0, z}, {size, size, z}, {0, size, z}}, D3DXVECTOR3(0, 0, 1));
  GeomObject *ground = new GeomObject(message, &scene);
  scene.AddObject(ground);
  return ground;
}

void AddUnitObjects(Scene &scene, const std::string &dummy, const std::string &mesh, const D3DXVECTOR3 &position,
                    float radius) {
  GeomObject *root = new GeomObject(dummy);
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, position.x, position.y, position.z);
  root->SetMatrix(m);
  scene.AddObject(root);
  ScenePack::GeomObject message;
  message.mutable_object()->set_name(mesh);
  ScenePack::MeshFrame *frame = message.add_meshframe();
  frame->set_time(0);
  // The square is 2 * radius wide, centred on the dummy.
  const float r = radius;
  *frame->add_mesh() = AnimTest::Quad({{-r, -r, 0}, {r, -r, 0}, {r, r, 0}, {-r, r, 0}}, D3DXVECTOR3(0, 0, 1));
  GeomObject *body = new GeomObject(message, &scene);
  root->AddChild(body);
  scene.AddObject(body);
  root->UpdateTransforms();
  // The world matrices are set before any unit is created, the body's from its parent's.
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  root->UpdateWorldMatrix(identity);
  body->UpdateWorldMatrix(root->GetWorldMatrix());
}

}  // namespace UnitsTest
