// Processor skinning: a vertex under two bones is the weighted sum of both
// bone transforms, one influence follows its bone rigidly, a vertex without
// bones keeps its bind pose; the preparation's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "AnimTestSupport.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Scene/SkeletalAnimation.h"
#include "LogMark.h"

using namespace AnimTest;

namespace {

struct SkinVertexData {
  D3DXVECTOR3 position;
  float weights[3];
  unsigned char bones[4];
};

// A triangle with blend data, position and normal (0, 0, 1); format 0x111C
// with one texture set, or 0x101C without.
ScenePack::Mesh BlendedTriangle(const SkinVertexData (&v)[3],
                                const std::vector<std::pair<std::string, int>> &bones, bool texture = true) {
  std::vector<float> floats;
  for (const SkinVertexData &d : v) {
    floats.insert(floats.end(), {d.position.x, d.position.y, d.position.z, d.weights[0], d.weights[1],
                                 d.weights[2], 0.0f, 0.0f, 0.0f, 1.0f});
    std::memcpy(&floats[floats.size() - 4], d.bones, 4);
    if (texture) floats.insert(floats.end(), {d.position.x, d.position.y});
  }
  ScenePack::Mesh mesh;
  mesh.set_materialname("");
  mesh.set_vertexformat(texture ? 0x111C : 0x101C);
  mesh.set_numvertices(3);
  mesh.set_vertices(std::string(reinterpret_cast<const char *>(floats.data()), floats.size() * 4));
  const uint16_t indices[3] = {0, 1, 2};
  mesh.set_numindices(3);
  mesh.set_indices(std::string(reinterpret_cast<const char *>(indices), sizeof(indices)));
  for (const auto &[name, index] : bones) {
    ScenePack::Bone *bone = mesh.add_bone();
    bone->set_name(name);
    bone->set_index(index);
  }
  return mesh;
}

const SkinVertexData kTriangle[3] = {
    {{1, 0, 0}, {1.0f, 0.0f, 0.0f}, {0, 255, 255, 255}},  // bone 0 alone
    {{0, 1, 0}, {0.25f, 0.75f, 0.0f}, {0, 1, 255, 255}},  // a quarter bone 0, three quarters bone 1
    {{0, 0, 1}, {0.6f, 0.3f, 0.1f}, {1, 255, 255, 255}},  // one influence: bone 1, scaled back
};

class Skinning : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(0.0);
    m_pBone1 = new Object("Bone01");
    m_pBone2 = new Object("Bone02");
    ASSERT_TRUE(m_Scene.AddObject(m_pBone1));
    ASSERT_TRUE(m_Scene.AddObject(m_pBone2));
  }
  GeomObject *AddSkin(ScenePack::Mesh mesh) {
    ScenePack::GeomObject message;
    message.mutable_object()->set_name("Skin01");
    ScenePack::MeshFrame *frame = message.add_meshframe();
    frame->set_time(0);
    *frame->add_mesh() = mesh;
    GeomObject *object = new GeomObject(message, &m_Scene);
    EXPECT_TRUE(m_Scene.AddObject(object));
    return object;
  }
  // Position and normal of the output vertex that started at `bind`.
  std::pair<D3DXVECTOR3, D3DXVECTOR3> Output(GeomObject *object, const D3DXVECTOR3 &bind) {
    Mesh *mesh = object->GetMesh(0);
    const void *bytes = mesh->GetManagedVertexBuffer()->Lock(false);
    for (unsigned int v = 0; v < mesh->GetVertexCount(); ++v)
      if (BufferVector(mesh->GetVertexData().data(), mesh->GetStride(), v, 0) == bind)
        return {BufferVector(bytes, mesh->GetStride(), v, 0), BufferVector(bytes, mesh->GetStride(), v, 12)};
    ADD_FAILURE() << "no vertex at the bind position";
    return {};
  }

  Scene m_Scene;
  Object *m_pBone1 = nullptr;
  Object *m_pBone2 = nullptr;
};

