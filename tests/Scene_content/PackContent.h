#pragma once
// The generated packs read straight from the build tree: names, kinds and the
// world-space triangles of an object's first mesh.
#include <d3dx9math.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "Engine/Scene/ScenePack.h"

namespace PackContent {

// The pack file of that name written by the generator; false when it cannot
// be read or parsed.
bool ReadPack(const std::string &file, ScenePack::Scene *pack);

// Every geometry object's world matrix (local frame 0 times its parents').
std::map<std::string, D3DXMATRIX> WorldMatrices(const ScenePack::Scene &pack);

// Bytes per vertex of a flexible vertex format as the packs use them.
size_t Stride(uint32_t fvf);

struct Triangle {
  D3DXVECTOR3 p[3];
};
// The first mesh of a geometry object in world space; empty when the object
// or its mesh is missing or unreadable.
std::vector<Triangle> WorldTriangles(const ScenePack::Scene &pack, const std::string &name);

// The height at (x, y) of the first of `triangles` that lies under it, seen
// from above; false when none does.
bool HeightUnder(const std::vector<Triangle> &triangles, float x, float y, float &z);

// A point rounded to a millimetre grid, so that corners of neighbouring
// faces that meet count as one.
std::array<long, 3> PointKey(const D3DXVECTOR3 &p);

}  // namespace PackContent
