// Which effect a material takes: by its present map slots and its name
// template; what it does when none fits; pack records, their maps and their
// metadata.
#include <nlohmann/json.hpp>

#include "Engine/Scene/Scene.h"
#include "Engine/Scene/ScenePack.h"
#include "MaterialTestSupport.h"

namespace {

class EffectChoiceTest : public MaterialTest {
 protected:
  // The names and required map lists of these effects decide which one a material gets; Water lies
  // outside the Basic prefix, so only a template naming it can reach it.
  void PutBasicFamily() {
    m_Storage.Put("plain.xml", EffectFile("Basic.Plain", {}, SimpleTechnique("plain")));
    m_Storage.Put("diffuse.xml", EffectFile("Basic.Diffuse", {"Diffuse"}, SimpleTechnique("diffuse")));
    m_Storage.Put("dd.xml",
                  EffectFile("Basic.TwoDiffuse", {"Diffuse", "Diffuse"}, SimpleTechnique("twoDiffuse")));
    m_Storage.Put("dl.xml",
                  EffectFile("Basic.DiffuseLight", {"Light", "Diffuse"}, SimpleTechnique("diffuseLight")));
    m_Storage.Put("water.xml", EffectFile("Water", {"Diffuse"}, SimpleTechnique("water")));
  }
};

// An empty template leaves the default, which the log in the next test shows as "Basic.*". The
// template is matched against the whole effect name, so "Basic" alone fits none, "Water" fits only
// Water, and an invalid expression fits nothing. The combined diffuse-alpha slot counts as a
// Diffuse map, so Diffuse plus DiffuseAlpha meets the effect needing two Diffuse maps.
TEST_F(EffectChoiceTest, SlotsAndTemplateChooseTheEffect) {
  PutBasicFamily();
  struct Case {
    std::vector<int> slots;
    std::string nameTemplate;
    std::string technique;  // empty: nothing fits
  } cases[] = {
      {{}, "", "plain"},
      {{MaterialEffect::SlotDiffuse}, "", "diffuse"},
      {{MaterialEffect::SlotDiffuseAlpha}, "", "diffuse"},  // the combined map answers to "Diffuse"
      {{MaterialEffect::SlotLight, MaterialEffect::SlotDiffuse}, "", "diffuseLight"},
      {{MaterialEffect::SlotDiffuse, MaterialEffect::SlotDiffuseAlpha}, "", "twoDiffuse"},
      {{MaterialEffect::SlotDiffuse}, "Water", "water"},
      {{MaterialEffect::SlotDiffuse}, "Basic", ""},  // the whole Name must match
      {{MaterialEffect::SlotBump}, "", ""},
      {{MaterialEffect::SlotDiffuse}, "Basic.(", ""},  // not a valid expression
  };
  for (const Case &c : cases) {
    Material *material = NewMaterial("M");
    for (int slot : c.slots) material->SetMapPresent(slot, true);
    if (!c.nameTemplate.empty()) material->SetEffectNameTemplate(c.nameTemplate);
    // Asking for the technique makes the choice; when nothing fits, the checks expect no technique
    // and zero passes.
    Technique *technique = material->GetTechnique();
    if (c.technique.empty()) {
      EXPECT_EQ(nullptr, technique) << c.nameTemplate;
      EXPECT_EQ(0, material->GetPassCount());
    } else {
      ASSERT_NE(nullptr, technique) << c.technique;
      EXPECT_EQ(c.technique, technique->GetName());
      EXPECT_EQ(1, material->GetPassCount());
    }
    // Whichever way the choice goes, it leaves the material's changed flag clear.
    EXPECT_FALSE(material->IsChanged());
  }
}

TEST_F(EffectChoiceTest, NothingFitsIsLoggedAndDrawsNothing) {
  PutBasicFamily();
  Material *material = NewMaterial("Lonely");
  material->SetMapPresent(MaterialEffect::SlotBump, true);
  material->SetMapPresent(MaterialEffect::SlotLight, true);
  LogMark log;
  EXPECT_EQ(0, material->GetPassCount());
  EXPECT_EQ(E_FAIL, material->Apply(m_device, 0));
  // The message names the material, the template in force and the present maps.
  EXPECT_EQ("Lonely: FAILED to find suitable effect \"Basic.*\" with maps: Bump Light\n", log.Text());
  // No device state was touched by the failed apply.
  EXPECT_EQ((DWORD)D3DCULL_CCW, m_pStates->GetRenderState(D3DRS_CULLMODE));

  // A material that drew before stops drawing when nothing fits any more.
  Material *other = NewMaterial("Other");
  other->SetMapPresent(MaterialEffect::SlotDiffuse, true);
  ASSERT_EQ(1, other->GetPassCount());
  // A new template forces a fresh choice; no Snow effect is stored, so the material that had one
  // pass drops to none and the failure is logged once.
  other->SetEffectNameTemplate("Snow.*");
  EXPECT_EQ(0, other->GetPassCount());
  EXPECT_EQ(E_FAIL, other->Apply(m_device, 0));
  EXPECT_EQ(1u, log.Count("Other: FAILED to find suitable effect \"Snow.*\" with maps: Diffuse\n"));
}

TEST_F(EffectChoiceTest, ApplySetsMaterialCullAndAlphaRef) {
  PutBasicFamily();
  Material *material = NewMaterial("Default");
  // A material from NewMaterial starts two-sided, so Apply turns culling off. Apply also sets the
  // alpha reference and a device material with white diffuse and ambient.
  EXPECT_TRUE(material->IsTwoSided());
  material->SetAlphaRef(77);
  ASSERT_EQ(S_OK, material->Apply(m_device, 0));
  EXPECT_EQ((DWORD)D3DCULL_NONE, m_pStates->GetRenderState(D3DRS_CULLMODE));
  EXPECT_EQ(77u, m_pStates->GetRenderState(D3DRS_ALPHAREF));
  D3DMATERIAL9 onDevice;
  m_device->GetMaterial(&onDevice);
  EXPECT_EQ(1.0f, onDevice.Diffuse.r);
  EXPECT_EQ(1.0f, onDevice.Ambient.b);

  std::unique_ptr<Material> black(CreateDefaultMaterial());
  EXPECT_EQ("", black->GetName());
  // CreateDefaultMaterial gives an unnamed material whose device colours are 0. Its Apply runs
  // after the first one, so finding counter-clockwise culling shows Apply sets the cull mode each
  // time rather than keeping the last one.
  black->SetTwoSided(false);
  ASSERT_EQ(S_OK, black->Apply(m_device, 0));
  EXPECT_EQ((DWORD)D3DCULL_CCW, m_pStates->GetRenderState(D3DRS_CULLMODE));
  m_device->GetMaterial(&onDevice);
  EXPECT_EQ(0.0f, onDevice.Diffuse.r);
  EXPECT_EQ(0.0f, onDevice.Ambient.a);
}

// A 2x2 24-bit BMP of one colour.
std::string SolidBmp(uint8_t r, uint8_t g, uint8_t b) {
  // The buffer holds 54 bytes of headers (the 14-byte file header and the 40-byte info header) and
  // 16 bytes of pixels. Each row of two 3-byte pixels is 6 bytes, padded to the 4-byte multiple 8,
  // and there are two rows.
  std::string bytes(54 + 16, '\0');
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&bytes[at], &v, 2); };
  bytes[0] = 'B';
  bytes[1] = 'M';
  put32(2, (uint32_t)bytes.size());
  put32(10, 54);
  put32(14, 40);
  put32(18, 2);
  put32(22, 2);
  put16(26, 1);
  put16(28, 24);
  put32(34, 16);
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < 2; ++x) {
      // Pixel (x, row) starts at 54 + row * 8 + x * 3 and is stored blue, green, red.
      size_t at = 54 + row * 8 + x * 3;
      bytes[at] = (char)b;
      bytes[at + 1] = (char)g;
      bytes[at + 2] = (char)r;
    }
  return bytes;
}

