// Billboards turn to the current camera each update; a camera that gives no
// direction (on the billboard, straight above a Z-turning one, at the origin
// for a camera-up one) leaves the last matrix in place.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/ScenePack.h"
#include "PackBuilder.h"

namespace {

D3DXMATRIX Translation(const D3DXVECTOR3 &at) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, at.x, at.y, at.z);
  return m;
}

bool IsFinite(const D3DXMATRIX &m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(m.m[r][c])) return false;
  return true;
}

}  // namespace

TEST(Billboard, CameraWithoutDirectionKeepsTheLastMatrix) {
  struct Case {
    const char *name;  // "bb3" names turn with the camera's up vector
    bool turnAboutZ;
    D3DXVECTOR3 board, seen, degenerate;
  };
  const Case cases[] = {
      {"bb_Full", false, {5, 5, 5}, {5, -20, 5}, {5, 5, 5}},
      {"bb_AboutZ", true, {5, 5, 5}, {30, 5, 5}, {5, 5, 40}},
      {"bb3_CameraUp", false, {5, 5, 5}, {20, -20, 10}, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Object root("Root");
    Camera *camera = new Camera("Eye");
    root.AddChild(camera);
    ScenePack::ObjectProperties properties;
    properties.set_name(c.name);
    PackBuilder::SetTranslation(&properties, c.board.x, c.board.y, c.board.z);
    Object *board = new Object(properties);
    board->SetBillboard(true);
    board->SetBillboardTurnAboutZ(c.turnAboutZ);
    root.AddChild(board);
    camera->SetTargetPoint(c.board);
    Object::s_pCurrentCamera = camera;

    camera->SetMatrix(Translation(c.seen));
    root.UpdateTransforms();
    camera->UpdateViewMatrix();
    root.UpdateTransforms();
    const D3DXMATRIX turned = board->GetWorldMatrix();
    ASSERT_TRUE(IsFinite(turned));
    EXPECT_FLOAT_EQ(turned._41, c.board.x);
    EXPECT_NE(turned, Translation(c.board)) << "the billboard did not turn";

    camera->SetMatrix(Translation(c.degenerate));
    root.UpdateTransforms();
    EXPECT_TRUE(IsFinite(board->GetWorldMatrix()));
    EXPECT_EQ(board->GetWorldMatrix(), turned);

    Object::s_pCurrentCamera = nullptr;
    delete board;
    delete camera;
  }
}
