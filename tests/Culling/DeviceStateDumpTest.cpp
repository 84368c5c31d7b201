// The device-state dump: state names and value texts, the files of a dump,
// values the device does not give, and dump sessions that never overwrite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Graphics/DeviceStateDump.h"
#include "RecordingDevice.h"

namespace {

// Reads the whole file as text through stream iterators; a file that cannot be opened gives an
// empty string, so a later find or rfind reports that the text is absent instead of throwing.
std::string ReadAll(const std::string &path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Refuses the fog colour read and every texture stage state read with D3DERR_INVALIDCALL, while
// all other render states come from the recording device, so a dump meets values the device does
// not give.
class RefusingDevice : public RecordingDevice {
 public:
  HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE state, DWORD *value) override {
    if (state == D3DRS_FOGCOLOR) return D3DERR_INVALIDCALL;
    return RecordingDevice::GetRenderState(state, value);
  }
  HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD *) override {
    return D3DERR_INVALIDCALL;
  }
};

class DeviceStateDumpTest : public ::testing::Test {
 protected:
  // Each test points the device-state manager at its own refusing device, so the dump reads states
  // through it.
  void SetUp() override { CDeviceStateManager::GetInstance()->SetDevice(&m_Device); }
  void TearDown() override {
    // The session ends before the device is unhooked, so a test that fails midway does not leave
    // the next test inside an open session.
    EndDeviceStateDumpSession();
    CDeviceStateManager::GetInstance()->SetDevice(nullptr);
  }
  RefusingDevice m_Device;
};

}  // namespace

TEST(DeviceStateNames, StatesAndValues) {
  EXPECT_EQ(RenderStateName(27), "AlphaBlendEnable");
  EXPECT_EQ(RenderStateValueText(27, 1), "True");
  EXPECT_EQ(RenderStateValueText(27, 0), "False");
  EXPECT_EQ(RenderStateName(19), "SrcBlend");
  EXPECT_EQ(RenderStateValueText(19, 6), "InvSrcAlpha");
  // Value 99 names no blend mode for state 19, so the text is empty; state 999 is no state at all,
  // so both its name and its value text take the "Undefined: 999" form.
  EXPECT_EQ(RenderStateValueText(19, 99), "");
  EXPECT_EQ(RenderStateName(999), "Undefined: 999");
  EXPECT_EQ(RenderStateValueText(999, 1), "Undefined: 999");
  // A colour state prints its DWORD as lowercase hex with all eight digits.
  EXPECT_EQ(RenderStateValueText(34, 0xFF102030), "0xff102030");
  // This state's DWORD is read as float bits: 0x3F800000 is the IEEE pattern of 1.0, printed with
  // six decimals.
  EXPECT_EQ(RenderStateValueText(36, 0x3F800000), "1.000000");
  EXPECT_EQ(RenderStateValueText(151, 256), "0Weights");
  EXPECT_EQ(RenderStateName(162), "MustisampleMask");
  EXPECT_EQ(TextureStageStateName(24), "Flag");
  EXPECT_EQ(TextureStageValueText(4, 1), "Modulate");
  EXPECT_EQ(TextureStageValueText(2, 2), "Texture");
  // The plain value 2 above names "Texture"; the extra high bits in 0x22 make the lookup miss.
  EXPECT_EQ(TextureStageValueText(0x22, 2), "") << "a source with a modifier has no name";
  EXPECT_EQ(TextureStageValueText(256, 24), "Projected");
  EXPECT_EQ(TextureStageStateName(12), "Undefined: 12");
  EXPECT_EQ(SamplerStateName(6), "MinFilter");
  EXPECT_EQ(SamplerValueText(3, 6), "Anisotropic");
  EXPECT_EQ(SamplerValueText(5, 1), "MirrorOnce");
  EXPECT_EQ(TransformName(256), "World");
  EXPECT_EQ(TransformName(17), "Texture1");
  // An unknown transform gives plain "Undefined", without the number that states get.
  EXPECT_EQ(TransformName(1), "Undefined");
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  // Only the first row is checked: four eight-character numbers, three ", " separators and a
  // newline make 32 + 6 + 1 = 39 characters.
  EXPECT_EQ(MatrixToText(m).substr(0, 39), "1.000000, 0.000000, 0.000000, 0.000000\n");
}

TEST_F(DeviceStateDumpTest, DumpWritesEveryFileAndSaysErrorForValuesNotGiven) {
  // Set before the dump so AlphaBlendEnable reads 1 and is written as "True".
  m_Device.m_RenderStates[D3DRS_ALPHABLENDENABLE] = 1;
  const std::string session = BeginDeviceStateDumpSession();
  ASSERT_FALSE(session.empty());
  DeviceStateDump("Box01_Mesh00_Pass00");
  // Each dump name becomes a subdirectory of the session path, joined by plain concatenation, so
  // the session string already ends with a separator.
  const std::string directory = session + "Box01_Mesh00_Pass00/";
  for (const char *name :
       {"RenderStates.txt", "TextureStageStates.txt", "Matrices.txt", "Material.txt", "Shaders.txt"})
    EXPECT_TRUE(std::filesystem::exists(directory + name)) << name;
  const std::string states = ReadAll(directory + "RenderStates.txt");
  EXPECT_NE(states.find("AlphaBlendEnable = True\n"), std::string::npos);
  // The refused fog colour still gets its line, with "error" as its value, rather than being left
  // out.
  EXPECT_NE(states.find("FogColor = error\n"), std::string::npos);
  // rfind from position 0 only tests whether the file starts with the text.
  EXPECT_EQ(states.rfind("ZEnable = ", 0), 0u) << "the list starts with state 7";
  const std::string stages = ReadAll(directory + "TextureStageStates.txt");
  // Every texture stage read is refused, so stage 0's first state is already "error", yet stages
  // are still listed through stage 7.
  EXPECT_EQ(stages.rfind("Stage: 0\n\tColorOp = error\n", 0), 0u);
  EXPECT_NE(stages.find("Stage: 7\n"), std::string::npos);
  const std::string matrices = ReadAll(directory + "Matrices.txt");
  EXPECT_EQ(matrices.rfind("World:\n", 0), 0u);
  EXPECT_NE(matrices.find("Projections:\n"), std::string::npos);
  EXPECT_NE(matrices.find("Texture07:\n"), std::string::npos);
}

TEST_F(DeviceStateDumpTest, SecondSessionDoesNotOverwriteTheFirst) {
  const std::string first = BeginDeviceStateDumpSession();
  DeviceStateDump("Same_Mesh00_Pass00");
  // A marker in the first session's dump directory: a second session that reused the path would
  // show the marker there or lose it.
  std::ofstream(first + "Same_Mesh00_Pass00/marker.txt") << "first";
  const std::string second = BeginDeviceStateDumpSession();
  DeviceStateDump("Same_Mesh00_Pass00");
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  // The marker keeps its text, so the second dump did not write into the first session's
  // directory.
  EXPECT_EQ(ReadAll(first + "Same_Mesh00_Pass00/marker.txt"), "first");
  EXPECT_TRUE(std::filesystem::exists(second + "Same_Mesh00_Pass00/RenderStates.txt"));
  EXPECT_FALSE(std::filesystem::exists(second + "Same_Mesh00_Pass00/marker.txt"));
  // Outside a session the name is used as given.
  EndDeviceStateDumpSession();
  EXPECT_EQ(ResolveDeviceStateDumpDirectory("Plain"), "Plain");
}
