// The layout of the stand-in scene: every pack, image, material, object,
// light and camera the program looks up, as tables.
#include "Pack.h"

namespace scenegen {

const Vec3 kPond{40, -30, -0.6f};

std::vector<PackEntry> ScenePacks() {
  std::vector<PackEntry> packs;

  PackEntry main;
  main.file = "Frostmere.SSS";
  main.images = {{"Snow01.tga", SnowPixel, 64},
                 {"Wall01.tga", WallPixel, 64},
                 {"Roof01.tga", RoofPixel, 64},
                 {"Fir01.tga", FirPixel, 64},
                 {"Water01.tga", WaterPixel, 64},
                 {"Ice01.tga", IcePixel, 64},
                 {"Ice01_alpha.tga", IceAlphaPixel, 64},
                 {"Ice01_bump.tga", BumpPixel, 64},
                 {"Lightmap01.tga", LightPixel, 32},
                 {"Smoke01.tga", SmokePixel, 32},
                 {"Halo01.tga", StarPixel, 32},
                 {"Icicles01.tga", IciclesPixel, 32},
                 {"Icicles01_alpha.tga", IciclesAlphaPixel, 64},
                 {"Tin01.tga", TinPixel, 32},
                 {"Environment01.tga", EnvironmentPixel, 64}};
  main.materials = {
      {"Snow 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Snow01.tga"}, {"Light", 1, "Lightmap01.tga"}}},
      {"House 01",
       0.9f,
       0.8f,
       0.7f,
       false,
       0,
       {{"Diffuse", 0, "Wall01.tga"}, {"Light", 1, "Lightmap01.tga"}}},
      {"Roof 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Roof01.tga"}}},
      {"Fir 01", 1, 1, 1, true, 128, {{"DiffuseAlpha", 0, "Fir01.tga"}}},
      {"Water 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Water01.tga"}}},
      {"Ice 01_Ice01",
       1,
       1,
       1,
       false,
       0,
       {{"Diffuse", 0, "Ice01.tga"},
        {"Light", 1, "Lightmap01.tga"},
        {"Alpha", 0, "Ice01_alpha.tga"},
        {"Bump", 0, "Ice01_bump.tga"}}},
      {"Stone 01", 0.5f, 0.5f, 0.55f, false, 0, {}},
      {"Wood 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Wall01.tga"}, {"Light", 1, "Lightmap01.tga"}}},
      {"Rope 01", 0.6f, 0.5f, 0.3f, false, 0, {{"Diffuse", 0, "Wall01.tga"}}},
      {"Smoke 01", 1, 1, 1, true, 0, {{"DiffuseAlpha", 0, "Smoke01.tga"}}},
      {"Halo 01", 1, 1, 1, true, 0, {{"Diffuse", 0, "Halo01.tga"}}},
      {"Icicles 01",
       1,
       1,
       1,
       true,
       0,
       {{"Diffuse", 0, "Icicles01.tga"}, {"Alpha", 0, "Icicles01_alpha.tga"}}},
      {"Tin 01",
       0.8f,
       0.8f,
       0.85f,
       false,
       0,
       {{"Diffuse", 0, "Tin01.tga"}, {"Environment", 0, "Environment01.tga"}}},
  };
  // Listed before the house on purpose: a parent may come later in a pack.
  main.objects = {
      {"bb_Smoke1_1", "House01", Shape::Plane, 3, kFvfPosNormalTex1, "Smoke 01", {3, 2, 9}, 0, 0, {}},
      {"Landscape01", "", Shape::Ground, 400, kFvfPosNormalTex2, "Snow 01", {0, 0, 0}, 0, 0, {}},
      {"Landscape02", "", Shape::Flat, 1600, kFvfPosNormalTex1, "Snow 01", {0, 0, -3}, 0, 0, {}},
      {"Landscape_shadow01", "", Shape::Ground, 400, kFvfPosNormalTex1, "Snow 01", {0, 0, 0.02f}, 0, 0, {}},
      {"House01", "", Shape::House, 10, kFvfPosNormalTex2, "House 01", {-20, 15, 0}, 20, 0, {}},
      {"bb2_Halo01", "House01", Shape::Plane, 1, kFvfPosNormalTex1, "Halo 01", {0, -6, 4}, 0, 0, {}},
      {"Icicles01", "House01", Shape::Band, 10, kFvfPosNormalTex1, "Icicles 01", {0, -4.6f, 4.5f}, 0, 0, {}},
      {"Ball01", "", Shape::Sphere, 0.6f, kFvfPosNormalTex1, "Tin 01", {-27, 6, 0.6f}, 0, 0, {}},
      {"Stair01", "House01", Shape::Box, 2, kFvfPosNormalColorTex2, "Wood 01", {0, -6.5f, 0}, 0, 0, {}},
      {"Fir01", "", Shape::Fir, 4, kFvfPosNormalTex2, "Fir 01", {-45, 30, 0}, 0, 0, {}},
      {"Fir02", "", Shape::Fir, 5, kFvfPosNormalTex2, "Fir 01", {-55, 5, 0}, 40, 0, {}},
      {"Fir03", "", Shape::Fir, 3.5f, kFvfPosNormalTex2, "Fir 01", {5, 45, 0}, 80, 0, {}},
      {"Fir04", "", Shape::Fir, 4.5f, kFvfPosNormalTex2, "Fir 01", {20, 40, 0}, 120, 0, {}},
      {"Fir05", "", Shape::Fir, 3, kFvfPosNormalTex2, "Fir 01", {70, 0, 0}, 160, 0, {}},
      {"Fir06", "", Shape::Fir, 5.5f, kFvfPosNormalTex2, "Fir 01", {75, -60, 0}, 200, 0, {}},
      {"Fir07", "", Shape::Fir, 4, kFvfPosNormalTex2, "Fir 01", {-10, -50, 0}, 240, 0, {}},
      {"Water01", "", Shape::Disc, 26, kFvfPosNormalTex1, "Water 01", kPond, 0, 0, {}},
      {"Ice01", "Water01", Shape::Disc, 24, kFvfPosNormalTex2, "Ice 01_Ice01", {0, 0, 0.05f}, 0, 0, {}},
      {"Stone09", "", Shape::Sphere, 1.5f, kFvfPosNormal, "Stone 01", {28, -12, 0}, 0, 0, {}},
      {"Dummy_Rope", "House01", Shape::None, 0, 0, nullptr, {6, 0, 6}, 0, 0, {}},
      {"Rope01_Bone01", "Dummy_Rope", Shape::None, 0, 0, nullptr, {0, 0, 0}, 0, 0, {}},
      {"Rope01_Bone02", "Rope01_Bone01", Shape::None, 0, 0, nullptr, {0, 0, -5}, 0, 0, {}},
      {"Rope01",
       "Dummy_Rope",
       Shape::Rope,
       5,
       kFvfSkinned,
       "Rope 01",
       {0, 0, 0},
       0,
       0,
       {"Rope01_Bone01", "Rope01_Bone02"}},
      {"Rope02", "Dummy_Rope", Shape::Rope, 5, kFvfPosNormalTex1, "Rope 01", {1, 0, 0}, 0, 31, {}},
      {"Dummy_Snow01", "", Shape::None, 0, 0, nullptr, {0, 0, 120}, 0, 0, {}},
      {"Dummy_NoSnow_Min01", "House01", Shape::None, 0, 0, nullptr, {-5.5f, -5.5f, 0}, 0, 0, {}},
      {"Dummy_NoSnow_Max01", "House01", Shape::None, 0, 0, nullptr, {5.5f, 5.5f, 14}, 0, 0, {}},
      {"Dummy_meter01", "", Shape::None, 0, 0, nullptr, {0, 0, 1}, 0, 0, {}},
      {"Dummy_meter02", "", Shape::None, 0, 0, nullptr, {1, 0, 1}, 0, 0, {}},
      {"Camera_dummy01_01", "", Shape::None, 0, 0, nullptr, {-20, 15, 5}, 0, 0, {}},
      {"Camera_dummy01_02", "", Shape::None, 0, 0, nullptr, {40, -30, 0}, 0, 0, {}},
  };
  main.lights = {
      {"Omni01", ScenePack::Light::POINT, {-14, 8, 6}, 1.0f, 0.85f, 0.6f, 60, {"Landscape02"}},
      {"Direct01", ScenePack::Light::DIRECTIONAL, {100, -100, 150}, 0.45f, 0.5f, 0.65f, 0, {}},
  };
  main.cameras = {
      {"MainCamera01", {-60, -80, 25}, {0, 0, 5}, 0.8f},
      {"Camera_d01_01", {-45, -20, 8}, {-20, 15, 5}, 0.7f},
      {"Camera_d01_02", {10, -70, 12}, {40, -30, 0}, 0.7f},
      {"Camera01", {0, -100, 40}, {0, 0, 0}, 0.8f},
      {"Cam_shadow01", {0, 0, 200}, {0.01f, 0, 0}, 0.22f},
  };
  main.hasEnvironment = true;
  main.ambientExcluded = {"Water01", "Ice01"};
  packs.push_back(main);

  PackEntry space;
  space.file = "Space.SSS";
  space.images = {{"Space01.tga", SpacePixel, 128}, {"FallingStar01.tga", StarPixel, 32}};
  space.materials = {
      {"Sky gradient 01", 1, 1, 1, true, 0, {}},
      {"Space 01", 1, 1, 1, true, 0, {{"Diffuse", 0, "Space01.tga"}}},
      {"Falling star 01", 1, 1, 1, true, 0, {{"DiffuseAlpha", 0, "FallingStar01.tga"}}},
  };
  space.objects = {
      {"Skygradient01",
       "",
       Shape::Dome,
       900,
       kFvfPosNormalColorTex2,
       "Sky gradient 01",
       {0, 0, -50},
       0,
       0,
       {}},
      {"Space01", "", Shape::Sphere, 1, kFvfPosNormalTex1, "Space 01", {0, 0, 0}, 0, 0, {}},
      {"Space02", "", Shape::Sphere, 1, kFvfPosNormalTex1, "Space 01", {0, 0, 0}, 120, 0, {}},
      {"Space03", "", Shape::Sphere, 1, kFvfPosNormalTex1, "Space 01", {0, 0, 0}, 240, 0, {}},
      {"Dummy_FallingStar_center01", "", Shape::None, 0, 0, nullptr, {0, 0, 0}, 0, 0, {}},
      {"Dummy_FallingStar01", "Dummy_FallingStar_center01", Shape::None, 0, 0, nullptr, {0, 0, 0}, 0, 0, {}},
      {"FallingStar01",
       "Dummy_FallingStar01",
       Shape::Plane,
       20,
       kFvfPosNormalTex1,
       "Falling star 01",
       {0, 600, 300},
       0,
       0,
       {}},
  };
  space.hasEnvironment = false;
  packs.push_back(space);

  PackEntry planets;
  planets.file = "Planets.SSS";
  planets.images = {{"Moon01.tga", MoonPixel, 128}};
  planets.materials = {{"Moon 01", 1, 1, 1, false, 0, {{"Diffuse", 0, "Moon01.tga"}}}};
  planets.objects = {
      {"PLANET_Moon", "", Shape::Sphere, 1000, kFvfPosNormalTex1, "Moon 01", {0, 0, 0}, 0, 0, {}},
  };
  planets.hasEnvironment = false;
  packs.push_back(planets);
  return packs;
}

}  // namespace scenegen
