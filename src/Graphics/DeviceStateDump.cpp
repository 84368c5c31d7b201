/*
 * Writes a snapshot of the Direct3D 9 device state to disk: render states, texture stage states,
 * transforms, bound textures, the material and the current shader pointers.
 * BeginDeviceStateDumpSession creates a fresh numbered folder under the user state directory and
 * stores it in g_sSessionDirectory. DeviceStateDump resolves a name against that folder and calls
 * each Dump* writer, and each writer opens and fills its own file. Raw values come from the device
 * or the singleton state manager. The *Name and *ValueText functions turn them into readable text
 * using tables keyed on the Direct3D enum numbers. EndDeviceStateDumpSession forgets the folder,
 * so later relative names are used as given.
 */
#include "Engine/Graphics/DeviceStateDump.h"

#include <d3dx9.h>
#include <platform/paths.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Numeric.h"

namespace {

// Maps a raw enum value to its display name; every name and value table below uses this type.
typedef std::map<DWORD, const char *> TNames;

// Current session folder with a trailing slash, or empty when no session is open. Begin and End
// set it, and ResolveDeviceStateDumpDirectory reads it.
std::string g_sSessionDirectory;

// Render states written by DumpRenderStates, in this order. Each number has an entry in
// RenderStateName's table, so 7 prints as ZEnable and 195 as DepthBias.
const DWORD kDumpedRenderStates[] = {7,   8,   9,   14,  15,  16,  19,  20,  22,  23,  24,  25,  26,  27,
                                     28,  29,  34,  35,  36,  37,  38,  195, 48,  52,  53,  54,  55,  56,
                                     57,  58,  59,  60,  128, 129, 130, 131, 132, 133, 134, 135, 136, 137,
                                     139, 140, 141, 142, 143, 145, 146, 147, 148, 151, 152, 154, 155, 156,
                                     157, 158, 159, 160, 161, 162, 163, 165, 166, 167, 168, 170, 171};
// Texture stage states written once for each of the eight stages; their names come from
// TextureStageStateName.
const DWORD kDumpedStageStates[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 22, 23, 24, 26, 27, 28};
// Indexed by the D3DCUBEMAP_FACES value 0 to 5 to name the bitmap of each cube face.
const char *const kFaceNames[6] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};

// An unlisted value yields an empty string, so the dump shows nothing after "=" rather than a
// number.
std::string Lookup(const TNames &names, DWORD value) {
  auto it = names.find(value);
  return it == names.end() ? std::string() : std::string(it->second);
}

// Fallback text for a state that no formatter handles; for example, 200 gives "Undefined: 200".
std::string Undefined(DWORD state) { return FormatString("Undefined: %u", static_cast<unsigned>(state)); }
// Eight zero-padded hex digits; for example, 255 gives "0x000000ff".
std::string Hex(DWORD value) { return FormatString("0x%08x", static_cast<unsigned>(value)); }
// Float states are stored as the bit pattern of a float inside the DWORD, so the bits are
// reinterpreted rather than converted; for example, 0x3F800000 prints as "1.000000".
std::string FloatBits(DWORD value) {
  return FormatString("%f", static_cast<double>(std::bit_cast<float>(value)));
}

bool IsOneOf(DWORD value, std::initializer_list<DWORD> list) {
  for (DWORD v : list)
    if (v == value) return true;
  return false;
}

// Returns empty when the platform reports no state directory, and Begin then opens no session. The
// returned directory is joined directly to the subfolder name.
std::string DumpsRoot() {
  const std::string state = PlatformGetUserDir(PlatformDir::State);
  return state.empty() ? std::string() : state + "DeviceStateDumps/";
}

// A null pointer, meaning the slot was never set, is written as the identity matrix. Output is
// four rows of four values, one row per line.
void WriteMatrix(FILE *file, const D3DXMATRIX *matrix) {
  D3DXMATRIX m;
  if (matrix)
    m = *matrix;
  else
    D3DXMatrixIdentity(&m);
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) std::fprintf(file, "%f ", m.m[row][column]);
    std::fprintf(file, "\n");
  }
}

// May be null when no device exists. Each dumper either checks for that itself or passes the
// pointer to a Get*Text helper, which prints "error".
IDirect3DDevice9 *Device() { return CDeviceStateManager::GetInstance()->GetDevice(); }

}  // namespace

