#pragma once
// Skinning on the processor: a modifier that captures the bind pose of a
// geometry object's meshes once and each frame writes the vertices, normals
// and tangent frames blended by the current bone matrices.
#include <d3dx9math.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Engine/Scene/Object.h"
#include "Engine/Utils/Timer.h"

class GeomObject;
class Scene;

class SkeletalAnimationModifierSSE : public ObjectModifier {
 public:
  static const unsigned int kPaletteSize = 255;
  // A bone index meaning "no influence".
  static const unsigned char kNoBone = 255;

  explicit SkeletalAnimationModifierSSE(Scene *scene);
  void Apply(Object *object) override;
  std::string GetTypeName() override { return "SkeletalAnimationModifierSSE"; }

  void BuildBonePalette(Object *object);
  void AddBone(Object *bone, unsigned char index);
  void SetSoftwareSkinning(bool on) { m_bSoftwareSkinning = on; }
  bool IsSoftwareSkinning() const { return m_bSoftwareSkinning; }
  // A disabled modifier leaves its object as it is (units outside the view).
  void SetEnabled(bool on) { m_bEnabled = on; }
  bool IsEnabled() const { return m_bEnabled; }
  bool IsPrepared() const { return m_bPrepared; }
  int GetBoneCount() const { return m_iBoneCount; }
  const D3DXMATRIXA16 &GetPaletteMatrix(unsigned int index) const { return m_Palette[index]; }
  Object *GetBone(unsigned int index) const { return m_Bones[index].m_pBone; }
  unsigned int GetSkinRecordCount() const { return static_cast<unsigned int>(m_Skins.size()); }

  // One vertex's source record: bind position and normal in world space,
  // normalised weights, texture sets and bone indices.
  struct SourceRecord {
    float m_Position[4];
    float m_Normal[4];
    float m_Weights[4];
    float m_TexCoord0[2];
    uint32_t m_uInfluences;
    unsigned char m_Indices[4];
  };
  static_assert(sizeof(SourceRecord) == 64, "source records are 64 bytes");

  // The blended vertex written at dest (position, normal, texture set 0 and,
  // for 80-byte records, the 16 bytes after the record).
  static void SkinVertex(const uint8_t *record, unsigned int recordStride, const D3DXMATRIXA16 *palette,
                         uint8_t *dest, float *tangents);

 private:
  struct BoneEntry {
    D3DXMATRIXA16 m_InverseBind;
    Object *m_pBone = nullptr;
  };
  struct SkinRecord {
    unsigned int m_uMesh = 0;
    std::vector<uint8_t> m_Source;
    std::vector<float> m_Tangents;  // eight floats per vertex
    unsigned int m_uStride = 64;
    unsigned int m_uVertexCount = 0;
  };

  std::vector<SkinRecord> m_Skins;
  std::vector<BoneEntry> m_Bones;
  std::vector<D3DXMATRIXA16> m_Palette;
  int m_iBoneCount = 0;
  bool m_bPrepared = false;
  Scene *m_pScene;
  bool m_bSoftwareSkinning = true;
  bool m_bEnabled = true;
  CLocalTimer m_Timer;
};
