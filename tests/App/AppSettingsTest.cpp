// Defaults chosen from the adapter, the feature switches of a graphics
// quality, the fog values and the sound fade-in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "AppTestSupport.h"
#include "TestSupport.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Shell/UserOptions.h"

namespace {

// One row of adapter inputs (description, vendor id, pixel shader major and minor, video memory in
// megabytes, largest texture width) followed by the defaults InitDefaultSettings is expected to
// pick for them: GraphicsQuality, UseDesktopRes, ModeWidth and ModeFormat.
struct TAdapterCase {
  const char *description;
  DWORD vendor;
  int psMajor, psMinor;
  int64_t megabytes;
  DWORD maxTextureWidth;
  int quality, useDesktop, width, format;
};

// Makes the app see exactly one adapter, index 0. The identifier and the caps are zeroed first, so
// only the fields the case names are nonzero. The memset also leaves the description's last byte
// zero, which strncpy never overwrites, so the string always ends. Memory goes from megabytes to
// bytes: 512 becomes 536870912.
void SetAdapter(CAppUnderTest &app, const TAdapterCase &c) {
  std::memset(&app.m_Adapters[0].d3dAdapterIdentifier, 0, sizeof(D3DADAPTER_IDENTIFIER9));
  app.m_Adapters[0].d3dAdapterIdentifier.VendorId = c.vendor;
  std::strncpy(app.m_Adapters[0].d3dAdapterIdentifier.Description, c.description,
               sizeof(app.m_Adapters[0].d3dAdapterIdentifier.Description) - 1);
  app.m_dwNumAdapters = 1;
  app.m_dwAdapter = 0;
  std::memset(&app.m_d3dCaps, 0, sizeof(app.m_d3dCaps));
  app.m_d3dCaps.PixelShaderVersion = D3DPS_VERSION(c.psMajor, c.psMinor);
  app.m_d3dCaps.MaxTextureWidth = c.maxTextureWidth;
  app.m_iVideoMemory = c.megabytes * 1048576;
}

// Reading across rows: with the same vendor, shader version and 512 MB, a texture width of 8192
// expects quality 4 and 4096 expects 3. The 8 MB row expects format 23 where the 16 MB row expects
// 22. An 800 width always pairs with UseDesktopRes 0.
TEST(AppDefaults, FollowTheAdapterVendorShaderAndMemory) {
  const TAdapterCase cases[] = {
      {"", 0x10DE, 3, 0, 512, 8192, 4, 1, 1024, 22},
      {"", 0x10DE, 3, 0, 512, 4096, 3, 1, 1024, 22},
      {"", 0x1002, 2, 0, 257, 8192, 4, 1, 1024, 22},
      {"", 0x10DE, 3, 0, 256, 8192, 3, 1, 1024, 22},
      {"", 0x1002, 2, 0, 129, 2048, 3, 1, 1024, 22},
      {"", 0x1002, 2, 0, 128, 2048, 2, 0, 1024, 22},
      {"", 0x10DE, 2, 0, 65, 2048, 2, 0, 1024, 22},
      {"", 0x10DE, 2, 0, 64, 2048, 1, 0, 1024, 22},
      {"", 0x10DE, 2, 0, 16, 2048, 1, 0, 1024, 22},
      {"", 0x10DE, 2, 0, 8, 2048, 1, 0, 1024, 23},
      {"", 0x10DE, 1, 4, 512, 8192, 1, 0, 800, 22},
      {"", 0x8086, 3, 0, 1024, 8192, 1, 0, 800, 22},
      {"", 0x8086, 3, 0, 64, 8192, 0, 0, 800, 22},
      {"", 0x8086, 1, 3, 512, 8192, 0, 0, 800, 22},
      {"", 0x0000, 3, 0, 8, 16384, 0, 0, 800, 23},
      // A software renderer has no video memory to tell: with shaders it gets
      // the snowfall, and never a 16-bit mode.
      {"llvmpipe (LLVM 15.0.6, 256 bits)", 0x0000, 3, 0, 0, 16384, 1, 0, 800, 22},
      {"Mesa softpipe", 0x0000, 3, 0, 0, 16384, 1, 0, 800, 22},
      {"Software Rasterizer", 0x8086, 2, 0, 512, 8192, 1, 0, 800, 22},
      {"llvmpipe without shaders", 0x0000, 1, 4, 0, 16384, 0, 0, 800, 22},
  };
  // An adapter of unknown memory makes the platform ask the graphics driver,
  // whose state a later test's forked child must not inherit: the cases run
  // in a child of their own, which prints each failure.
  const int rc = RunInChild(MakeTestDir("defaults"), [&] {
    // Each row builds a fresh app, so no setting from an earlier row can leak into the next.
    for (const TAdapterCase &c : cases) {
      CAppUnderTest app;
      SetAdapter(app, c);
      app.InitDefaultSettings();
      // The label lists every input, so a failing EXPECT names its row. Most descriptions are
      // empty, so most labels begin with " vendor".
      std::string label = std::string(c.description) + " vendor " + std::to_string(c.vendor) + " ps " +
                          std::to_string(c.psMajor) + "." + std::to_string(c.psMinor) + " " +
                          std::to_string(c.megabytes) + " MB max " + std::to_string(c.maxTextureWidth);
      EXPECT_EQ(app.m_Settings.Get("GraphicsQuality").GetInt(), c.quality) << label;
      EXPECT_EQ(app.m_Settings.Get("UseDesktopRes").GetInt(), c.useDesktop) << label;
      EXPECT_EQ(app.m_Settings.Get("ModeWidth").GetInt(), c.width) << label;
      // The table holds only the width. The height follows from it: 1024 expects 768, and the 800
      // rows expect 600.
      EXPECT_EQ(app.m_Settings.Get("ModeHeight").GetInt(), c.width == 1024 ? 768 : 600) << label;
      EXPECT_EQ(app.m_Settings.Get("ModeFormat").GetInt(), c.format) << label;
    }
    // The EXPECTs fail inside the child process. The parent learns of them only through this exit
    // code: 1 if any row failed.
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(0, rc) << "a case failed: see above";
}

// The first run's quality can come from the environment variable. "3", "0" and "4" are taken as
// given. "5" and "-1" are out of range, "2x" has trailing text, and "" is empty. These four expect
// 0, the same quality the unknown adapter row gets by itself, so they match the adapter's choice.
TEST(AppDefaults, TheEnvironmentMayChooseTheFirstRunsQuality) {
  const TAdapterCase unknown = {"", 0x0000, 3, 0, 8, 16384, 0, 0, 800, 23};
  const struct {
    const char *text;
    int quality;
  } cases[] = {{"3", 3}, {"0", 0}, {"4", 4}, {"5", 0}, {"-1", 0}, {"2x", 0}, {"", 0}};
  for (const auto &c : cases) {
    // The last argument 1 overwrites the previous case's value, so each case sees only its own
    // text.
    setenv("FROSTMERE_GRAPHICS_QUALITY", c.text, 1);
    CAppUnderTest app;
    SetAdapter(app, unknown);
    app.InitDefaultSettings();
    EXPECT_EQ(app.m_Settings.Get("GraphicsQuality").GetInt(), c.quality) << '"' << c.text << '"';
  }
  // Removed so that later tests in this process get the adapter-chosen quality again.
  unsetenv("FROSTMERE_GRAPHICS_QUALITY");
}

TEST(AppDefaults, SceneVolumesReplaceTheShellsAndTheTextsAreTheProducts) {
  CAppUnderTest app;
  SetAdapter(app, {"", 0x10DE, 3, 0, 512, 8192, 4, 1, 1024, 22});
  app.InitDefaultSettings();
  EXPECT_EQ(app.m_Settings.Get("MusicVolumePercentage").GetInt(), 60);
  EXPECT_EQ(app.m_Settings.Get("SoundsVolumePercentage").GetInt(), 80);
  EXPECT_EQ(app.m_Settings.Get("CameraRockingPercentage").GetInt(), 100);
  EXPECT_EQ(app.m_Settings.Get("ShowPeople").GetInt(), 1);
  // GammaControl is not one of the scene's own values, so it keeps the shell's default of 50.
  EXPECT_EQ(app.m_Settings.Get("GammaControl").GetInt(), 50) << "the shell's defaults stay";
  EXPECT_EQ(app.GetProductName(), "Frostmere");
  EXPECT_EQ(app.GetProductId(), "frostmere");
  EXPECT_EQ(app.GetVersion(), "1.0");
}

// The settings window shows these defaults for options the file does not
// hold: they must be what the program uses.
TEST(AppDefaults, TheSettingsWindowShowsTheProgramsDefaults) {
  CAppUnderTest app;
  SetAdapter(app, {"", 0x10DE, 3, 0, 512, 8192, 4, 1, 1024, 22});
  app.InitDefaultSettings();
  // Every user option the settings window lists is checked against the defaults
  // InitDefaultSettings just wrote.
  for (const TUserOption &option : GetUserOptions()) {
    // A negative m_iDefault means the option has no fixed default. Then the test only requires
    // that the setting exists as an integer.
    if (option.m_iDefault < 0) {
      EXPECT_TRUE(app.m_Settings.Has(option.m_pSetting, Node::KindInt)) << option.m_pSetting;
      continue;
    }
    EXPECT_EQ(app.m_Settings.Get(option.m_pSetting).GetInt(), option.m_iDefault) << option.m_pSetting;
    // The stored default, converted to the value the window displays, must fall within the
    // option's m_iMin..m_iMax range.
    const int shown = UserOptionShownValue(option, option.m_iDefault);
    EXPECT_TRUE(shown >= option.m_iMin && shown <= option.m_iMax) << option.m_pSetting;
  }
}

// The first five fields are inputs: quality, ps, ShowPeople and the DisableEnvBump tuning value,
// plus the expected water quality. The booleans are the expected switches, in the order the loop
// checks them.
struct TSwitchCase {
  int quality, ps, showPeople;
  float disableEnvBump;
  int water;
  bool fullTextures, shader20, advancedIce, disableEnvBumpOn, leaves, snowfall, highQuality, people, shadows;
};

// A few rows stand out. DisableEnvBump 1.0 turns m_bDisableEnvBump on even at quality 4. Quality 5
// expects water 0 where quality 4 expects 2. ShowPeople 0 turns off both people and projection
// shadows.
TEST(AppSwitches, FollowQualityPixelShaderAndSettings) {
  const TSwitchCase cases[] = {
      {4, 20, 1, 0.0f, 2, true, true, true, false, true, true, true, true, true},
      {4, 30, 1, 1.0f, 2, true, true, true, true, true, true, true, true, true},
      {3, 30, 1, 0.0f, 2, true, true, false, false, true, true, true, true, true},
      {2, 14, 1, 0.0f, 0, true, false, false, true, true, true, false, true, true},
      {2, 20, 1, 0.0f, 1, true, true, false, true, true, true, false, true, true},
      {1, 30, 1, 0.0f, 1, false, true, false, true, false, true, false, true, false},
      {0, 30, 1, 0.0f, 1, false, true, false, true, false, false, false, true, false},
      {5, 30, 1, 0.0f, 0, true, true, true, false, true, true, true, true, true},
      {4, 30, 0, 0.0f, 2, true, true, true, false, true, true, true, false, false},
  };
  for (const TSwitchCase &c : cases) {
    CAppUnderTest app;
    app.m_Settings.Get("ShowPeople") = Node::TEntry(c.showPeople);
    // GetValue returns a reference to the stored value, created at 0 if absent. The assignment is
    // what SetFeatureSwitches then reads.
    app.m_TuningControl.GetValue("DisableEnvBump", 0.0f) = c.disableEnvBump;
    app.SetFeatureSwitches(c.quality, c.ps);
    std::string label = "quality " + std::to_string(c.quality) + " ps " + std::to_string(c.ps) + " people " +
                        std::to_string(c.showPeople) + " DisableEnvBump " + std::to_string(c.disableEnvBump);
    EXPECT_EQ(app.m_iWaterQuality, c.water) << label;
    EXPECT_EQ(app.m_bFullSizeTextures != 0, c.fullTextures) << label;
    EXPECT_EQ(app.m_bShader20, c.shader20) << label;
    EXPECT_EQ(app.m_bAdvancedIce, c.advancedIce) << label;
    EXPECT_EQ(app.m_bDisableEnvBump, c.disableEnvBumpOn) << label;
    EXPECT_EQ(app.m_bLeaves, c.leaves) << label;
    EXPECT_EQ(app.m_bSnowfall, c.snowfall) << label;
    EXPECT_EQ(app.m_iHighQuality, c.highQuality ? 1 : 0) << label;
    EXPECT_EQ(app.m_bPeople, c.people) << label;
    EXPECT_EQ(app.m_bProjectionShadows, c.shadows) << label;
    EXPECT_FALSE(app.m_bGlow) << label;
    // Whether the Bump map type is enabled is global state, not part of the app. It is expected to
    // follow m_bShader20.
    EXPECT_EQ(IsMaterialMapTypeEnabled(GetMaterialMapId("Bump")), c.shader20) << label;
  }
  // Turns the global bump map switch back on, since the rows above may leave it off, so later
  // tests start with bump maps enabled.
  SetBumpMapsEnabled(true);
}

// A scene of materials with and without the bump and environment-alpha pair.
struct TEnvBumpScene {
  // Each fixture owns its own scene, so every loop pass and block starts with an empty material
  // set.
  std::unique_ptr<Scene> scene = std::make_unique<Scene>(nullptr);
  Material *Add(const char *name, bool bump, bool envAlpha) {
    Material *material = new Material(name);
    material->SetMapPresent(MaterialEffect::SlotBump, bump);
    material->SetMapPresent(MaterialEffect::SlotEnvironmentAlpha, envAlpha);
    // The colors are copied, changed and written back. The distinct values (diffuse 0.2, ambient
    // 0.1, power 7) let the tests see which fields InitEnvBumpMaterials overwrote.
    D3DMATERIAL9 colors = material->GetD3DMaterial();
    colors.Diffuse = {0.2f, 0.3f, 0.4f, 0.5f};
    colors.Ambient = {0.1f, 0.1f, 0.1f, 1.0f};
    colors.Power = 7.0f;
    material->SetD3DMaterial(colors);
    scene->SetMaterial(name, material);
    return material;
  }
};

TEST(AppEnvBumpMaterials, BothMapsGiveWhiteDiffuseThenShader20EffectsOrNoMaps) {
  // Runs once with env-bump enabled and once disabled, each time on a new fixture and a new app.
  for (bool disable : {false, true}) {
    TEnvBumpScene fixture;
    Material *both = fixture.Add("Both", true, true);
    Material *bumpOnly = fixture.Add("BumpOnly", true, false);
    Material *envAlphaOnly = fixture.Add("EnvAlphaOnly", false, true);
    CAppUnderTest app;
    // The app borrows the fixture's scene only for the InitEnvBumpMaterials call. The pointer is
    // cleared right after it.
    app.m_pMainScene = fixture.scene.get();
    app.m_bDisableEnvBump = disable;
    app.InitEnvBumpMaterials();
    app.m_pMainScene = nullptr;

    // Only the material with both maps changes. Its diffuse becomes white 1,1,1,1, while ambient
    // 0.1 and power 7 stay. When disabled, both maps are removed and the template stays "Basic.*".
    // Otherwise both maps stay and the template becomes "Basic.*2\\.0".
    const D3DMATERIAL9 &changed = both->GetD3DMaterial();
    EXPECT_FLOAT_EQ(changed.Diffuse.r, 1.0f) << disable;
    EXPECT_FLOAT_EQ(changed.Diffuse.g, 1.0f) << disable;
    EXPECT_FLOAT_EQ(changed.Diffuse.b, 1.0f) << disable;
    EXPECT_FLOAT_EQ(changed.Diffuse.a, 1.0f) << disable;
    EXPECT_FLOAT_EQ(changed.Ambient.r, 0.1f) << disable;
    EXPECT_FLOAT_EQ(changed.Power, 7.0f) << disable;
    EXPECT_EQ(both->IsMapPresent(MaterialEffect::SlotBump), !disable);
    EXPECT_EQ(both->IsMapPresent(MaterialEffect::SlotEnvironmentAlpha), !disable);
    EXPECT_EQ(both->GetEffectNameTemplate(), disable ? "Basic.*" : "Basic.*2\\.0");

    // A material with just one of the two maps keeps its diffuse 0.2, its template and its single
    // map in both passes.
    for (Material *untouched : {bumpOnly, envAlphaOnly}) {
      EXPECT_FLOAT_EQ(untouched->GetD3DMaterial().Diffuse.r, 0.2f) << untouched->GetName();
      EXPECT_EQ(untouched->GetEffectNameTemplate(), "Basic.*") << untouched->GetName();
    }
    EXPECT_TRUE(bumpOnly->IsMapPresent(MaterialEffect::SlotBump));
    EXPECT_TRUE(envAlphaOnly->IsMapPresent(MaterialEffect::SlotEnvironmentAlpha));
  }
}

// Reads the frame rate of the map in the material's diffuse slot, where LinkRedstarFrameRate's
// value is expected to land.
float DiffuseFrameRate(Material *material) {
  return material->GetMaterialEffect().GetMapSlots()[MaterialEffect::SlotDiffuse].map->GetFrameRate();
}

// Three situations: an edit after linking, a value stored before linking, and a scene with no
// "Redstar 01" material.
TEST(AppRedstar, FrameRateFollowsItsTuningValue) {
  {
    TEnvBumpScene fixture;
    Material *star = fixture.Add("Redstar 01", false, false);
    CAppUnderTest app;
    app.m_pMainScene = fixture.scene.get();
    app.LinkRedstarFrameRate();
    EXPECT_FLOAT_EQ(DiffuseFrameRate(star), 1.0f) << "created with its default";
    app.m_TuningControl.GetValue("Redstar_FPS", 0.0f) = 12.5f;
    app.m_TuningControl.NotifyLinks("Redstar_FPS");
    EXPECT_FLOAT_EQ(DiffuseFrameRate(star), 12.5f);
    // Once the scene is gone an edit reaches nothing.
    app.m_pMainScene = nullptr;
    app.m_TuningControl.NotifyLinks("Redstar_FPS");
  }
  {
    TEnvBumpScene fixture;
    Material *star = fixture.Add("Redstar 01", false, false);
    CAppUnderTest app;
    app.m_TuningControl.GetValue("Redstar_FPS", 0.0f) = 4.0f;
    app.m_pMainScene = fixture.scene.get();
    app.LinkRedstarFrameRate();
    app.m_pMainScene = nullptr;
    EXPECT_FLOAT_EQ(DiffuseFrameRate(star), 4.0f) << "a stored value wins over the default";
  }
  {
    TEnvBumpScene fixture;
    // Only the name "Redstar 01" is looked for. "Redstar 02" does not match, so linking creates no
    // tuning value.
    fixture.Add("Redstar 02", false, false);
    CAppUnderTest app;
    app.m_pMainScene = fixture.scene.get();
    app.LinkRedstarFrameRate();
    app.m_pMainScene = nullptr;
    EXPECT_FALSE(app.m_TuningControl.HasValue("Redstar_FPS")) << "no star, no value";
  }
}

TEST(AppFog, TunedValuesBecomeTheFogParameters) {
  struct {
    float value;
    int byte;
  } channels[] = {{0.5f, 128}, {1.2f, 255}, {1.0f, 255}, {-0.1f, 0}, {0.0f, 0}, {0.06f, 15}, {0.998f, 254}};
  for (const auto &c : channels) {
    CAppUnderTest app;
    app.m_TuningControl.GetValue("Fog.Color.r", 0.0f) = c.value;
    app.m_TuningControl.GetValue("Fog.Color.b", 0.0f) = c.value;
    app.InitFog();
    D3DCOLOR color = app.m_FogParams.m_dwColor;
    EXPECT_EQ(static_cast<int>((color >> 16) & 0xFF), c.byte) << c.value;
    EXPECT_EQ(static_cast<int>(color & 0xFF), c.byte) << c.value;
    EXPECT_EQ(static_cast<int>((color >> 8) & 0xFF), 0) << c.value;
    EXPECT_EQ(color >> 24, 255u) << c.value;
  }

  struct {
    float value;
    DWORD mode;
  } modes[] = {{2.9f, 2}, {3.0f, 3}, {0.0f, 0}};
  for (const auto &c : modes) {
    CAppUnderTest app;
    app.m_TuningControl.GetValue("Fog.Mode", 0.0f) = c.value;
    app.InitFog();
    EXPECT_EQ(app.m_FogParams.m_dwMode, c.mode) << c.value;
  }

  CAppUnderTest fresh;
  fresh.InitFog();
  EXPECT_EQ(fresh.m_FogParams.m_dwMode, 1u) << "an absent mode is created as exponential";
}

TEST(AppFog, BuiltInValuesAndLaterEdits) {
  CAppUnderTest app;
  // The app's built-in tuning values are loaded. The expected fog values below are what InitFog
  // makes of them.
  ASSERT_TRUE(app.m_TuningControl.LoadDefaultValues());
  app.InitFog();
  EXPECT_EQ(app.m_FogParams.m_dwMode, 2u);
  EXPECT_EQ(app.m_FogParams.m_dwColor, D3DCOLOR_ARGB(255, 15, 18, 31));
  EXPECT_FLOAT_EQ(app.m_FogParams.m_fDensity, 0.002f);  // a thin haze over the night scene
  EXPECT_NEAR(app.m_fWaterFogDensity, 0.000412004f, 1e-9f);

  // After InitFog, edits announced through NotifyLinks reach the fog parameters. Green 0.5 rounds
  // to 128, and red 15 and blue 31 are kept.
  app.m_TuningControl.GetValue("Fog.Density", 0.0f) = 0.25f;
  app.m_TuningControl.NotifyLinks("Fog.Density");
  app.m_TuningControl.GetValue("Fog.Color.g", 0.0f) = 0.5f;
  app.m_TuningControl.NotifyLinks("Fog.Color.g");
  EXPECT_FLOAT_EQ(app.m_FogParams.m_fDensity, 0.25f);
  EXPECT_EQ(app.m_FogParams.m_dwColor, D3DCOLOR_ARGB(255, 15, 128, 31));
}

// Background and ambient channels are value x 255 cut to 8 bits.
TEST(AppSceneColors, TunedChannelsArePackedAndFollowEdits) {
  // These channels are truncated and not clamped, unlike fog. 0.5 gives 127.5, stored as 127.
  // 0.999 gives 254.7, stored as 254. 1.5 gives 382, which cut to 8 bits is 382 − 256 = 126.
  struct {
    float value;
    int byte;
  } cases[] = {{0.5f, 127}, {1.0f, 255}, {1.5f, 126}, {0.0f, 0}, {0.999f, 254}};
  for (const auto &c : cases) {
    CAppUnderTest app;
    app.m_TuningControl.GetValue("BackgroundColor.g", 0.0f) = c.value;
    app.m_TuningControl.GetValue("Ambient.b", 0.0f) = c.value;
    app.LinkSceneColors();
    EXPECT_EQ(app.m_ClearColor, D3DCOLOR_XRGB(0, c.byte, 0)) << c.value;
    EXPECT_EQ(app.m_AmbientColor, D3DCOLOR_XRGB(0, 0, c.byte)) << c.value;
  }
  CAppUnderTest app;
  app.LinkSceneColors();
  // LinkSceneColors also links the mip-map bias. An edit to either value is seen only after its
  // NotifyLinks call. A red of 0.2 times 255 is 51.
  app.m_TuningControl.GetValue("MipMapLODBias", 0.0f) = -0.5f;
  app.m_TuningControl.NotifyLinks("MipMapLODBias");
  app.m_TuningControl.GetValue("BackgroundColor.r", 0.0f) = 0.2f;
  app.m_TuningControl.NotifyLinks("BackgroundColor.r");
  EXPECT_FLOAT_EQ(app.m_fMipMapBias, -0.5f);
  EXPECT_EQ(app.m_ClearColor, D3DCOLOR_XRGB(51, 0, 0));
}

// Sound effects rise linearly and the music along a sine over 3 s.
TEST(AppFrame, SoundsFadeInOverTheFirstSeconds) {
  // Over 3 s the effects volume is t/3 × 100, and the music factor is sin(t/3 × π/2). At t = 1.5
  // these are 50 and sin 45° ≈ 0.7071. At t = 2.4 they are 80 and sin 72° ≈ 0.9511.
  struct {
    float t;
    int percent;
    float factor;
  } cases[] = {{0.0f, 0, 0.0f}, {1.5f, 50, 0.70710678f}, {2.4f, 80, 0.95105652f}};
  for (const auto &c : cases) {
    CAppUnderTest app;
    // Without m_bSoundReady, UpdateFrame leaves m_iLastSoundsVolume at -1, as the quiet app below
    // shows.
    app.m_bSoundReady = true;
    app.m_Clock.SetTime(c.t);
    app.UpdateFrame();
    EXPECT_NEAR(app.m_iLastSoundsVolume, c.percent, 1) << c.t;
    EXPECT_NEAR(app.m_fSoundFadeFactor, c.factor, 0.01f) << c.t;
  }
  CAppUnderTest quiet;
  quiet.m_Clock.SetTime(1.5f);
  quiet.UpdateFrame();
  EXPECT_EQ(quiet.m_iLastSoundsVolume, -1) << "no sound effects, no volume change";
}

}  // namespace