// Clears any previous session first, so a failure leaves no session open. Tries Dump001, Dump002
// and so on up to Dump99999, and takes the first folder create_directory newly makes. %03u only
// pads to three digits, so n = 1000 gives Dump1000. Returns the folder with a trailing slash, or
// empty.
std::string BeginDeviceStateDumpSession() {
  const std::string root = DumpsRoot();
  g_sSessionDirectory.clear();
  if (root.empty()) return std::string();
  std::error_code error;
  // The error is not checked here; a root that cannot be created makes create_directory fail
  // inside the loop, and the loop then stops.
  std::filesystem::create_directories(root, error);
  for (unsigned int n = 1; n < 100000; ++n) {
    const std::string candidate = root + FormatString("Dump%03u", n);
    // create_directory reports false when the directory already exists.
    if (std::filesystem::create_directory(candidate, error)) {
      g_sSessionDirectory = candidate + "/";
      LogPrintf(GlobalLog, "Device state dump into %s\n", g_sSessionDirectory.c_str());
      return g_sSessionDirectory;
    }
    // An existing folder returns false without setting an error, so counting continues. Only a
    // real filesystem error ends the search early.
    if (error) break;
  }
  LogPrintf(GlobalLog, "Device state dump: no directory could be made under %s\n", root.c_str());
  return std::string();
}

void EndDeviceStateDumpSession() { g_sSessionDirectory.clear(); }

// A name starting with '/' is returned unchanged. Any other name is prefixed with the session
// folder when one is open; for example, "Frame" with session "S/Dump004/" becomes
// "S/Dump004/Frame".
std::string ResolveDeviceStateDumpDirectory(const std::string &directory) {
  if (!directory.empty() && directory[0] == '/') return directory;
  return g_sSessionDirectory.empty() ? directory : g_sSessionDirectory + directory;
}

// Creates the folder first because each writer only tries fopen and returns silently when that
// fails. The writers do not depend on one another, so their order only decides which files exist
// if a later one fails.
void DeviceStateDump(const std::string &name) {
  const std::string directory = ResolveDeviceStateDumpDirectory(name);
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  DumpRenderStates(directory + "/RenderStates.txt");
  DumpTextureStageStates(directory + "/TextureStageStates.txt");
  DumpTransforms(directory + "/Matrices.txt");
  DumpTextures(directory);
  DumpMaterial(directory + "/Material.txt");
  DumpShaders(directory + "/Shaders.txt");
}

// Writes one "Name = value" line per entry of kDumpedRenderStates. No file is written when it
// cannot be opened.
void DumpRenderStates(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "wt");
  if (!file) return;
  IDirect3DDevice9 *device = Device();
  for (DWORD state : kDumpedRenderStates)
    std::fprintf(file, "%s = %s\n", RenderStateName(state).c_str(),
                 GetRenderStateText(device, state).c_str());
  std::fclose(file);
}

void DumpTextureStageStates(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "wt");
  if (!file) return;
  IDirect3DDevice9 *device = Device();
  // Stages 0 to 7; each stage gets a header line followed by its states indented with a tab.
  for (DWORD stage = 0; stage < 8; ++stage) {
    std::fprintf(file, "Stage: %u\n", static_cast<unsigned>(stage));
    for (DWORD state : kDumpedStageStates)
      std::fprintf(file, "\t%s = %s\n", TextureStageStateName(state).c_str(),
                   GetTextureStageStateText(device, stage, state).c_str());
  }
  std::fclose(file);
}

// Matrices come from the state manager's stored transform slots, not from the device. A slot that
// returns null appears as identity through WriteMatrix.
void DumpTransforms(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "wt");
  if (!file) return;
  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  std::fprintf(file, "World:\n");
  WriteMatrix(file, states->GetTransformSlot(D3DTS_WORLD));
  std::fprintf(file, "View:\n");
  WriteMatrix(file, states->GetTransformSlot(D3DTS_VIEW));
  std::fprintf(file, "Projections:\n");
  WriteMatrix(file, states->GetTransformSlot(D3DTS_PROJECTION));
  for (int i = 0; i < 8; ++i) {
    std::fprintf(file, "Texture%02i:\n", i);
    // D3DTS_TEXTURE0 + i selects the matrix of texture stage i, for i from 0 to 7.
    WriteMatrix(file, states->GetTransformSlot(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + i)));
  }
  std::fclose(file);
}