// Adds four images to a pack and indexes them by name: l.bmp is mid grey (128, 128, 128) and the
// others are (200, 100, 50).
class PackMaterialTest : public EffectChoiceTest {
 protected:
  void SetUp() override {
    EffectChoiceTest::SetUp();
    // If the base setup failed fatally, the rest is skipped, so no scene is built on it.
    if (HasFatalFailure()) return;
    m_pScene = std::make_unique<Scene>(m_device);
    for (const char *name : {"d.bmp", "a.bmp", "l.bmp", "b.bmp"}) {
      ScenePack::TextureImage *image = m_Pack.add_textureimage();
      image->set_name(name);
      image->set_data(name[0] == 'l' ? SolidBmp(128, 128, 128) : SolidBmp(200, 100, 50));
      m_Images[name] = image;
    }
  }
  void TearDown() override {
    // Materials were built with a pointer to the scene, so they are destroyed before it. Bump maps
    // are switched back on because one test turns that global setting off.
    m_Materials.clear();
    m_pScene.reset();
    SetBumpMapsEnabled(true);
    EffectChoiceTest::TearDown();
  }

  // The same colour goes into all four channels, with power 8 and one-sided; tests check these
  // values after loading.
  ScenePack::Material Record(const std::string &name) {
    ScenePack::Material record;
    record.set_name(name);
    for (ScenePack::Color *color : {record.mutable_diffuse(), record.mutable_ambient(),
                                    record.mutable_specular(), record.mutable_emissive()}) {
      color->set_r(0.5f);
      color->set_g(0.25f);
      color->set_b(1.0f);
      color->set_a(1.0f);
    }
    record.set_power(8.0f);
    record.set_twosided(false);
    return record;
  }
  static void AddMap(ScenePack::Material &record, const std::string &type, const std::string &texture,
                     int addressModes = 0) {
    // Each map holds one texture name and reads texture coordinate channel 0; addressModes
    // defaults to 0, which keeps clear the bit tested below.
    ScenePack::TextureMap *map = record.add_texturemap();
    map->set_typename_(type);
    map->set_addressmodes(addressModes);
    map->set_texcoordchannel(0);
    map->add_texture(texture);
  }
  Material *Make(const ScenePack::Material &record) {
    // The fixture holds the materials so they outlive the test body and go before the scene in
    // TearDown.
    m_Materials.push_back(std::make_unique<Material>(record, m_Images, m_pScene.get()));
    return m_Materials.back().get();
  }

