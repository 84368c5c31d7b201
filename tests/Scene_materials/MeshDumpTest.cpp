// Meshes with materials whose effects come from in-memory files: what the
// per-pass dump reports for a material drawn once per light.
#include <fstream>
#include <string>
#include <vector>

#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/ScenePack.h"
#include "MaterialTestSupport.h"
#include "platform/paths.h"

namespace {

// A quad in format 0x112 (position, normal, one texture set).
ScenePack::Mesh Quad() {
  const std::vector<float> v = {-1, -1, 0, 0, 0, -1, 0, 1, 1,  -1, 0, 0, 0, -1, 1, 1,
                                1,  1,  0, 0, 0, -1, 1, 0, -1, 1,  0, 0, 0, -1, 0, 0};
  const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
  ScenePack::Mesh mesh;
  mesh.set_materialname("Lit");
  mesh.set_vertexformat(0x112);
  mesh.set_numvertices(4);
  mesh.set_vertices(std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(float)));
  mesh.set_numindices(static_cast<int>(indices.size()));
  mesh.set_indices(
      std::string(reinterpret_cast<const char *>(indices.data()), indices.size() * sizeof(uint16_t)));
  return mesh;
}

std::vector<std::string> Lines(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

class MeshMaterialTest : public MaterialTest {};

TEST_F(MeshMaterialTest, DumpCountsThePassesOfEachTechnique) {
  m_Storage.Put("ambient.xml", EffectFile("Basic.Ambient", {"Diffuse"}, SimpleTechnique("Ambient")));
  m_Storage.Put("lit.xml", EffectFile("Lit", {"Diffuse"}, SimpleTechnique("OmniPass", 2)));
  Material *material = NewMaterial("Lit");
  material->SetEffectNameTemplate("Lit");
  GiveMap(material, MaterialEffect::SlotDiffuse, SolidTexture(0xFFFFFFFF));
  SetLight(0, 1, 1, 1);
  SetLight(3, 1, 1, 1);
  // The material draws the ambient pass and both passes for each light.
  ASSERT_EQ(5, material->GetPassCount());
  ASSERT_TRUE(material->IsOmniPass());

  ScenePack::Mesh message = Quad();
  Mesh *mesh = new Mesh(message, nullptr, nullptr, 0);
  mesh->AddRef();
  ASSERT_TRUE(mesh->IsValid());
  mesh->SetMaterial(material);
  const std::string directory = PlatformGetUserDir(PlatformDir::State) + "/Lit_Mesh00_Pass00";
  mesh->DumpInfo(directory);
  mesh->Release();
  EXPECT_EQ(
      Lines(directory + "/MeshInfo.txt"),
      (std::vector<std::string>{"Ambient effect: Ambient [1]", "Effect: Lit; Technique: OmniPass [2]"}));
}

}  // namespace
