// The pack textures: one pixel function per image, written as TGA.
#pragma once

#include <cstdint>
#include <string>

namespace scenegen {

// Tga and Png call a pixel function with a pixel's x and y and the image's size, and take its
// 32-bit result as that pixel's colour; BuildPack passes each ImageEntry's function and size to
// Tga.
typedef uint32_t (*PixelFn)(int x, int y, int size);

// Argb turns four float channels into the uint32_t colour that the pixel functions return.
uint32_t Argb(float r, float g, float b, float a);
// SnowPixel and the other functions whose third parameter is unnamed cannot read the size, so
// their pattern depends only on x and y.
uint32_t SnowPixel(int x, int y, int);
uint32_t WallPixel(int x, int y, int size);
uint32_t RoofPixel(int x, int y, int size);
uint32_t FirPixel(int x, int y, int size);
uint32_t WaterPixel(int x, int y, int);
uint32_t IcePixel(int x, int y, int);
uint32_t IceAlphaPixel(int x, int y, int size);
uint32_t BumpPixel(int x, int y, int);
uint32_t LightPixel(int x, int y, int size);
uint32_t MoonPixel(int x, int y, int size);
uint32_t SpacePixel(int x, int y, int size);
uint32_t SkyGradientPixel(int x, int y, int size);
uint32_t StarPixel(int x, int y, int size);
uint32_t IciclesPixel(int x, int y, int);
uint32_t TinPixel(int x, int y, int);
uint32_t EnvironmentPixel(int x, int y, int size);
uint32_t SmokePixel(int x, int y, int size);
uint32_t SmokeMaskPixel(int x, int y, int size);
// Tga returns the whole encoded image as a byte string; BuildPack stores that string as a texture
// image's data, and BuildSynthetic encodes one 512-pixel SnowPixel image once and stores a copy
// for every texture it adds.
std::string Tga(PixelFn pixel, int size);
// An RGBA PNG whose image data is stored without compression.
std::string Png(PixelFn pixel, int size);
// Light-particle sprites and the 2 x 2 snow-flake atlas (shape in the alpha).
uint32_t LedPixel(int x, int y, int size);
uint32_t LampPixel(int x, int y, int size);
uint32_t FlakePixel(int x, int y, int size);

// Noise that tiles with the given period (in lattice cells), -1..1.
float TileNoise(float x, float y, int period, int seed);
// TileFbm takes the same point, period and seed as TileNoise, plus an octave count.
float TileFbm(float x, float y, int period, int octaves, int seed);

// Each of these has the pixel-function signature, so any of them can stand as an ImageEntry's
// pixel.
uint32_t SnowGrainPixel(int x, int y, int size);
uint32_t SnowBumpPixel(int x, int y, int size);
uint32_t BirchBarkPixel(int x, int y, int size);
uint32_t BarkPixel(int x, int y, int size);
uint32_t PlankPixel(int x, int y, int size);
uint32_t LogWallPixel(int x, int y, int size);
uint32_t SnowRoofPixel(int x, int y, int size);
uint32_t StonePixel(int x, int y, int size);
uint32_t StoneBumpPixel(int x, int y, int size);
uint32_t FrozenIcePixel(int x, int y, int size);
uint32_t IceNormalPixel(int x, int y, int size);
uint32_t WindowGlowPixel(int x, int y, int size);
uint32_t DoorPaintPixel(int x, int y, int size);
uint32_t SnowyNeedlePixel(int x, int y, int size);
uint32_t TwigPixel(int x, int y, int size);
uint32_t LampGlassPixel(int x, int y, int size);
uint32_t AmberGlassPixel(int x, int y, int size);
uint32_t FarHillsPixel(int x, int y, int size);
uint32_t PondBedPixel(int x, int y, int size);
uint32_t CoatPixel(int x, int y, int size);
uint32_t IceLightPixel(int x, int y, int size);
uint32_t LogEndPixel(int x, int y, int size);
uint32_t KnitPixel(int x, int y, int size);
uint32_t PlainPixel(int x, int y, int size);
uint32_t RedPlasticPixel(int x, int y, int size);
uint32_t ToyPixel(int x, int y, int size);
uint32_t ShootingStarPixel(int x, int y, int size);

}  // namespace scenegen