  ScenePack::Scene m_Pack;
  TTextureImageIndex m_Images;
  std::unique_ptr<Scene> m_pScene;
};

TEST_F(PackMaterialTest, MapsFillTheirSlots) {
  PutBasicFamily();
  ScenePack::Material plain = Record("Plain");
  AddMap(plain, "Diffuse", "d.bmp");
  AddMap(plain, "Light", "l.bmp");
  Material *diffuseLight = Make(plain);
  // Diffuse fills bit 0 and Light fills bit 6 of the present-map mask, and with both present the
  // DiffuseLight effect is chosen. The record left alpharef unset, so it reads 0.
  EXPECT_EQ((1u << 0) | (1u << 6), diffuseLight->GetPresentMapMask());
  EXPECT_FALSE(diffuseLight->IsTwoSided());
  EXPECT_EQ(0, diffuseLight->GetAlphaRef());
  ASSERT_NE(nullptr, diffuseLight->GetTechnique());
  EXPECT_EQ("diffuseLight", diffuseLight->GetTechnique()->GetName());

  // Alpha after a diffuse map with address-mode bit 1: combined into slot 7.
  ScenePack::Material combined = Record("Combined");
  // The value 2 sets address-mode bit 1 on the diffuse map.
  AddMap(combined, "Diffuse", "d.bmp", 2);
  AddMap(combined, "Alpha", "a.bmp");
  Material *alpha = Make(combined);
  EXPECT_TRUE(alpha->IsMapPresent(MaterialEffect::SlotDiffuseAlpha));
  EXPECT_FALSE(alpha->IsMapPresent(MaterialEffect::SlotDiffuse));
  EXPECT_FALSE(alpha->IsMapPresent(MaterialEffect::SlotAlpha));
  EXPECT_TRUE(alpha->HasAlphaMap());

  // Without the bit the alpha map keeps its own slot.
  ScenePack::Material separate = Record("Separate");
  AddMap(separate, "Diffuse", "d.bmp");
  AddMap(separate, "Alpha", "a.bmp");
  Material *own = Make(separate);
  EXPECT_EQ((1u << 0) | (1u << 5), own->GetPresentMapMask());

  // Unknown and code-only types are reported; disabled bump maps are skipped
  // silently; the other maps still load.
  SetBumpMapsEnabled(false);
  ScenePack::Material odd = Record("Odd");
  AddMap(odd, "Glow", "d.bmp");
  AddMap(odd, "Projection", "d.bmp");
  AddMap(odd, "Bump", "b.bmp");
  AddMap(odd, "Diffuse", "d.bmp");
  LogMark log;
  Material *oddMaterial = Make(odd);
  // Glow is unknown and Projection is a type made only in code, so both are reported. With bump
  // maps disabled, the Bump map is dropped without a message, and only Diffuse (bit 0) remains.
  EXPECT_EQ("ERROR: material Odd, unknown map id Glow\nERROR: material Odd, unknown map id Projection\n",
            log.Text());
  EXPECT_EQ(1u << 0, oddMaterial->GetPresentMapMask());

  LogMark dump;
  alpha->Dump();
  own->Dump();
  // Dump lists the present maps by name; Separate has two.
  EXPECT_EQ("Material: Combined\nMaps: DiffuseAlpha\nMaterial: Separate\nMaps: Alpha, Diffuse\n",
            dump.Text());
}