TEST_F(Skinning, VerticesAreTheWeightedSumOfTheirBones) {
  GeomObject *skin = AddSkin(BlendedTriangle(kTriangle, {{"Bone01", 0}, {"Bone02", 1}}));
  SkeletalAnimationModifierSSE modifier(&m_Scene);
  modifier.Apply(skin);  // prepares; no time has passed yet
  ASSERT_TRUE(modifier.IsPrepared());
  EXPECT_EQ(modifier.GetBoneCount(), 2);
  EXPECT_EQ(modifier.GetBone(1), m_pBone2);

  m_pBone1->SetWorldMatrix(Translation(0, 0, 5));
  m_pBone2->SetWorldMatrix(RotationZ(static_cast<float>(M_PI) / 2) * Translation(10, 0, 0));
  SetClock(0.1);
  modifier.Apply(skin);
  struct Case {
    D3DXVECTOR3 bind, position;
    float normalZ;
  } cases[] = {
      {{1, 0, 0}, {1, 0, 5}, 1.0f},
      // 0.25 (0, 1, 5) + 0.75 (-1 + 10, 0, 0)
      {{0, 1, 0}, {6.75f, 0.25f, 1.25f}, 1.0f},
      // One influence of weight 0.6: the position is divided back, the
      // normal is not renormalised.
      {{0, 0, 1}, {10, 0, 1}, 0.6f},
  };
  for (const Case &c : cases) {
    const auto [position, normal] = Output(skin, c.bind);
    EXPECT_NEAR(position.x, c.position.x, 1e-5f) << c.bind.x << c.bind.y << c.bind.z;
    EXPECT_NEAR(position.y, c.position.y, 1e-5f);
    EXPECT_NEAR(position.z, c.position.z, 1e-5f);
    EXPECT_NEAR(normal.z, c.normalZ, 1e-5f);
  }
  // The skinned vertices are in world space.
  EXPECT_TRUE(MatrixNear(skin->GetWorldMatrix(), D3DXMATRIX(Translation(0, 0, 0)), 0.0f));
}

TEST_F(Skinning, TheKernelIgnoresFreeIndicesAndKeepsABonelessVertex) {
  D3DXMATRIXA16 palette[SkeletalAnimationModifierSSE::kPaletteSize];
  for (D3DXMATRIXA16 &m : palette) m = Translation(100, 100, 100);  // never used
  palette[3] = Translation(1, 2, 3);
  SkeletalAnimationModifierSSE::SourceRecord record{};
  record.m_Position[0] = 1, record.m_Position[3] = 1;
  record.m_Normal[2] = 1;
  record.m_Weights[0] = 1;
  record.m_TexCoord0[0] = 0.5f;
  struct Case {
    unsigned char indices[4];
    D3DXVECTOR3 expected;
  } cases[] = {{{3, 255, 255, 255}, {2, 2, 3}}, {{255, 255, 255, 255}, {1, 0, 0}}};
  for (const Case &c : cases) {
    std::memcpy(record.m_Indices, c.indices, 4);
    float out[8] = {0};
    SkeletalAnimationModifierSSE::SkinVertex(reinterpret_cast<const uint8_t *>(&record), 64, palette,
                                             reinterpret_cast<uint8_t *>(out), nullptr);
    EXPECT_EQ(D3DXVECTOR3(out[0], out[1], out[2]), c.expected);
    EXPECT_EQ(out[6], 0.5f);
  }
}

TEST_F(Skinning, RefusalsAreLoggedAndNothingIsWrittenPastAVertex) {
  // A bone listed twice under one index: one message, the first object kept.
  GeomObject *twice = AddSkin(BlendedTriangle(kTriangle, {{"Bone01", 0}, {"Bone02", 0}, {"Missing", 1}}));
  SkeletalAnimationModifierSSE modifier(&m_Scene);
  LogMark mark;
  modifier.Apply(twice);
  EXPECT_EQ(mark.Count("Error: bone Bone02 with index 0 is already present!"), 1u);
  EXPECT_EQ(mark.Count("Error: can't find bone object Missing"), 1u);
  EXPECT_EQ(modifier.GetBone(0), m_pBone1);

  // Vertices without a texture set are narrower than what the kernel writes.
  m_Scene.RemoveObject(twice);
  delete twice;
  GeomObject *narrow = AddSkin(BlendedTriangle(kTriangle, {{"Bone01", 0}, {"Bone02", 1}}, false));
  ASSERT_EQ(narrow->GetMesh(0)->GetStride(), 24u);
  SkeletalAnimationModifierSSE refused(&m_Scene);
  LogMark narrowMark;
  refused.Apply(narrow);
  EXPECT_EQ(narrowMark.Count("has a vertex format the skinning cannot write"), 1u);
  EXPECT_EQ(refused.GetSkinRecordCount(), 0u);
  m_pBone1->SetWorldMatrix(Translation(0, 0, 5));
  SetClock(0.1);
  refused.Apply(narrow);
  const Mesh *mesh = narrow->GetMesh(0);
  EXPECT_EQ(std::memcmp(mesh->GetManagedVertexBuffer()->Lock(false), mesh->GetVertexData().data(),
                        mesh->GetVertexData().size()),
            0);
}

}  // namespace
