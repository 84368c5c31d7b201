#pragma once
// The vertex and index data of one mesh of a geometry object, as the pack
// gives them, with the material it is drawn with.
#include "Engine/RefCounter.h"
#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ScenePack {
class Mesh;
}

class GeomObject;
class Material;
class Scene;

struct MeshBone {
  std::string m_sName;
  int m_iIndex;
};

class Mesh : public RefCounter {
 public:
  // Checks the pack data first: IsValid tells whether the mesh could be built.
  // The vertex bytes are moved out of the message, which is spent afterwards.
  Mesh(ScenePack::Mesh &message, Scene *scene, GeomObject *owner, unsigned int index);

  bool IsValid() const { return m_bValid; }
  DWORD GetVertexFormat() const { return m_dwVertexFormat; }
  unsigned int GetStride() const { return m_uStride; }
  unsigned int GetVertexCount() const { return m_uVertexCount; }
  unsigned int GetTriangleCount() const { return m_uTriangleCount; }
  const std::string &GetVertexData() const { return m_VertexData; }
  const std::vector<uint16_t> &GetIndexData() const { return m_IndexData; }
  const std::vector<MeshBone> &GetBones() const { return m_Bones; }
  const std::string &GetMaterialName() const { return m_sMaterialName; }
  Material *GetMaterial() const { return m_pMaterial; }
  const D3DXVECTOR3 &GetBoxMin() const { return m_vBoxMin; }
  const D3DXVECTOR3 &GetBoxMax() const { return m_vBoxMax; }
  unsigned int GetIndex() const { return m_uIndex; }

 protected:
  ~Mesh() override;

  Scene *m_pScene;
  GeomObject *m_pOwner;
  unsigned int m_uIndex;
  bool m_bValid = false;
  DWORD m_dwVertexFormat = 0;
  unsigned int m_uStride = 0;
  unsigned int m_uVertexCount = 0;
  unsigned int m_uTriangleCount = 0;
  std::string m_VertexData;
  std::vector<uint16_t> m_IndexData;
  std::vector<MeshBone> m_Bones;
  std::string m_sMaterialName;
  Material *m_pMaterial = nullptr;
  // A material made for a name the scene does not know; owned by the mesh.
  bool m_bOwnsMaterial = false;
  D3DXVECTOR3 m_vBoxMin{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_vBoxMax{0.0f, 0.0f, 0.0f};
};