TEST_F(PackMaterialTest, DiffuseAndLightMapsDrawTheirProduct) {
  m_Storage.Put("dl.xml", EffectFile("Basic.DiffuseLight", {"Diffuse", "Light"}, kDiffuseLightTechnique));
  ScenePack::Material record = Record("Ground");
  AddMap(record, "Diffuse", "d.bmp");
  AddMap(record, "Light", "l.bmp");
  // The light map reads the second texture coordinate channel.
  record.mutable_texturemap(1)->set_texcoordchannel(1);
  Material *material = Make(record);
  ASSERT_EQ(1, material->GetPassCount());
  EXPECT_EQ("DiffuseLight", material->GetTechnique()->GetName());
  // The effect multiplies the colours: 200, 100 and 50 times 128/255 come to about 100, 50 and 25,
  // which is 0x64, 0x32 and 0x19 with full alpha, within 4 per channel.
  EXPECT_TRUE(ColorNear(RenderCentre(material), 0xFF643219, 4));
}

// A diffuseMixMode string in the metadata switches the template to MatDiffMix.* and sets the
// static variable MatDiffMixType: OVERLAY gives 2, MULTIPLY 1 and COLOR 4. An unrecognised value,
// such as lower-case overlay or the number 3, still switches the template but gives 0. Other keys
// are ignored, and metadata without the key, or metadata that is an array, keeps Basic.*.
TEST_F(PackMaterialTest, MetadataChoosesTheMixEffect) {
  m_Storage.Put("mix.xml", EffectFile("MatDiffMix", {}, SimpleTechnique("mix")));
  PutBasicFamily();
  struct Case {
    std::string metadata;  // empty: none
    std::string nameTemplate;
    bool hasMixType;
    int mixType;
  } cases[] = {
      {"", "Basic.*", false, 0},
      {"{\"diffuseMixMode\": \"OVERLAY\"}", "MatDiffMix.*", true, 2},
      {"{\"diffuseMixMode\": \"MULTIPLY\", \"other\": 1}", "MatDiffMix.*", true, 1},
      {"{\"diffuseMixMode\": \"COLOR\"}", "MatDiffMix.*", true, 4},
      {"{\"diffuseMixMode\": \"overlay\"}", "MatDiffMix.*", true, 0},
      {"{\"diffuseMixMode\": 3}", "MatDiffMix.*", true, 0},
      {"{\"mode\": \"ADD\"}", "Basic.*", false, 0},
      {"[\"diffuseMixMode\"]", "Basic.*", false, 0},
  };
  for (const Case &c : cases) {
    ScenePack::Material record = Record("Mixed");
    // Empty metadata is left unset on the record.
    if (!c.metadata.empty()) record.set_metadata(c.metadata);
    Material *material = Make(record);
    EXPECT_EQ(c.nameTemplate, material->GetEffectNameTemplate()) << c.metadata;
    auto mix = material->GetStaticVariables().find("MatDiffMixType");
    ASSERT_EQ(c.hasMixType, mix != material->GetStaticVariables().end()) << c.metadata;
    if (c.hasMixType) {
      EXPECT_EQ(c.mixType, mix->second.value) << c.metadata;
    }
  }
}

