#pragma once
// A diagnostic that writes the device state of the moment into a directory
// of text and bitmap files: render states, texture-stage states of the eight
// stages, the transforms, the bound textures, the material and the shaders.
#include <d3d9.h>

#include <string>

// Dumps go under <per-user state directory>/DeviceStateDumps/. Starting a
// session makes a new numbered directory there ("Dump001", "Dump002" ...)
// that later dumps are written into, so no dump overwrites an earlier one.
// Returns the session directory (with a trailing '/'), empty when it cannot
// be made.
std::string BeginDeviceStateDumpSession();
void EndDeviceStateDumpSession();
// Where a dump directory of this name goes: under the session directory
// while one is open, else as given; absolute paths stay.
std::string ResolveDeviceStateDumpDirectory(const std::string &directory);

// Writes every file into the directory (created when missing).
void DeviceStateDump(const std::string &directory);

void DumpRenderStates(const std::string &path);
void DumpTextureStageStates(const std::string &path);
void DumpTransforms(const std::string &path);
void DumpTextures(const std::string &directory);
void DumpMaterial(const std::string &path);
void DumpShaders(const std::string &path);

std::string RenderStateName(DWORD state);
std::string RenderStateValueText(DWORD state, DWORD value);
std::string TextureStageStateName(DWORD state);
std::string TextureStageValueText(DWORD value, DWORD state);
std::string SamplerStateName(DWORD state);
std::string SamplerValueText(DWORD value, DWORD state);
std::string TransformName(DWORD state);
// Read from the device; "error" when the device does not give the value.
std::string GetRenderStateText(IDirect3DDevice9 *device, DWORD state);
std::string GetTextureStageStateText(IDirect3DDevice9 *device, DWORD stage, DWORD state);
std::string MatrixToText(const float values[16]);
bool SaveSurfaceBmp(IDirect3DSurface9 *surface, const std::string &fileName);
