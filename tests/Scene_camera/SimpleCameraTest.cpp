// The simple camera: its eye and view are the ones given, mirrored like any
// camera's when reflection is on, and its copy keeps the source's projection.
#include <gtest/gtest.h>

#include "Engine/Scene/SimpleCamera.h"

TEST(SimpleCamera, UsesTheGivenEyeAndViewAndMirrorsThemForReflections) {
  Camera source("MainCamera01");
  source.SetFov(0.6f);
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 100, 200, 300);
  source.SetWorldMatrix(world);
  CSimpleCamera camera(source, "Environment");
  EXPECT_EQ(camera.GetName(), "Environment");
  EXPECT_EQ(camera.GetFov(), 0.6f);
  EXPECT_TRUE(camera.GetProjectionMatrix() == source.GetProjectionMatrix());

  D3DXMATRIX view;
  const D3DXVECTOR3 eye(1, -10, 2), at(1, 0, 2), up(0, 0, 1);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  camera.SetEye(eye);
  camera.SetStoredView(view);
  camera.UpdateViewMatrix();
  EXPECT_TRUE(camera.GetViewMatrix() == view);
  EXPECT_TRUE(*camera.GetWorldPosition() == eye) << "the eye, not the node's translation";

  // Mirrored about z = 0: a point below the ground is seen where its mirror
  // image above it would be, with the picture flipped upside down.
  camera.SetReflection(true);
  camera.UpdateViewMatrix();
  const D3DXVECTOR3 below(1, 0, -3), above(1, 0, 3);
  D3DXVECTOR3 mirrored, direct;
  D3DXVec3TransformCoord(&mirrored, &below, &camera.GetViewMatrix());
  D3DXVec3TransformCoord(&direct, &above, &view);
  EXPECT_NEAR(mirrored.x, direct.x, 1e-4f);
  EXPECT_NEAR(mirrored.y, -direct.y, 1e-4f);
  EXPECT_NEAR(mirrored.z, direct.z, 1e-4f);
  EXPECT_TRUE(camera.GetStoredView() == view) << "the stored view stays as given";
}
