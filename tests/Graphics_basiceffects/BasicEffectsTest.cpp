// The built-in effect files: each reads cleanly on the headless device and
// keeps a technique that needs no shader; every material of the generated
// packs finds exactly one "Basic" file; the diffuse-and-light-map file, the
// environment-map file and the per-light pass of the OmniPass example draw the
// expected pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "D3D9TestSupport.h"
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Graphics/EffectFileParser.h"
#include "Engine/Graphics/EffectManager.h"
#include "Engine/Scene/ScenePack.h"
#include "Engine/Utils/Storage.h"

namespace {

std::string ReadStorageFile(const std::string &name) {
  Storage::IStorage *storage = GetMainStorage();
  Storage::IStorageFile *file = storage->Open(name);
  if (!file) return std::string();
  std::string bytes(file->GetSize(), '\0');
  bytes.resize(file->Read(bytes.data(), static_cast<unsigned int>(bytes.size())));
  storage->Close(file);
  return bytes;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Join(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &line : lines) out += line + "\n";
  return out;
}

// The Technique elements of an effect text as [begin, end) byte ranges.
std::vector<std::pair<size_t, size_t>> TechniqueRanges(const std::string &text) {
  const std::string lower = Lower(text), close = "</technique>";
  std::vector<std::pair<size_t, size_t>> ranges;
  size_t at = 0;
  while ((at = lower.find("<technique", at)) != std::string::npos) {
    size_t end = lower.find(close, at);
    if (end == std::string::npos) break;
    ranges.emplace_back(at, end + close.size());
    at = end + close.size();
  }
  return ranges;
}

bool NamesShader(const std::string &text) {
  const std::string lower = Lower(text);
  return lower.find("<vertexshader") != std::string::npos || lower.find("<pixelshader") != std::string::npos;
}

// The names a material with these pack maps asks for: one per filled slot;
// an Alpha map goes into the diffuse slot when the diffuse map's address
// bits ask for the combination.
std::multiset<std::string> RequestedTextures(const ScenePack::Material &material) {
  bool combineAlpha = false;
  for (const auto &map : material.texturemap())
    if (map.typename_() == "Diffuse" && map.texture_size() > 0 && (map.addressmodes() & 2))
      combineAlpha = true;
  static const std::pair<const char *, const char *> kSlots[] = {
      {"Diffuse", "Diffuse"}, {"Diffuse2", "Diffuse2"},       {"Diffuse3", "Diffuse3"},
      {"Bump", "Bump"},       {"Environment", "Environment"}, {"Alpha", "Alpha"},
      {"Light", "Light"},     {"DiffuseAlpha", "Diffuse"},    {"EnvAlpha", "EnvironmentAlpha"}};
  std::multiset<std::string> names;
  for (const auto &map : material.texturemap()) {
    if (map.texture_size() == 0) continue;
    if (map.typename_() == "Alpha" && combineAlpha) continue;  // the diffuse slot already counts
    for (const auto &slot : kSlots)
      if (map.typename_() == slot.first) names.insert(slot.second);
  }
  return names;
}

std::multiset<std::string> Without(std::multiset<std::string> names, const std::vector<std::string> &drop) {
  for (const std::string &name : drop) names.erase(name);
  return names;
}

class BasicEffectsTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    if (HasFatalFailure()) return;
    CDeviceStateManager::GetInstance()->SetDevice(m_device);
  }
  void TearDown() override {
    EffectManager::DestroyInstance();
    if (m_device)
      for (DWORD stage = 0; stage < 8; ++stage) m_device->SetTexture(stage, nullptr);
    CDeviceStateManager::GetInstance()->SetDevice(nullptr);
    DeviceTest::TearDown();
  }

  struct Parsed {
    std::unique_ptr<Effect> effect = std::make_unique<Effect>();
    std::vector<std::string> messages;
    bool read = false;
  };
  static Parsed Parse(const std::string &text) {
    Parsed parsed;
    EffectFileParser parser;
    parsed.read = parser.ParseText(text.data(), text.size(), parsed.effect.get());
    parsed.messages = parser.messages;
    return parsed;
  }

  // A texture of width x 1 texels with the given colours, left to right.
  IDirect3DTexture9 *MakeTexture(const std::vector<D3DCOLOR> &texels) {
    IDirect3DTexture9 *texture = nullptr;
    EXPECT_EQ(D3D_OK, m_device->CreateTexture(static_cast<UINT>(texels.size()), 1, 1, 0, D3DFMT_A8R8G8B8,
                                              D3DPOOL_MANAGED, &texture, nullptr));
    if (!texture) return nullptr;
    D3DLOCKED_RECT locked;
    EXPECT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, 0));
    std::memcpy(locked.pBits, texels.data(), texels.size() * sizeof(D3DCOLOR));
    texture->UnlockRect(0);
    return texture;
  }

  // A quad over the whole target at z = 0 facing -Z; texture set 0 is fixed
  // at the middle, set 1 runs from u = 0 on the left to 1 on the right.
  void DrawQuad() {
    struct Vertex {
      float x, y, z, nx, ny, nz, u0, v0, u1, v1;
    } quad[4] = {{-1, -1, 0, 0, 0, -1, 0.5f, 0.5f, 0, 0.5f},
                 {1, -1, 0, 0, 0, -1, 0.5f, 0.5f, 1, 0.5f},
                 {1, 1, 0, 0, 0, -1, 0.5f, 0.5f, 1, 0.5f},
                 {-1, 1, 0, 0, 0, -1, 0.5f, 0.5f, 0, 0.5f}};
    EXPECT_EQ(D3D_OK, m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(Vertex)));
  }

  void PrepareDraw(D3DCOLOR clear) {
    CDeviceStateManager *states = CDeviceStateManager::GetInstance();
    const D3DMATRIX identity = Identity(), ortho = Ortho();
    states->SetTransform(D3DTS_WORLD, &identity);
    states->SetTransform(D3DTS_VIEW, &identity);
    states->SetTransform(D3DTS_PROJECTION, &ortho);
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2);
    ASSERT_EQ(D3D_OK, m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0));
  }
};