// Saves every mip level of the texture bound at each stage as a BMP. Plain textures become
// Texture_<stage>_<level>.bmp and cube textures Texture_<stage>_<face>_<level>.bmp. Other resource
// types are released without output.
void DumpTextures(const std::string &directory) {
  IDirect3DDevice9 *device = Device();
  if (!device) return;
  for (DWORD stage = 0; stage < 8; ++stage) {
    IDirect3DBaseTexture9 *texture = nullptr;
    // Returns at the first stage that has no texture or whose query fails, so stages after it are
    // not visited. GetTexture adds a reference, which the Release at the end of the loop balances.
    if (FAILED(device->GetTexture(stage, &texture)) || !texture) return;
    const D3DRESOURCETYPE type = texture->GetType();
    const DWORD levels = texture->GetLevelCount();
    if (type == D3DRTYPE_TEXTURE) {
      // The downcast is valid only because GetType just reported a plain texture; the cube branch
      // relies on the same check.
      IDirect3DTexture9 *plain = static_cast<IDirect3DTexture9 *>(texture);
      for (DWORD level = 0; level < levels; ++level) {
        IDirect3DSurface9 *surface = nullptr;
        if (FAILED(plain->GetSurfaceLevel(level, &surface)) || !surface) continue;
        SaveSurfaceBmp(surface, directory + FormatString("/Texture_%u_%u.bmp", static_cast<unsigned>(stage),
                                                         static_cast<unsigned>(level)));
        // GetSurfaceLevel adds a reference, so the surface is released after saving whether or not
        // the save succeeded.
        surface->Release();
      }
    } else if (type == D3DRTYPE_CUBETEXTURE) {
      IDirect3DCubeTexture9 *cube = static_cast<IDirect3DCubeTexture9 *>(texture);
      for (DWORD level = 0; level < levels; ++level)
        for (int face = 0; face < 6; ++face) {
          IDirect3DSurface9 *surface = nullptr;
          if (FAILED(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &surface)) ||
              !surface)
            continue;
          SaveSurfaceBmp(surface,
                         directory + FormatString("/Texture_%u_%s_%u.bmp", static_cast<unsigned>(stage),
                                                  kFaceNames[face], static_cast<unsigned>(level)));
          // GetCubeMapSurface also adds a reference; each face of each level is released right
          // after its save.
          surface->Release();
        }
    }
    texture->Release();
  }
}

// Writes four colour lines and the Power line, or a single "error" line when there is no device or
// GetMaterial fails.
void DumpMaterial(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "wt");
  if (!file) return;
  D3DMATERIAL9 m{};
  IDirect3DDevice9 *device = Device();
  if (!device || FAILED(device->GetMaterial(&m))) {
    std::fprintf(file, "error\n");
    std::fclose(file);
    return;
  }
  auto line = [file](const char *name, const D3DCOLORVALUE &c) {
    std::fprintf(file, "%s: R:%f G:%f B:%f A:%f\n", name, c.r, c.g, c.b, c.a);
  };
  line("Ambient", m.Ambient);
  line("Diffuse", m.Diffuse);
  line("Emissive", m.Emissive);
  line("Specular", m.Specular);
  std::fprintf(file, "Power: %f\n", m.Power);
  std::fclose(file);
}

// Records only the addresses of the current shaders. An address is null when no shader is set,
// there is no device or the query failed. The Get calls add references, which are released after
// printing.
void DumpShaders(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "wt");
  if (!file) return;
  IDirect3DDevice9 *device = Device();
  IDirect3DVertexShader9 *vertexShader = nullptr;
  IDirect3DPixelShader9 *pixelShader = nullptr;
  if (device) {
    if (FAILED(device->GetVertexShader(&vertexShader))) vertexShader = nullptr;
    if (FAILED(device->GetPixelShader(&pixelShader))) pixelShader = nullptr;
  }
  std::fprintf(file, "VertexShader: 0x%p\n", static_cast<void *>(vertexShader));
  std::fprintf(file, "PixelShader: 0x%p\n", static_cast<void *>(pixelShader));
  if (vertexShader) vertexShader->Release();
  if (pixelShader) pixelShader->Release();
  std::fclose(file);
}

