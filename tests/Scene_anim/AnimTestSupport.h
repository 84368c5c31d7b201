#pragma once
// Pack records and the clock for the animation tests: every animation clock
// follows the fixed-step debug clock, which the tests set directly.
#include <d3dx9math.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/Scene/ScenePack.h"
#include "Engine/Utils/Timer.h"

namespace AnimTest {

// Switches the global clock to the debug clock (before any animation clock
// is made) and sets it to seconds.
void SetClock(double seconds);

D3DXMATRIX Translation(float x, float y, float z);
D3DXMATRIX RotationZ(float angle);

// Object properties with one key frame per (time in ms, matrix) and the range.
ScenePack::ObjectProperties KeyFramedObject(const std::string &name, const std::vector<int> &times,
                                            const std::vector<D3DXMATRIX> &frames, int rangeStart,
                                            int rangeEnd);

// A quad in format 0x112 with the given positions and normals; texture
// coordinates (0,0) (1,0) (1,1) (0,1).
ScenePack::Mesh Quad(const std::vector<D3DXVECTOR3> &positions, const D3DXVECTOR3 &normal,
                     const std::string &material = "");

::testing::AssertionResult MatrixNear(const D3DXMATRIX &actual, const D3DXMATRIX &expected, float tolerance);

// First three floats of vertex i of a mesh vertex buffer's processor copy,
// at byte offset within the vertex.
D3DXVECTOR3 BufferVector(const void *bytes, unsigned int stride, unsigned int i, unsigned int offset);

}  // namespace AnimTest
