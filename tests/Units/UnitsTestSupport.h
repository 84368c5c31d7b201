#pragma once
// Grids and scene objects for the navigation and unit tests.
#include <d3dx9math.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Engine/Units/Surface.h"

class GeomObject;
class Scene;

namespace UnitsTest {

// A grid of rows x columns nodes, one unit apart from (0, 0), height 0 or
// height(row, column); the cells listed as holes (row, column) are left
// empty. Loaded into the surface through a cache file, so the surface is
// initialised as in the program.
void MakeGrid(Surface &surface, int rows, int columns, const std::vector<std::pair<int, int>> &holes = {},
              const std::function<float(int, int)> &height = nullptr);

// A flat square of the given size at height z, its corner at the origin, as a
// geometry object with one mesh (added to the scene).
GeomObject *AddGround(Scene &scene, const std::string &name, float size, float z);

// A dummy (geometry without meshes) at position, with a child mesh object
// whose box is a square of side 2 * radius around the dummy.
void AddUnitObjects(Scene &scene, const std::string &dummy, const std::string &mesh, const D3DXVECTOR3 &position,
                    float radius);

// A fresh file name in the test's temporary directory.
std::string TempFile(const std::string &name);

}  // namespace UnitsTest
