#pragma once
// Pack messages for small test scenes: quads, lights and cameras.
#include <string>

#include "Engine/Scene/ScenePack.h"

namespace SceneTest {

// A unit quad in the XY plane, centred on the origin, in format 0x112.
ScenePack::Mesh *AddQuad(ScenePack::GeomObject &object, const std::string &material);
ScenePack::GeomObject MakeGeom(const std::string &name, float x, float y, float z, int meshes,
                               const std::string &material);
ScenePack::Light MakeLight(const std::string &name, ScenePack::Light::Type type, float x, float y, float z,
                           float range);

}  // namespace SceneTest
