// The scene as tables, and the code that turns them into pack messages.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Geometry.h"
#include "Images.h"
#include "Scene.pb.h"

namespace scenegen {

struct ImageEntry {
  const char *name;
  PixelFn pixel;
  int size;
};

struct MapEntry {
  const char *type;
  int channel;
  const char *texture;
};

struct MaterialEntry {
  const char *name;
  float r, g, b;
  bool twoSided;
  int alphaRef;
  std::vector<MapEntry> maps;
};

// Built: the geometry is made by the layout and found in PackEntry::built
// under the object's name.
enum class Shape { None, Ground, Flat, House, Box, Fir, Disc, Sphere, SkyThird, Dome, Plane, Band, Rope, Column, Built };

struct ObjectEntry {
  const char *name;
  const char *parent;
  Shape shape;
  float size;
  uint32_t fvf;
  const char *material;
  Vec3 position;
  float turn;       // about Z, degrees
  int swingFrames;  // > 1: a key-framed swing about X at 30 frames a second
  std::vector<const char *> bones;
  int meshFrames = 0;  // > 1: mesh frames 250 ms apart, the shape swelling and shrinking
  int third = 0;       // SkyThird: which third of the sphere's longitudes, 0-2
};

struct LightEntry {
  const char *name;
  ScenePack::Light::Type type;
  Vec3 position;
  float r, g, b;
  float range;
  std::vector<const char *> excluded;
};

struct CameraEntry {
  const char *name;
  Vec3 eye, target;
  float fov;  // vertical, radians
  // frames > 1: key frames at 30 a second, eye and target moving in a
  // straight line to these.
  Vec3 eyeEnd{0, 0, 0}, targetEnd{0, 0, 0};
  int frames = 0;
};

struct EmissiveEntry {
  const char *material;
  float r, g, b;
};

struct PackEntry {
  const char *file;
  std::vector<ImageEntry> images;
  std::vector<MaterialEntry> materials;
  std::vector<ObjectEntry> objects;
  std::vector<LightEntry> lights;
  std::vector<CameraEntry> cameras;
  bool hasEnvironment;
  std::vector<const char *> ambientExcluded;
  // Each material's ambient colour is its diffuse colour times this tint.
  Vec3 ambientTint{1, 1, 1};
  // Materials that glow on their own (lit windows, lamp glass).
  std::vector<EmissiveEntry> emissive;
  // The geometry of Shape::Built objects, by object name.
  std::map<std::string, Geometry> built;
  // Further mesh frames of Shape::Built objects (time in ms, geometry); the
  // built geometry is frame 0.
  std::map<std::string, std::vector<std::pair<int, Geometry>>> builtFrames;
};

// The packs the program embeds, in writing order.
std::vector<PackEntry> ScenePacks();
// "Skybox2048.sss", the far backdrop of the space scene.
ScenePack::Scene BuildSkyboxPack();

ScenePack::Scene BuildPack(const PackEntry &entry);
// Many large meshes and images, up to about the given size.
ScenePack::Scene BuildSynthetic(uint64_t megabytes);
bool WritePack(const ScenePack::Scene &pack, const std::string &path);
bool WriteFile(const std::string &bytes, const std::string &path);

// A geometry-less object turned about Z, then swung about its X axis.
void AddOrientedDummy(ScenePack::Scene &pack, const std::string &name, Vec3 position, float turnDegrees,
                      float swingRadians);
// "Point_lights.sss": one dummy per lamp, named Point_<group>_<texture>_<n>,
// whose local Z axis is the lamp's normal.
ScenePack::Scene BuildPointLightsPack();

}  // namespace scenegen