// Any state missing from the table gives "Undefined: N".
std::string RenderStateName(DWORD state) {
  static const TNames kNames = {{7, "ZEnable"},
                                {8, "FillMode"},
                                {9, "ShadeMode"},
                                {14, "ZWriteEnable"},
                                {15, "AlphaTestEnable"},
                                {16, "LastPixel"},
                                {19, "SrcBlend"},
                                {20, "DestBlend"},
                                {22, "CullMode"},
                                {23, "ZFunc"},
                                {24, "AlphaRef"},
                                {25, "AlphaFunc"},
                                {26, "DitherEnable"},
                                {27, "AlphaBlendEnable"},
                                {28, "FogEnable"},
                                {29, "SpecularEnable"},
                                {34, "FogColor"},
                                {35, "FogTableMode"},
                                {36, "FogStart"},
                                {37, "FogEnd"},
                                {38, "FogDensity"},
                                {48, "RangeFogEnable"},
                                {52, "StencilEnable"},
                                {53, "StencilFail"},
                                {54, "StencilZFail"},
                                {55, "StencilPass"},
                                {56, "StencilFunc"},
                                {57, "StencilRef"},
                                {58, "StencilMask"},
                                {59, "StencilWriteMask"},
                                {60, "TextureFactor"},
                                {128, "Wrap0"},
                                {129, "Wrap1"},
                                {130, "Wrap2"},
                                {131, "Wrap3"},
                                {132, "Wrap4"},
                                {133, "Wrap5"},
                                {134, "Wrap6"},
                                {135, "Wrap7"},
                                {136, "Clipping"},
                                {137, "Lighting"},
                                {139, "Ambient"},
                                {140, "FogVertexMode"},
                                {141, "ColorVertex"},
                                {142, "LocalViewer"},
                                {143, "NormalizeNormals"},
                                {145, "DiffuseMaterialSource"},
                                {146, "SpecularMaterialSource"},
                                {147, "AmbientMaterialSource"},
                                {148, "EmissiveMaterialSource"},
                                {151, "VertexBlend"},
                                {152, "ClipPlaneEnable"},
                                {154, "PointSize"},
                                {155, "PointSizeMin"},
                                {156, "PointSpriteEnable"},
                                {157, "PointScaleEnable"},
                                {158, "PointScaleA"},
                                {159, "PointScaleB"},
                                {160, "PointScaleC"},
                                {161, "MultisampleAntialias"},
                                {162, "MustisampleMask"},
                                {163, "PatchEdgeStyle"},
                                {165, "DebugMonitorToken"},
                                {166, "PointSizeMax"},
                                {167, "IndexedVertexBlendEnable"},
                                {168, "ColorWriteEnable"},
                                {170, "TweenFactor"},
                                {171, "BlendOp"},
                                {195, "DepthBias"}};
  auto it = kNames.find(state);
  return it == kNames.end() ? Undefined(state) : std::string(it->second);
}