TEST_F(BasicEffectsTest, EveryEffectFileReadsCleanlyAndKeepsATechniqueWithoutShaders) {
  std::vector<std::string> names;
  ASSERT_TRUE(GetMainStorage()->List(".*\\.xml", &names));
  ASSERT_GE(names.size(), 8u);
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    std::string text = ReadStorageFile(name);
    ASSERT_FALSE(text.empty());
    // A meta-effect is read as the text its Lua blocks make.
    const bool meta = text.find("<lua>") != std::string::npos;
    if (meta) {
      const size_t open = text.find("<Name>"), close = text.find("</Name>");
      ASSERT_TRUE(open != std::string::npos && close != std::string::npos);
      Effect *effect =
          EffectManager::GetInstance(GetMainStorage())->GetEffect(text.substr(open + 6, close - open - 6));
      ASSERT_NE(effect, nullptr);
      ASSERT_TRUE(effect->IsMetaEffect());
      MakeMetaEffectWithoutStaticVariables(effect, nullptr);
      text = effect->GetMetaText().GetResultText();
      ASSERT_EQ(text.find("<lua>"), std::string::npos);
    }
    Parsed whole = Parse(text);
    EXPECT_TRUE(whole.read);
    EXPECT_TRUE(whole.messages.empty()) << Join(whole.messages);
    const auto ranges = TechniqueRanges(text);
    ASSERT_FALSE(ranges.empty());
    // The headless device runs shaders: nothing may have been dropped.
    EXPECT_EQ(whole.effect->GetTechniqueCount(), static_cast<int>(ranges.size()));

    // Skinning on the card needs a vertex shader: without one the figures
    // stay skinned on the processor with another effect.
    if (text.find("BoneMatrices") != std::string::npos) continue;
    // The last technique without shaders, read on its own as a device without
    // shader support would keep it.
    auto fixed = std::find_if(ranges.rbegin(), ranges.rend(), [&](const auto &r) {
      return !NamesShader(text.substr(r.first, r.second - r.first));
    });
    ASSERT_NE(fixed, ranges.rend()) << "no technique without shaders";
    const std::string alone = text.substr(0, ranges.front().first) +
                              text.substr(fixed->first, fixed->second - fixed->first) +
                              text.substr(ranges.back().second);
    Parsed single = Parse(alone);
    EXPECT_TRUE(single.messages.empty()) << Join(single.messages);
    ASSERT_EQ(single.effect->GetTechniqueCount(), 1);
    Technique &technique = single.effect->GetTechnique(0);
    ASSERT_GT(technique.GetPassCount(), 0);
    for (int p = 0; p < technique.GetPassCount(); ++p) {
      EXPECT_TRUE(technique.GetPass(p).GetVertexShaders().empty());
      EXPECT_TRUE(technique.GetPass(p).GetPixelShaders().empty());
      // A map's picture needs its texture bound on some stage.
      for (const TConditionTexture &slot : single.effect->GetConditionTextureList()) {
        if (slot.slotName == "Bump") continue;  // not drawn without shaders
        const auto &textures = technique.GetPass(p).GetTextures();
        EXPECT_TRUE(std::any_of(textures.begin(), textures.end(), [&](const auto &t) {
          return t.variable->GetName() == slot.slotName;
        })) << slot.slotName;
      }
    }
  }
}

