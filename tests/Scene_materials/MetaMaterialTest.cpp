// Static variables through meta-effect expansion, the cache of compiled meta
// effects, texture-coordinate inputs, reloads, copies and tuning links.
#include <unistd.h>

#include "Engine/Scene/Scene.h"
#include "Engine/Utils/TuningControl.h"
#include "MaterialTestSupport.h"
#include "TestSupport.h"

namespace {

// Names its technique after the mix type the blocks read; the pass sends the
// static variable "Level" to the texture factor.
const char *const kMixEffect =
    "<Effect><Name>MatDiffMix</Name>"
    "<lua>print('<Technique><Name>Mix' .. Variable.MatDiffMixType .. '</Name><Pass>"
    "<RenderState State=\"TEXTUREFACTOR\" Value=\"Variable:Level\"/></Pass></Technique>')</lua>"
    "</Effect>";

// Every test gets the MatDiffMix meta effect and the Basic.Plain effect in storage.
class MetaMaterialTest : public MaterialTest {
 protected:
  void SetUp() override {
    MaterialTest::SetUp();
    if (HasFatalFailure()) return;
    m_Storage.Put("mix.xml", kMixEffect);
    m_Storage.Put("plain.xml", EffectFile("Basic.Plain", {}, SimpleTechnique("plain")));
  }
  // Sets the static variable that kMixEffect's lua block concatenates into the technique name:
  // mixType 1 gives "Mix1".
  Material *MixMaterial(const std::string &name, int mixType) {
    Material *material = NewMaterial(name);
    material->SetEffectNameTemplate("MatDiffMix");
    material->SetStaticVariable("MatDiffMixType", mixType);
    return material;
  }
  // Reads the DWORD value of a technique variable.
  static DWORD ValueOf(Technique *technique, const std::string &name) {
    return *technique->GetVariable(name)->GetDWORD();
  }
};

TEST_F(MetaMaterialTest, StaticVariablesReachTheExpansionAndTheTechnique) {
  Material *material = MixMaterial("Mixed", 1);
  material->SetStaticVariable("Level", 7);
  // The first Apply builds the technique from the expansion.
  ASSERT_EQ(S_OK, material->Apply(m_device, 0));
  Technique *technique = material->GetTechnique();
  ASSERT_NE(nullptr, technique);
  EXPECT_EQ("Mix1", technique->GetName());
  // The expansion reads MatDiffMixType, so it counts as in use. Level is only a Variable reference
  // in the pass, so it does not.
  EXPECT_TRUE(material->GetStaticVariables().at("MatDiffMixType").inUse);
  EXPECT_FALSE(material->GetStaticVariables().at("Level").inUse);
  EXPECT_EQ(7u, ValueOf(technique, "Level"));
  // Apply sends Level through TEXTUREFACTOR.
  EXPECT_EQ(7u, m_pStates->GetRenderState(D3DRS_TEXTUREFACTOR));

  // An in-use value that changes rebuilds; the new technique still gets
  // every static value.
  material->SetStaticVariable("MatDiffMixType", 3);
  // A changed in-use value marks the material, and the next Apply rebuilds it.
  EXPECT_TRUE(material->IsChanged());
  ASSERT_EQ(S_OK, material->Apply(m_device, 0));
  technique = material->GetTechnique();
  EXPECT_EQ("Mix3", technique->GetName());
  EXPECT_EQ(7u, ValueOf(technique, "Level"));
  EXPECT_EQ(3u, ValueOf(technique, "MatDiffMixType"));
  EXPECT_EQ(7u, m_pStates->GetRenderState(D3DRS_TEXTUREFACTOR));

  // Neither an unread variable nor an unchanged value marks the material.
  material->SetStaticVariable("Level", 9);
  material->SetStaticVariable("MatDiffMixType", 3);
  EXPECT_FALSE(material->IsChanged());
  ASSERT_EQ(S_OK, material->Apply(m_device, 0));
  // Level 9 reaches the existing technique without a rebuild.
  EXPECT_EQ(9u, ValueOf(material->GetTechnique(), "Level"));
  EXPECT_EQ(9u, m_pStates->GetRenderState(D3DRS_TEXTUREFACTOR));

  // A plain effect keeps no static variables.
  material->SetEffectNameTemplate("Basic.Plain");
  ASSERT_NE(nullptr, material->GetTechnique());
  // Switching to Basic.Plain clears the static variables.
  EXPECT_TRUE(material->GetStaticVariables().empty());
}

TEST_F(MetaMaterialTest, EqualValuesShareOneCompilation) {
  Material *first = MixMaterial("First", 2);
  ASSERT_NE(nullptr, first->GetTechnique());
  EXPECT_EQ("Mix2", first->GetTechnique()->GetName());
  // The compiled-effect cache is looked up by file name and static values.
  Effect *cached = m_pManager->FindCompiledEffect("mix.xml", {{"MatDiffMixType", 2}});
  ASSERT_NE(nullptr, cached);
  ASSERT_EQ(1, cached->GetTechniqueCount());
  // Marks the cached copy: a material that takes it shows the mark.
  cached->GetTechnique(0).SetName("FromCache");

  Material *second = MixMaterial("Second", 2);
  ASSERT_NE(nullptr, second->GetTechnique());
  // The second material with equal values is built from the cached effect, yet gets a technique
  // object of its own.
  EXPECT_EQ("FromCache", second->GetTechnique()->GetName());
  EXPECT_NE(first->GetTechnique(), second->GetTechnique());

  // Value 4 has no cached entry, so it compiles anew, is named Mix4, and is cached as well.
  Material *third = MixMaterial("Third", 4);
  ASSERT_NE(nullptr, third->GetTechnique());
  EXPECT_EQ("Mix4", third->GetTechnique()->GetName());
  EXPECT_NE(nullptr, m_pManager->FindCompiledEffect("mix.xml", {{"MatDiffMixType", 4}}));
}

// LightTexCoordIndex comes from the light map's texture-coordinate index as a static variable, and
// the lua block names the technique after it: index 1 gives "Set1".
TEST_F(MetaMaterialTest, TexCoordIndexChangeExpandsAgain) {
  m_Storage.Put(
      "lit.xml",
      "<Effect><Name>Basic.Lit</Name><Condition><Texture>Light</Texture></Condition>"
      "<lua>print('<Technique><Name>Set' .. Variable.LightTexCoordIndex .. '</Name><Pass/></Technique>')"
      "</lua></Effect>");
  Material *material = NewMaterial("Lit");
  GiveMap(material, MaterialEffect::SlotLight, SolidTexture(0xFFFFFFFF));
  material->GetMaterialEffect().GetLightMap()->SetTexCoordIndex(1);
  ASSERT_EQ(S_OK, material->Apply(m_device, 0));
  EXPECT_EQ("Set1", material->GetTechnique()->GetName());
  EXPECT_TRUE(material->GetStaticVariables().count("LightTexCoordIndex"));

  material->GetMaterialEffect().GetLightMap()->SetTexCoordIndex(0);
  // This Apply notices the changed index and marks the material changed; the next Apply rebuilds
  // it as "Set0".
  ASSERT_EQ(S_OK, material->Apply(m_device, 0));
  EXPECT_TRUE(material->IsChanged());
  ASSERT_EQ(S_OK, material->Apply(m_device, 0));
  EXPECT_EQ("Set0", material->GetTechnique()->GetName());
}

TEST_F(MetaMaterialTest, CompiledTextIsDumpedWhenAsked) {
  // Saves the working directory so it can be restored after the dump.
  char previous[4096];
  ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
  const std::string dir = MakeTestDir("dump");
  // Works in a fresh test directory so the dump's relative CompiledMetaEffects path lands there.
  ASSERT_EQ(0, chdir(dir.c_str()));
  SetDumpCompiledMetaEffects(true);
  Material *material = MixMaterial("Dumped", 3);
  // UpdateEffect compiles now, while dumping is on; the second material compiles with dumping off.
  material->UpdateEffect();
  SetDumpCompiledMetaEffects(false);
  Material *quiet = MixMaterial("Quiet", 4);
  quiet->UpdateEffect();
  // Returns to the starting directory; the file is then read through the full path.
  ASSERT_EQ(0, chdir(previous));
  const std::string text = ReadWholeFile(dir + "CompiledMetaEffects/MatDiffMix.xml");
  // The dump holds the expanded text, here Mix3's technique, without the lua source.
  EXPECT_NE(std::string::npos, text.find("<Technique><Name>Mix3</Name>")) << text;
  EXPECT_EQ(std::string::npos, text.find("<lua>"));
}

TEST_F(MetaMaterialTest, ReloadRebuildsTheMaterialsThatUseTheEffect) {
  // Version 1 here and version 2 below let CheckUpdatedFiles tell that reload.xml changed.
  m_Storage.Put("reload.xml", EffectFile("Basic.Reload", {}, SimpleTechnique("old")), 1);
  Material *user = NewMaterial("User");
  user->SetEffectNameTemplate("Basic.Reload");
  Material *bystander = NewMaterial("Bystander");
  bystander->SetEffectNameTemplate("Basic.Plain");
  ASSERT_EQ(S_OK, user->Apply(m_device, 0));
  ASSERT_EQ(S_OK, bystander->Apply(m_device, 0));
  EXPECT_EQ("old", user->GetTechnique()->GetName());

  m_Storage.Put("reload.xml", EffectFile("Basic.Reload", {}, SimpleTechnique("new", 2)), 2);
  m_pManager->CheckUpdatedFiles();
  // Only the material using reload.xml is marked; the one on Basic.Plain stays unchanged.
  EXPECT_TRUE(user->IsChanged());
  EXPECT_FALSE(bystander->IsChanged());
  ASSERT_EQ(S_OK, user->Apply(m_device, 0));
  EXPECT_EQ("new", user->GetTechnique()->GetName());
  // The new technique has two passes.
  EXPECT_EQ(2, user->GetPassCount());
}

TEST_F(MetaMaterialTest, CopyChoosesAgainWithItsOwnMaps) {
  m_Storage.Put("diffuse.xml",
                EffectFile("Basic.Diffuse", {"Diffuse"},
                           "<Technique><Name>diffuse</Name><Pass><Stage><Texture Value=\"Variable:Diffuse\"/>"
                           "</Stage></Pass></Technique>"));
  Material *source = NewMaterial("Source");
  GiveMap(source, MaterialEffect::SlotDiffuse, SolidTexture(0xFF102030));
  source->SetAlphaRef(12);
  ASSERT_NE(nullptr, source->GetTechnique());

  // Copies the source under a new name. The copy keeps the alpha reference and starts changed, so
  // it chooses its effect again with its own maps.
  Material copy(*source, "Copy");
  EXPECT_EQ("Copy", copy.GetName());
  EXPECT_EQ(12, copy.GetAlphaRef());
  EXPECT_TRUE(copy.IsChanged());
  MaterialEffect &effect = copy.GetMaterialEffect();
  // The copy's diffuse map is the map in its own diffuse slot and carries the source's single
  // frame.
  EXPECT_EQ(effect.GetDiffuseMap(), effect.GetMapSlots()[MaterialEffect::SlotDiffuse].map);
  EXPECT_EQ(1u, effect.GetDiffuseMap()->GetFrameCount());
  Technique *technique = copy.GetTechnique();
  ASSERT_NE(nullptr, technique);
  EXPECT_EQ("diffuse", technique->GetName());
  // The copy has a technique object of its own, not the source's.
  EXPECT_NE(source->GetTechnique(), technique);
  ASSERT_EQ(S_OK, copy.Apply(m_device, 0));
  // The first texture made, the diffuse one, is bound to the Diffuse variable.
  EXPECT_EQ(m_Textures[0], technique->GetVariable("Diffuse")->GetTexture());
}

TEST_F(MetaMaterialTest, TuningLinksFollowTheRebuiltTechnique) {
  m_Storage.Put("tuned.xml",
                "<Effect><Name>Basic.Tuned</Name><Technique><Name>T</Name><Pass>"
                "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:Glow\" ParamX=\"GlowX\"/>"
                "</Pass></Technique></Effect>");
  Material *material = NewMaterial("Tuned");
  material->SetEffectNameTemplate("Basic.Tuned");
  // The control starts with Mat.GlowX at 0.5; RegisterTuningValues joins the "Mat." prefix to the
  // pass's ParamX "GlowX".
  TuningControl control;
  control.GetValue("Mat.GlowX", 0.5f);
  material->RegisterTuningValues(control, "Mat.");
  EXPECT_EQ(0.5f, material->GetTechnique()->GetVariable("Glow")->GetVector()->x);

  // A rebuild gives a fresh technique; the link writes into it.
  material->SetAmbientEffectNameTemplate("Basic.*");
  ASSERT_TRUE(material->IsChanged());
  control.GetValueRef("Mat.GlowX") = 0.75f;
  // After NotifyLinks the material is rebuilt and the value sits in the fresh technique, so
  // IsChanged reads false.
  control.NotifyLinks("Mat.GlowX");
  EXPECT_FALSE(material->IsChanged());
  EXPECT_EQ(0.75f, material->GetTechnique()->GetVariable("Glow")->GetVector()->x);
}

// The scene binds every material under "Scene.Materials.<name>.", the Bump_
// groups share "BumpMaterials.<group>." values, and after an effect reload the
// values reach the rebuilt techniques without being touched again.
TEST_F(MetaMaterialTest, SceneBindsMaterialValuesAndBindsThemAgainAfterAReload) {
  auto tunedEffect = [](const std::string &technique) {
    return "<Effect><Name>Basic.Tuned</Name><Technique><Name>" + technique +
           "</Name><Pass><PixelShaderConstant Type=\"Float4\" Value=\"Variable:Glow\" ParamX=\"GlowX\"/>"
           "</Pass></Technique></Effect>";
  };
  m_Storage.Put("tuned.xml", tunedEffect("old"), 1);
  Scene scene(m_device);
  // Spaces become underscores, so "Plain Wall" reads Scene.Materials.Plain_Wall. Bump_ names share
  // a group by their second part: Bump_Ice_01 and "Bump_Ice 02" both read BumpMaterials.Ice, and
  // the lower-case bump_Rock_x reads BumpMaterials.Rock.
  const char *const names[] = {"Plain Wall", "Bump_Ice_01", "Bump_Ice 02", "bump_Rock_x"};
  for (const char *name : names) {
    auto *material = new Material(name);
    material->SetEffectNameTemplate("Basic.Tuned");
    scene.SetMaterial(name, material);
  }
  TuningControl control;
  control.GetValue("Scene.Materials.Plain_Wall.GlowX", 0.25f);
  control.GetValue("BumpMaterials.Ice.GlowX", 0.5f);
  control.GetValue("BumpMaterials.Rock.GlowX", 0.75f);
  scene.RegisterTuningValues(&control, "Scene.");

  auto glow = [&](const char *name) {
    Technique *technique = scene.GetMaterial(name)->GetTechnique();
    // -1 marks a material without a technique.
    return technique ? technique->GetVariable("Glow")->GetVector()->x : -1.0f;
  };
  const float expected[] = {0.25f, 0.5f, 0.5f, 0.75f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(expected[i], glow(names[i])) << names[i];
  // An edited group value reaches every material of the group.
  control.GetValueRef("BumpMaterials.Ice.GlowX") = 0.125f;
  control.NotifyLinks("BumpMaterials.Ice.GlowX");
  EXPECT_EQ(0.125f, glow("Bump_Ice_01"));
  EXPECT_EQ(0.125f, glow("Bump_Ice 02"));

  // Version 2 makes CheckUpdatedFiles reload tuned.xml, so each material rebuilds on its next
  // Apply.
  m_Storage.Put("tuned.xml", tunedEffect("new"), 2);
  m_pManager->CheckUpdatedFiles();
  for (const char *name : names) {
    ASSERT_EQ(S_OK, scene.GetMaterial(name)->Apply(m_device, 0));
    EXPECT_EQ("new", scene.GetMaterial(name)->GetTechnique()->GetName());
  }
  // The Ice group keeps its edited 0.125 rather than the registered 0.5: rebuilt techniques read
  // the values the links hold now.
  const float reloaded[] = {0.25f, 0.125f, 0.125f, 0.75f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(reloaded[i], glow(names[i])) << names[i];
}

}  // namespace