// Takes (state, value), the reverse of TextureStageValueText and SamplerValueText. It chooses a
// formatter by state group. Boolean states print True or False, enum states look up a table (an
// unlisted value prints empty), colours and masks print hex, and float states print their
// reinterpreted bits. A state outside every group gives "Undefined: N".
std::string RenderStateValueText(DWORD state, DWORD value) {
  static const TNames kFill = {{1, "Point"}, {2, "WireFrame"}, {3, "Solid"}};
  static const TNames kShade = {{1, "Flat"}, {2, "Gouraud"}, {3, "Phong"}};
  static const TNames kBlend = {{1, "Zero"},
                                {2, "One"},
                                {3, "SrcColor"},
                                {4, "InvSrcColor"},
                                {5, "SrcAlpha"},
                                {6, "InvSrcAlpha"},
                                {7, "DestAlpha"},
                                {8, "InvDestAlpha"},
                                {9, "DestColor"},
                                {10, "InvDestColor"},
                                {11, "SrcAlphaSat"},
                                {12, "BothSrcAlpha"},
                                {13, "BothInvSrcAlpha"}};
  static const TNames kCull = {{1, "None"}, {2, "Front"}, {3, "Back"}};
  static const TNames kCompare = {{1, "Never"},   {2, "Less"},     {3, "Equal"},        {4, "LessEqual"},
                                  {5, "Greater"}, {6, "NotEqual"}, {7, "GreaterEqual"}, {8, "Always"}};
  static const TNames kFog = {{0, "None"}, {1, "Exp"}, {2, "Exp2"}, {3, "Linear"}};
  static const TNames kStencil = {{1, "Keep"},    {2, "Zero"},   {3, "Replace"}, {4, "IncrSat"},
                                  {5, "DecrSat"}, {6, "Invert"}, {7, "Incr"},    {8, "Decr"}};
  static const TNames kSource = {{0, "Material"}, {1, "Diffuse"}, {2, "Specular"}};
  static const TNames kVertexBlend = {{0, "Disable"},  {1, "1Weights"},   {2, "2Weights"},
                                      {3, "3Weights"}, {255, "Tweening"}, {256, "0Weights"}};
  static const TNames kPatch = {{0, "Discrete"}, {1, "Continuous"}};
  static const TNames kBlendOp = {{1, "Add"}, {2, "Subtract"}, {3, "RevSubtract"}, {4, "Min"}, {5, "Max"}};
  // Any nonzero value counts as True; for example, value 2 for state 7 prints "True".
  if (IsOneOf(state, {7,   14,  15,  16,  26,  27,  28,  29,  48,  52,  136,
                      137, 141, 142, 143, 152, 156, 157, 161, 165, 167, 168}))
    return value != 0 ? "True" : "False";
  if (state == 8) return Lookup(kFill, value);
  if (state == 9) return Lookup(kShade, value);
  if (state == 19 || state == 20) return Lookup(kBlend, value);
  if (state == 22) return Lookup(kCull, value);
  if (IsOneOf(state, {23, 25, 56})) return Lookup(kCompare, value);
  if (IsOneOf(state, {24, 34, 57, 58, 59, 60, 128, 129, 130, 131, 132, 133, 134, 135, 139, 162, 195}))
    return Hex(value);
  if (state == 35 || state == 140) return Lookup(kFog, value);
  if (IsOneOf(state, {36, 37, 38, 154, 155, 158, 159, 160, 166, 170})) return FloatBits(value);
  if (IsOneOf(state, {53, 54, 55})) return Lookup(kStencil, value);
  // States 145 to 148 are the four material source states listed in RenderStateName, and all of
  // them share one table.
  if (state >= 145 && state <= 148) return Lookup(kSource, value);
  if (state == 151) return Lookup(kVertexBlend, value);
  if (state == 163) return Lookup(kPatch, value);
  if (state == 171) return Lookup(kBlendOp, value);
  return Undefined(state);
}

// Same lookup pattern as RenderStateName, over texture stage state numbers.
std::string TextureStageStateName(DWORD state) {
  static const TNames kNames = {{1, "ColorOp"},         {2, "ColorArg1"},      {3, "ColorArg2"},
                                {4, "AlphaOp"},         {5, "AlphaArg1"},      {6, "AlphaArg2"},
                                {7, "BumpenvMat00"},    {8, "BumpenvMat01"},   {9, "BumpenvMat10"},
                                {10, "BumpenvMat11"},   {11, "TexcoordIndex"}, {22, "BumpenvScale"},
                                {23, "BumpenvLoffSet"}, {24, "Flag"},          {26, "ColorArg0"},
                                {27, "AlphaArg0"},      {28, "ResultArg"}};
  auto it = kNames.find(state);
  return it == kNames.end() ? Undefined(state) : std::string(it->second);
}

// Takes (value, state), so callers must swap the order they use for RenderStateValueText.
std::string TextureStageValueText(DWORD value, DWORD state) {
  static const TNames kOps = {{1, "Disable"},
                              {2, "SelectArg1"},
                              {3, "SelectArg2"},
                              {4, "Modulate"},
                              {5, "Modulate2x"},
                              {6, "Modulate4x"},
                              {7, "Add"},
                              {8, "AddSigned"},
                              {9, "AddSigned2x"},
                              {10, "Subtract"},
                              {11, "AddSmooth"},
                              {12, "BlendDiffuseAlpha"},
                              {13, "BlendTextureAlpha"},
                              {14, "BlendFactorAlpha"},
                              {15, "BlendTextureAlphaPM"},
                              {16, "BlendCurrentAlpha"},
                              {17, "Premodulate"},
                              {18, "ModulateAlpha_AddColor"},
                              {19, "ModulateAlpha_AddAlpha"},
                              {20, "ModulateInvAlpha_AddColor"},
                              {21, "ModulateInvColor_AddAlpha"},
                              {22, "BumpenvMap"},
                              {23, "BumpenvMapLuminance"},
                              {24, "DotProduct3"},
                              {25, "MultiplyAdd"},
                              {26, "Lerp"}};
  static const TNames kArgs = {{0, "Diffuse"},     {1, "Current"},     {2, "Texture"},
                               {3, "TFactor"},     {4, "Specular"},    {5, "Temp"},
                               {15, "SelectMask"}, {16, "Complement"}, {32, "AlphaReplicate"}};
  static const TNames kTransform = {{0, "Disable"}, {1, "Count1"}, {2, "Count2"},
                                    {3, "Count3"},  {4, "Count4"}, {256, "Projected"}};
  if (state == 1 || state == 4) return Lookup(kOps, value);
  // This is an exact match, so a value that combines an argument with a modifier bit, such as 2 |
  // 16 = 18, finds no entry and prints empty.
  if (IsOneOf(state, {2, 3, 5, 6, 26, 27, 28})) return Lookup(kArgs, value);
  if (IsOneOf(state, {7, 8, 9, 10, 22, 23})) return FloatBits(value);
  if (state == 11) return Hex(value);
  if (state == 24) return Lookup(kTransform, value);
  return Undefined(state);
}

