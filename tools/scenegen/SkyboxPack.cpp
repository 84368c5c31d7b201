// "Skybox2048.sss": the night sky's far backdrop for the space scene, one
// sphere seen from inside round the origin, lit by nothing but its own
// glow: deep blue overhead, a paler band of haze and thin cloud along the
// horizon, dark below it.
#include <cmath>

#include "Pack.h"

namespace scenegen {

namespace {

// u runs once round the horizon, v from the zenith (0) to the nadir (1).
uint32_t NightSkyPixel(int x, int y, int size) {
  const float u = static_cast<float>(x) / size, v = static_cast<float>(y) / (size - 1);
  const float elevation = (0.5f - v) * kPi;  // radians above the horizon
  const float height = std::sin(elevation);
  const float haze = std::exp(-std::fabs(height) * 9.0f);
  float r = 0.015f + 0.07f * haze, g = 0.02f + 0.09f * haze, b = 0.07f + 0.15f * haze;
  if (height < 0) {
    // Below the horizon the far land is darker than the sky above it.
    const float fade = std::fmin(1.0f, -height * 6.0f);
    r *= 1 - 0.5f * fade, g *= 1 - 0.5f * fade, b *= 1 - 0.5f * fade;
  } else {
    // Thin cloud a little above the horizon, the same all the way round.
    const float band = std::exp(-std::pow((height - 0.12f) / 0.07f, 2.0f));
    const float cloud = std::fmax(0.0f, TileFbm(u * 16, v * 8, 16, 4, 77) + 0.1f) * band;
    r += 0.05f * cloud, g += 0.055f * cloud, b += 0.07f * cloud;
  }
  return Argb(r, g, b, 1);
}

}  // namespace

namespace {

const int kSkyboxTextureSize = 512;

PackEntry SkyboxPack() {
  PackEntry skybox;
  skybox.file = "Skybox2048.sss";
  skybox.images = {{"Skybox01.tga", NightSkyPixel, kSkyboxTextureSize}};
  skybox.materials = {{"Skybox 01", 1, 1, 1, true, 0, {{"Diffuse", 0, "Skybox01.tga"}}}};
  skybox.built["Skybox01"] = Sphere(5000, 24, 48, false, 0xffffffff, 0xffffffff, true);
  skybox.objects = {
      {"Skybox01", "", Shape::Built, 0, kFvfPosNormalTex1, "Skybox 01", {0, 0, 0}, 0, 0, {}},
  };
  skybox.emissive = {{"Skybox 01", 1, 1, 1}};
  skybox.hasEnvironment = false;
  return skybox;
}

}  // namespace

ScenePack::Scene BuildSkyboxPack() {
  ScenePack::Scene pack = BuildPack(SkyboxPack());
  // The maps say the size they are meant to load at, as a texture-size
  // setting would change it.
  for (ScenePack::Material &material : *pack.mutable_material())
    for (ScenePack::TextureMap &map : *material.mutable_texturemap()) {
      map.set_width(kSkyboxTextureSize);
      map.set_height(kSkyboxTextureSize);
    }
  return pack;
}

}  // namespace scenegen
