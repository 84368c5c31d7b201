// The pack textures: one pixel function per image, written as TGA.
#pragma once

#include <cstdint>
#include <string>

namespace scenegen {

typedef uint32_t (*PixelFn)(int x, int y, int size);

uint32_t Argb(float r, float g, float b, float a);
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
uint32_t SpacePixel(int x, int y, int);
uint32_t StarPixel(int x, int y, int size);
uint32_t IciclesPixel(int x, int y, int);
uint32_t IciclesAlphaPixel(int x, int y, int size);
uint32_t TinPixel(int x, int y, int);
uint32_t EnvironmentPixel(int x, int y, int size);
uint32_t SmokePixel(int x, int y, int size);
std::string Tga(PixelFn pixel, int size);

}  // namespace scenegen