TEST_F(PackMaterialTest, InvalidMetadataIsLoggedAndTheRestKept) {
  PutBasicFamily();
  for (const char *text :
       {"{\"diffuseMixMode\": \"OVERLAY\"", "{/* note */ \"diffuseMixMode\": \"ADD\"}", "nonsense"}) {
    ScenePack::Material record = Record("Broken");
    record.set_metadata(text);
    record.set_alpharef(40);
    AddMap(record, "Diffuse", "d.bmp");
    LogMark log;
    Material *material = Make(record);
    EXPECT_EQ(1u, log.Count("ERROR: material Broken, invalid metadata: ")) << text;
    // A failed parse leaves the metadata null and the template at Basic.*, while the alpha
    // reference, colours, power and maps from the record still load.
    EXPECT_TRUE(material->GetMetadata().is_null());
    EXPECT_EQ("Basic.*", material->GetEffectNameTemplate());
    EXPECT_EQ(40, material->GetAlphaRef());
    EXPECT_EQ(0.25f, material->GetD3DMaterial().Diffuse.g);
    EXPECT_EQ(8.0f, material->GetD3DMaterial().Power);
    ASSERT_NE(nullptr, material->GetTechnique());
    EXPECT_EQ("diffuse", material->GetTechnique()->GetName());
  }
}

}  // namespace

namespace {

// The first technique in the file is the default. SelectTechnique returns true only when it
// switches: an unknown name and the one already chosen both return false, and an unknown name
// keeps the current technique. The pass count follows the chosen technique: 3 for second and 1 for
// first.
TEST_F(EffectChoiceTest, TechniqueByName) {
  m_Storage.Put("two.xml",
                EffectFile("Basic.Two", {}, SimpleTechnique("first") + SimpleTechnique("second", 3)));
  Material *material = NewMaterial("Two");
  ASSERT_NE(nullptr, material->GetTechnique());
  EXPECT_EQ("first", material->GetTechnique()->GetName());
  EXPECT_FALSE(material->SelectTechnique("third"));
  EXPECT_EQ("first", material->GetTechnique()->GetName());
  EXPECT_TRUE(material->SelectTechnique("second"));
  EXPECT_EQ("second", material->GetTechnique()->GetName());
  EXPECT_EQ(3, material->GetPassCount());
  EXPECT_FALSE(material->SelectTechnique("second"));
  EXPECT_TRUE(material->SelectTechnique("first"));
  EXPECT_EQ(1, material->GetPassCount());
}

}  // namespace
