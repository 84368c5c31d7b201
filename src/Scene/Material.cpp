/*
 * Builds a material either as a white default or from a scene-pack message, including its list of
 * texture maps with their kind id, address modes and texture names. Apply then sets the
 * fixed-function material and the culling mode on the device for its single pass.
 */
#include "Engine/Material.h"

#include <cstring>

#include "Engine/ScenePack.h"

namespace {

// Two bits map onto the D3DTEXTUREADDRESS values: 0 wrap, 1 mirror, 2 clamp, 3 border.
D3DTEXTUREADDRESS AddressMode(int bits) { return static_cast<D3DTEXTUREADDRESS>(bits + 1); }

}  // namespace

int GetMaterialMapId(const std::string &typeName) {
  static const char *const kNames[] = {"Diffuse",     "Diffuse2",   "Diffuse3", "Bump",
                                       "Environment", "Alpha",      "Light",    "DiffuseAlpha",
                                       "EnvAlpha",    "Projection", "Specular"};
  // The id is the index into kNames, so "DiffuseAlpha" is 7 and "Alpha" is 5. An unknown name
  // gives 11, one past the last.
  for (int id = 0; id < 11; ++id)
    if (typeName == kNames[id]) return id;
  return 11;
}

// The default is two-sided, with white diffuse and ambient and everything else zero.
Material::Material(const std::string &name) : m_sName(name), m_uTwoSided(1) {
  std::memset(&m_Material, 0, sizeof(m_Material));
  m_Material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  m_Material.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
}

Material::Material(const ScenePack::Material &message, const TTextureImageIndex &images, Scene *) {
  std::memset(&m_Material, 0, sizeof(m_Material));
  m_sName = message.name();
  m_Material.Diffuse = ColorValueFromPack(message.diffuse());
  m_Material.Ambient = ColorValueFromPack(message.ambient());
  m_Material.Specular = ColorValueFromPack(message.specular());
  m_Material.Emissive = ColorValueFromPack(message.emissive());
  m_Material.Power = message.power();
  m_sMetadata = message.metadata();
  m_iAlphaRef = message.alpharef();
  m_uTwoSided = message.twosided() ? 1 : 0;
  for (const ScenePack::TextureMap &map : message.texturemap()) {
    MaterialMapDesc desc;
    desc.m_sTypeName = map.typename_();
    desc.m_iMapId = GetMaterialMapId(desc.m_sTypeName);
    // Only the low 16 bits are read. Bits 2-3 give U and bits 4-5 give V; for example, 0x24 gives
    // U=1 (mirror) and V=2 (clamp).
    const unsigned int modes = static_cast<uint16_t>(map.addressmodes());
    desc.m_AddressU = AddressMode((modes >> 2) & 3);
    desc.m_AddressV = AddressMode((modes >> 4) & 3);
    desc.m_iTexCoordChannel = map.texcoordchannel();
    desc.m_iWidth = map.width();
    desc.m_iHeight = map.height();
    for (const std::string &texture : map.texture()) {
      desc.m_Textures.push_back(texture);
      // m_InPack runs parallel to m_Textures and is true when the texture name is a key in images.
      desc.m_InPack.push_back(images.count(texture) != 0);
    }
    m_Maps.push_back(std::move(desc));
  }
}

Material::~Material() {}

const MaterialMapDesc *Material::FindMap(int mapId) const {
  for (const MaterialMapDesc &map : m_Maps)
    if (map.m_iMapId == mapId) return &map;
  return nullptr;
}

// Looks for a map with id 7 (DiffuseAlpha) or id 5 (Alpha).
bool Material::HasAlphaMap() const { return FindMap(7) || FindMap(5); }

int Material::GetPassCount() {
  // Refreshes the effect when the material has changed, then always reports one pass.
  if (m_bChanged) UpdateEffect();
  return 1;
}

HRESULT Material::Apply(IDirect3DDevice9 *device, int pass) {
  if (!device || pass != 0) return E_FAIL;
  device->SetMaterial(&m_Material);
  // A two-sided material turns culling off; otherwise counter-clockwise faces are culled.
  device->SetRenderState(D3DRS_CULLMODE, m_uTwoSided ? D3DCULL_NONE : D3DCULL_CCW);
  return S_OK;
}