TEST_F(BasicEffectsTest, EveryMaterialOfThePacksFindsExactlyOneBasicFile) {
  EffectManager *manager = EffectManager::GetInstance(GetMainStorage());
  ASSERT_NE(manager->FindEffect({}, "Basic.*"), nullptr);  // the default material
  const std::regex basic("Basic.*");
  auto candidates = [&](const std::multiset<std::string> &names) {
    const std::vector<std::string> list(names.begin(), names.end());
    int count = 0;
    // The shader-2.0 family also matches "Basic.*"; it is chosen by its own
    // template, and the plain file comes first in the listing.
    static const std::regex shader20(".*2\\.0");
    for (size_t i = 0; i < manager->GetEntryCount(); ++i)
      if (std::regex_match(manager->GetEntry(i).GetName(), basic) &&
          !std::regex_match(manager->GetEntry(i).GetName(), shader20) &&
          manager->GetEntry(i).MatchesTextures(list))
        ++count;
    return count;
  };

  // Sets the engine makes itself: no maps, and the ambient and water-clone
  // lookups.
  std::set<std::multiset<std::string>> required = {
      {}, {"Diffuse"}, {"Diffuse", "Light"}, {"Diffuse", "Alpha"}, {"Diffuse", "Alpha", "Light"}};
  std::set<std::string> slotsSeen;
  int materials = 0;
  for (const char *pack : {"Frostmere.SSS", "Space.SSS", "Planets.SSS"}) {
    SCOPED_TRACE(pack);
    Storage::IStorageFile *file = GetMainStorage()->Open(pack);
    ASSERT_NE(file, nullptr);
    ScenePack::Scene scene;
    {
      StorageFileInputStream stream(file);
      ASSERT_TRUE(scene.ParseFromZeroCopyStream(&stream));
    }
    GetMainStorage()->Close(file);
    for (const ScenePack::Material &material : scene.material()) {
      const std::multiset<std::string> authored = RequestedTextures(material);
      slotsSeen.insert(authored.begin(), authored.end());
      ++materials;
      required.insert(authored);
      required.insert(Without(authored, {"Bump"}));  // bump maps switched off
      if (authored.count("Bump") && authored.count("EnvironmentAlpha"))
        required.insert(Without(authored, {"Bump", "EnvironmentAlpha"}));
      // Water reflection clones.
      required.insert(
          Without(authored, {"Bump", "Environment", "EnvironmentAlpha", "Projection", "Specular"}));
    }
  }
  EXPECT_GT(materials, 10);
  for (const char *slot : {"Diffuse", "Light", "Alpha", "Environment"})
    EXPECT_TRUE(slotsSeen.count(slot)) << slot;

  for (const auto &names : required) {
    std::string shown;
    for (const std::string &name : names) shown += " " + name;
    SCOPED_TRACE("maps:" + shown);
    EXPECT_EQ(candidates(names), 1);
    const std::vector<std::string> list(names.begin(), names.end());
    Effect *effect = manager->FindEffect(list, "Basic.*");
    ASSERT_NE(effect, nullptr);
    EXPECT_GT(effect->GetTechniqueCount(), 0);
    EXPECT_FALSE(std::regex_match(effect->GetName(), std::regex(".*2\\.0"))) << effect->GetName();
  }

  // The OmniPass example is reached only through its own template and draws
  // its ambient part with the Basic file of the same maps.
  Effect *omni = manager->FindEffect({"Diffuse"}, "OmniPass.*");
  ASSERT_NE(omni, nullptr);
  ASSERT_GT(omni->GetTechniqueCount(), 0);
  EXPECT_EQ(omni->GetTechnique(0).GetName(), "OmniPass");
  EXPECT_FALSE(std::regex_match(omni->GetName(), basic));
}

