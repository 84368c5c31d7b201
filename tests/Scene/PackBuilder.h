#pragma once
// Small scene packs built in code for the loader tests.
#include <cstdint>
#include <string>
#include <vector>

#include "Engine/Scene/ScenePack.h"

namespace PackBuilder {

void SetColor(ScenePack::Color *color, float r, float g, float b, float a);
void SetTranslation(ScenePack::ObjectProperties *object, float x, float y, float z);
ScenePack::Material *AddMaterial(ScenePack::Scene &pack, const std::string &name);
// A geometry object with one translation frame, and a triangle mesh when
// material is not null.
ScenePack::GeomObject *AddGeom(ScenePack::Scene &pack, const std::string &name, const std::string &parent,
                               const char *material = nullptr);
// One triangle in format 0x112 (position, normal, one texture set).
ScenePack::Mesh *AddTriangle(ScenePack::GeomObject *object, const std::string &material);
// An n x n grid of quads (format 0x112, material "Paint 01") with its faces
// shuffled, as one more mesh of the object's first frame.
ScenePack::Mesh *AddShuffledGrid(ScenePack::GeomObject *object, unsigned int n, unsigned int seed);
ScenePack::Light *AddLight(ScenePack::Scene &pack, const std::string &name);
ScenePack::Camera *AddCamera(ScenePack::Scene &pack, const std::string &name);
std::string Bytes(const ScenePack::Scene &pack);

}  // namespace PackBuilder
