#pragma once
// How a mesh surface is drawn: its material colours, sidedness, alpha
// reference and the texture maps named by its pack record.
#include <d3d9.h>

#include <map>
#include <string>
#include <vector>

namespace ScenePack {
class Material;
class TextureImage;
}  // namespace ScenePack

class Scene;

// Pack images by file name, valid while a pack is being built.
typedef std::map<std::string, const ScenePack::TextureImage *> TTextureImageIndex;

// A texture map as the pack describes it.
struct MaterialMapDesc {
  std::string m_sTypeName;
  int m_iMapId = 11;
  D3DTEXTUREADDRESS m_AddressU = D3DTADDRESS_WRAP;
  D3DTEXTUREADDRESS m_AddressV = D3DTADDRESS_WRAP;
  int m_iTexCoordChannel = 0;
  int m_iWidth = 0;
  int m_iHeight = 0;
  std::vector<std::string> m_Textures;
  // Per texture: whether the pack carried the image itself.
  std::vector<bool> m_InPack;
};

// Map ids of the pack's map-type names; 11 for any other text.
int GetMaterialMapId(const std::string &typeName);

class Material {
 public:
  // A default material: white, one-sided, no maps.
  explicit Material(const std::string &name);
  Material(const ScenePack::Material &message, const TTextureImageIndex &images, Scene *scene);
  virtual ~Material();

  const std::string &GetName() const { return m_sName; }
  const D3DMATERIAL9 &GetD3DMaterial() const { return m_Material; }
  bool IsTwoSided() const { return m_uTwoSided != 0; }
  int GetAlphaRef() const { return m_iAlphaRef; }
  const std::vector<MaterialMapDesc> &GetMaps() const { return m_Maps; }
  const MaterialMapDesc *FindMap(int mapId) const;
  bool HasAlphaMap() const;
  const std::string &GetMetadata() const { return m_sMetadata; }

  // Drawing interface used by meshes; the effect-driven version replaces
  // this stand-in (one pass that sets the device material).
  void UpdateEffect() { m_bChanged = false; }
  bool IsChanged() const { return m_bChanged; }
  int GetPassCount();
  HRESULT Apply(IDirect3DDevice9 *device, int pass);
  bool IsOmniPass() const { return false; }

 protected:
  D3DMATERIAL9 m_Material;
  std::string m_sName;
  unsigned int m_uTwoSided = 0;
  int m_iAlphaRef = 0;
  bool m_bChanged = true;
  std::vector<MaterialMapDesc> m_Maps;
  std::string m_sMetadata;
};