TEST_F(BasicEffectsTest, DiffuseTimesLightMapTimesVertexLighting) {
  Parsed parsed = Parse(ReadStorageFile("BasicDiffuseLight.xml"));
  ASSERT_TRUE(parsed.messages.empty()) << Join(parsed.messages);
  ASSERT_EQ(parsed.effect->GetTechniqueCount(), 1);
  Technique &technique = parsed.effect->SelectTechnique();
  ASSERT_EQ(technique.GetPassCount(), 1);

  const D3DCOLOR diffuse = 0xFFC86432;                             // (200, 100, 50)
  const D3DCOLOR lightLeft = 0xFF80FF40, lightRight = 0xFFFF4080;  // read through set 1
  IDirect3DTexture9 *diffuseTexture = MakeTexture({diffuse});
  IDirect3DTexture9 *lightTexture = MakeTexture({lightLeft, lightRight});
  ASSERT_TRUE(diffuseTexture && lightTexture);
  technique.SetTexture("Diffuse", diffuseTexture);
  technique.SetTexture("Light", lightTexture);
  technique.SetDWORD("DiffuseTexCoordIndex", 0);
  technique.SetDWORD("LightTexCoordIndex", 1);
  for (const char *slot : {"Diffuse", "Light"}) {
    technique.SetDWORD(std::string(slot) + "TransformFlags", D3DTTFF_DISABLE);
    technique.SetDWORD(std::string(slot) + "AddressU", D3DTADDRESS_CLAMP);
    technique.SetDWORD(std::string(slot) + "AddressV", D3DTADDRESS_CLAMP);
  }

  auto expected = [&](D3DCOLOR light) {
    auto channel = [&](int shift) {
      const float d = ((diffuse >> shift) & 255) / 255.0f, l = ((light >> shift) & 255) / 255.0f;
      return static_cast<D3DCOLOR>(d * l * (128 / 255.0f) * 255 + 0.5f) << shift;
    };
    return 0xFF000000u | channel(16) | channel(8) | channel(0);
  };
  // The lighting is half grey either way: from the ambient light, or, when
  // the pass draws the ambient part of per-light drawing, from TextureFactor
  // put into stage 0's second colour argument with lighting off.
  for (bool ambientPart : {false, true}) {
    SCOPED_TRACE(ambientPart ? "ambient part" : "lit");
    CDeviceStateManager *states = CDeviceStateManager::GetInstance();
    D3DMATERIAL9 material{};
    material.Diffuse = {0, 0, 0, 1};
    material.Ambient = {1, 1, 1, 1};
    m_device->SetMaterial(&material);
    states->SetRenderState(D3DRS_AMBIENT, ambientPart ? 0xFF000000 : 0xFF808080);
    technique.SetDWORD("TextureFactor", ambientPart ? 0xFF808080 : 0xFF000000);
    PrepareDraw(0xFF000000);
    ASSERT_EQ(D3D_OK, m_device->BeginScene());
    technique.ApplyPass(0);
    if (ambientPart) {
      states->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
      states->SetRenderState(D3DRS_LIGHTING, FALSE);
    }
    DrawQuad();
    m_device->EndScene();

    const Image image = ReadTarget();
    EXPECT_TRUE(ColorNear(image.At(6, kSize / 2), expected(lightLeft), 3));
    EXPECT_TRUE(ColorNear(image.At(kSize - 6, kSize / 2), expected(lightRight), 3));
  }

  technique.SetTexture("Diffuse", nullptr);
  technique.SetTexture("Light", nullptr);
  m_device->SetTexture(0, nullptr);
  m_device->SetTexture(1, nullptr);
  diffuseTexture->Release();
  lightTexture->Release();
}