std::string SamplerStateName(DWORD state) {
  static const TNames kNames = {
      {1, "AddressU"},  {2, "AddressV"},  {3, "AddressW"},      {4, "BorderColor"}, {5, "MagFilter"},
      {6, "MinFilter"}, {7, "MipFilter"}, {8, "MipMapLodBias"}, {9, "MaxMipLevel"}, {10, "MaxAnisotropy"}};
  auto it = kNames.find(state);
  return it == kNames.end() ? Undefined(state) : std::string(it->second);
}

// Takes (value, state). Address modes cover states 1 to 3 and filters 5 to 7. States 4, 9 and 10
// print in hex, and state 8 prints as float bits.
std::string SamplerValueText(DWORD value, DWORD state) {
  static const TNames kAddress = {{1, "Wrap"}, {2, "Mirror"}, {3, "Clamp"}, {4, "Border"}, {5, "MirrorOnce"}};
  static const TNames kFilter = {{0, "None"}, {1, "Point"}, {2, "Linear"}, {3, "Anisotropic"}};
  if (state >= 1 && state <= 3) return Lookup(kAddress, value);
  if (state >= 5 && state <= 7) return Lookup(kFilter, value);
  if (IsOneOf(state, {4, 9, 10})) return Hex(value);
  if (state == 8) return FloatBits(value);
  return Undefined(state);
}

// Maps transform numbers to names; for example, 18 gives "Texture2" and 258 gives "World2".
// Anything unlisted gives "Undefined".
std::string TransformName(DWORD state) {
  if (state == 2) return "View";
  if (state == 3) return "Projection";
  if (state >= 16 && state <= 23) return FormatString("Texture%u", static_cast<unsigned>(state - 16));
  if (state == 256) return "World";
  if (state >= 257 && state <= 259) return FormatString("World%u", static_cast<unsigned>(state - 256));
  return "Undefined";
}

// Returns "error" when there is no device or GetRenderState fails; otherwise returns the value
// formatted for its state.
std::string GetRenderStateText(IDirect3DDevice9 *device, DWORD state) {
  DWORD value = 0;
  if (!device || FAILED(device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state), &value)))
    return "error";
  return RenderStateValueText(state, value);
}

std::string GetTextureStageStateText(IDirect3DDevice9 *device, DWORD stage, DWORD state) {
  DWORD value = 0;
  if (!device ||
      FAILED(device->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(state), &value)))
    return "error";
  return TextureStageValueText(value, state);
}

// Writes the 16 values in groups of four. Values in a group are separated by ", " and each group
// ends with a newline, so an identity matrix gives "1.000000, 0.000000, 0.000000, 0.000000" and
// three more such lines.
std::string MatrixToText(const float values[16]) {
  std::string text;
  for (int i = 0; i < 16; ++i)
    text += FormatString("%f", static_cast<double>(values[i])) + ((i % 4 == 3) ? "\n" : ", ");
  return text;
}

// Returns false for a null surface or a failed save. The format is always BMP, whatever extension
// fileName has.
bool SaveSurfaceBmp(IDirect3DSurface9 *surface, const std::string &fileName) {
  return surface &&
         SUCCEEDED(D3DXSaveSurfaceToFileA(fileName.c_str(), D3DXIFF_BMP, surface, nullptr, nullptr));
}