TEST_F(BasicEffectsTest, EnvironmentMapAddsTheReflectionOfTheViewRay) {
  Parsed parsed = Parse(ReadStorageFile("BasicDiffuseEnvironment.xml"));
  ASSERT_TRUE(parsed.messages.empty()) << Join(parsed.messages);
  Technique &technique = parsed.effect->SelectTechnique();

  // Every cube face its own colour. The quad lies at z = 0.5 in front of the
  // eye, wider than it is far: the view ray comes back along -Z in the middle
  // and off towards -X and +X near the left and right edges (the per-vertex
  // reflections are interpolated).
  IDirect3DCubeTexture9 *cube = nullptr;
  ASSERT_EQ(D3D_OK, m_device->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr));
  const D3DCOLOR faces[6] = {0xFFC80000, 0xFF0000C8, 0xFFC8C800, 0xFF00C8C8, 0xFFC800C8, 0xFF00C800};
  for (int face = 0; face < 6; ++face) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(D3D_OK, cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0));
    std::memcpy(locked.pBits, &faces[face], sizeof(D3DCOLOR));
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
  }
  IDirect3DTexture9 *grey = MakeTexture({0xFF404040});
  ASSERT_NE(grey, nullptr);
  technique.SetTexture("Diffuse", grey);
  technique.SetTexture("Environment", cube);
  technique.SetDWORD("DiffuseTexCoordIndex", 0);
  technique.SetDWORD("DiffuseTransformFlags", D3DTTFF_DISABLE);
  technique.SetDWORD("DiffuseAddressU", D3DTADDRESS_WRAP);
  technique.SetDWORD("DiffuseAddressV", D3DTADDRESS_WRAP);
  technique.SetDWORD("EnvironmentTexCoordIndex", D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
  technique.SetDWORD("EnvironmentTransformFlags", D3DTTFF_COUNT3);
  technique.SetMatrix("EnvironmentTransformMatrix", D3DXMATRIX(Identity()));
  technique.SetDWORD("TextureFactor", 0xFFFFFFFF);

  D3DMATERIAL9 material{};
  material.Diffuse = {0, 0, 0, 1};
  material.Ambient = {1, 1, 1, 1};
  m_device->SetMaterial(&material);
  CDeviceStateManager *states = CDeviceStateManager::GetInstance();
  states->SetRenderState(D3DRS_AMBIENT, 0xFF808080);
  PrepareDraw(0xFF000000);
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 0, 0, 0.5f);
  states->SetTransform(D3DTS_WORLD, &world);
  states->SetRenderState(D3DRS_LOCALVIEWER, TRUE);
  ASSERT_EQ(D3D_OK, m_device->BeginScene());
  technique.ApplyPass(0);
  DrawQuad();
  m_device->EndScene();

  // 0x40 lit by half grey, plus the face.
  const Image image = ReadTarget();
  EXPECT_TRUE(ColorNear(image.At(6, kSize / 2), 0xFF2020E8, 3));          // -X
  EXPECT_TRUE(ColorNear(image.At(kSize / 2, kSize / 2), 0xFF20E820, 3));  // -Z
  EXPECT_TRUE(ColorNear(image.At(kSize - 6, kSize / 2), 0xFFE82020, 3));  // +X

  technique.SetTexture("Diffuse", nullptr);
  technique.SetTexture("Environment", nullptr);
  m_device->SetTexture(0, nullptr);
  m_device->SetTexture(1, nullptr);
  grey->Release();
  cube->Release();
}

TEST_F(BasicEffectsTest, OmniPassLightPassAddsOneLightsDiffuseTerm) {
  // The quad is moved to z = 1 by its world matrix and the light sits at
  // (-1, 0, 0), in front of the quad's left edge; lighting
  // is per vertex, so each side carries its corners' value: left corners
  // N.L = 1/sqrt(2) at distance sqrt(2), right corners N.L = 1/sqrt(6) at
  // distance sqrt(6).
  struct Case {
    float attenuation[3];
    float left, right;  // factor on the light colour at the left and right corners
  } cases[] = {
      {{1, 0, 0}, 0.70711f, 0.40825f},
      {{1, 1, 0}, 0.70711f / (1 + 1.41421f), 0.40825f / (1 + 2.44949f)},
  };
  const D3DCOLOR background = 0xFF0A141E;
  const D3DXVECTOR4 lightColor(0.25f, 0.5f, 0.75f, 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.attenuation[1]);
    Parsed parsed = Parse(ReadStorageFile("OmniPassDiffuse.xml"));
    ASSERT_TRUE(parsed.messages.empty()) << Join(parsed.messages);
    Technique &technique = parsed.effect->SelectTechnique();
    ASSERT_EQ(technique.GetName(), "OmniPass");
    IDirect3DTexture9 *white = MakeTexture({0xFFFFFFFF});
    ASSERT_NE(white, nullptr);
    technique.SetTexture("Diffuse", white);
    technique.SetDWORD("DiffuseAddressU", D3DTADDRESS_WRAP);
    technique.SetDWORD("DiffuseAddressV", D3DTADDRESS_WRAP);
    // Both matrices go to the shader transposed.
    D3DXMATRIX world, projection(Ortho()), worldViewProjection, transposed;
    D3DXMatrixTranslation(&world, 0, 0, 1);
    D3DXMatrixMultiply(&worldViewProjection, &world, &projection);
    D3DXMatrixTranspose(&transposed, &worldViewProjection);
    technique.SetMatrix("WorldViewProjectionMatrix", transposed);
    D3DXMatrixTranspose(&transposed, &world);
    technique.SetMatrix("WorldMatrix", transposed);
    technique.SetVector("LightPosition", D3DXVECTOR4(-1, 0, 0, 0));
    technique.SetVector("LightMaterialDiffuse", lightColor);
    technique.SetVector("LightAttenuations",
                        D3DXVECTOR4(c.attenuation[0], c.attenuation[1], c.attenuation[2], 0));

    PrepareDraw(background);
    ASSERT_EQ(D3D_OK, m_device->BeginScene());
    technique.ApplyPass(0);
    DrawQuad();
    m_device->EndScene();
    m_device->SetVertexShader(nullptr);

    // Pixel x lies at the fraction (x + 0.5) / width between the left and the
    // right corners.
    auto expected = [&](int x) {
      const float t = (x + 0.5f) / kSize, factor = c.left + (c.right - c.left) * t;
      auto channel = [&](float light, int shift) {
        return static_cast<D3DCOLOR>(((background >> shift) & 255) + light * factor * 255 + 0.5f) << shift;
      };
      return 0xFF000000u | channel(lightColor.x, 16) | channel(lightColor.y, 8) | channel(lightColor.z, 0);
    };
    const Image image = ReadTarget();
    const int size = kSize;
    for (int x : {6, size / 2, size - 6}) EXPECT_TRUE(ColorNear(image.At(x, kSize / 2), expected(x), 3)) << x;

    technique.SetTexture("Diffuse", nullptr);
    m_device->SetTexture(0, nullptr);
    white->Release();
  }
}

}  // namespace
