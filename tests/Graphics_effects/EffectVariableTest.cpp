// Typed effect variables: first write fixes the type, arrays clip to capacity.
#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "Engine/Graphics/EffectVariable.h"

namespace {

// The first typed write (a vector) fixes the type, and later writes of another type are ignored.
TEST(EffectVariableTest, FirstTypedWriteFixesTheScalarType) {
  EffectVariable v("Color", "Fx");
  v.SetVector(D3DXVECTOR4(1, 2, 3, 4)).SetDWORD(7);
  EXPECT_EQ(TVVector, v.GetType());
  // The DWORD write was ignored, so the default 0 is returned.
  EXPECT_EQ(0u, *v.GetDWORD());
  EXPECT_EQ(2.0f, v.GetVector()->y);
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  m._41 = 5;
  v.SetMatrix(m);
  // The ignored SetMatrix leaves the default identity in place, so _41 stays 0.
  EXPECT_EQ(0.0f, v.GetMatrix()->_41);
  EXPECT_EQ(1.0f, v.GetMatrix()->_11);  // identity by default
}

// An array write changes the type even after a scalar write, and a count above capacity is cut to
// the capacity with an error naming the effect and variable.
TEST(EffectVariableTest, ArraysClipToCapacityAndSwitchTheType) {
  D3DXVECTOR4 data[10];
  for (int i = 0; i < 10; ++i) data[i] = D3DXVECTOR4(float(i), 0, 0, 0);
  EffectVariable v("Bones", "Skin");
  D3DXMATRIX m;
  D3DXMatrixScaling(&m, 2, 2, 2);
  v.SetMatrix(m);
  v.SetArrayCapacity(8);
  // Started after setup, so only the array write's message is looked for.
  LogWatch log;
  v.SetVectorArray(data, 10);
  EXPECT_TRUE(Contains(log.Text(), "Error: constant float4 vector array too big (10 > 8) [Skin: Bones]\n"));
  EXPECT_EQ(TVVectorArray, v.GetType());
  EXPECT_EQ(8u, v.GetVectorArrayCount());
  EXPECT_EQ(2.0f, v.GetMatrix()->_11);  // the matrix stays stored

  EffectVariable fresh("Palette", "Skin");
  LogWatch quiet;
  // A null array with count 0 sets the type and logs nothing.
  fresh.SetMatrixArray(nullptr, 0);
  EXPECT_EQ(TVMatrixArray, fresh.GetType());
  EXPECT_EQ(0u, fresh.GetMatrixArrayCount());
  EXPECT_EQ("", quiet.Text());
  // No declared capacity: the count stays 0.
  fresh.SetMatrixArray(&m, 1);
  EXPECT_EQ(0u, fresh.GetMatrixArrayCount());
  EXPECT_TRUE(
      Contains(quiet.Text(), "Error: constant float4x4 matrix array too big (1 > 0) [Skin: Palette]\n"));
}

// The array is copied on write, and assigning copies the name, effect name, capacity and data.
TEST(EffectVariableTest, ArrayDataIsKeptWhenTheCallerBufferGoes) {
  EffectVariable v("BoneMatrices", "Skin");
  v.SetArrayCapacity(4);
  {
    std::vector<D3DXMATRIX> palette(3);
    for (int i = 0; i < 3; ++i) D3DXMatrixTranslation(&palette[i], float(i + 1), 0, 0);
    v.SetMatrixArray(palette.data(), 3);
    D3DXMATRIX zero;
    D3DXMatrixScaling(&zero, 0, 0, 0);
    // Overwriting the caller's buffer shows that the variable holds its own copy.
    palette.assign(3, zero);  // the caller reuses its buffer
  }
  ASSERT_EQ(3u, v.GetMatrixArrayCount());
  // Element 2 was built with translation i + 1 = 3, stored in _41.
  EXPECT_EQ(3.0f, v.GetMatrixArray()[2]._41);
  EffectVariable copy("x", "y");
  copy = v;
  EXPECT_EQ("BoneMatrices", copy.GetName());
  EXPECT_EQ("Skin", copy.GetEffectName());
  EXPECT_EQ(3u, copy.GetMatrixArrayCount());
  EXPECT_EQ(2.0f, copy.GetMatrixArray()[1]._41);
  EXPECT_EQ(4u, copy.GetArrayCapacity());
}

// SetTexture and copy construction each add a reference; clearing the texture or destroying a
// variable gives one back.
TEST(EffectVariableTest, TexturesAreCounted) {
  StubDirect3DTexture9 texture;
  unsigned before = texture.m_uRefs;
  {
    EffectVariable v("Diffuse", "Fx");
    v.SetTexture(&texture);
    EXPECT_EQ(before + 1, texture.m_uRefs);
    EffectVariable copy(v);
    EXPECT_EQ(before + 2, texture.m_uRefs);
    copy.SetTexture(nullptr);
    EXPECT_EQ(before + 1, texture.m_uRefs);
  }
  EXPECT_EQ(before, texture.m_uRefs);
}

struct PrintCase {
  const char *what;
  std::function<void(EffectVariable &)> set;
  const char *text;
};

// Print writes to the log: DWORD as signed (0xFFFFFFFF gives -1), floats with six decimals, matrix
// rows aligned under the first, and array entries one after another with no newline between them.
TEST(EffectVariableTest, PrintForms) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  D3DXVECTOR4 two[2] = {D3DXVECTOR4(1, 2, 3, 4), D3DXVECTOR4(5, 6, 7, 8)};
  const PrintCase cases[] = {
      {"undefined", [](EffectVariable &) {}, "TVUndefined:?;"},
      {"dword", [](EffectVariable &v) { v.SetDWORD(0xFFFFFFFF); }, "TVDWORD:-1"},
      {"vector", [](EffectVariable &v) { v.SetVector(D3DXVECTOR4(1, 0.5f, 0, -2)); },
       "TVVector:(1.000000, 0.500000, 0.000000, -2.000000)"},
      {"matrix", [&](EffectVariable &v) { v.SetMatrix(m); },
       "TVMatrix:(1.000000, 0.000000, 0.000000, 0.000000\n"
       "          0.000000, 1.000000, 0.000000, 0.000000\n"
       "          0.000000, 0.000000, 1.000000, 0.000000\n"
       "          0.000000, 0.000000, 0.000000, 1.000000)"},
      {"texture", [](EffectVariable &v) { v.SetTexture(nullptr); }, "TVTexture:(-----)"},
      {"vectors",
       [&](EffectVariable &v) {
         v.SetArrayCapacity(2);
         v.SetVectorArray(two, 2);
       },
       "TVVectorArray[0]:(1.000000, 2.000000, 3.000000, 4.000000)"
       "TVVectorArray[1]:(5.000000, 6.000000, 7.000000, 8.000000)"},
      {"matrices",
       [&](EffectVariable &v) {
         v.SetArrayCapacity(1);
         v.SetMatrixArray(&m, 1);
       },
       "TVMatrixArray[0]:(1.000000, 0.000000, 0.000000, 0.000000\n"
       "                  0.000000, 1.000000, 0.000000, 0.000000\n"
       "                  0.000000, 0.000000, 1.000000, 0.000000\n"
       "                  0.000000, 0.000000, 0.000000, 1.000000)"},
  };
  for (const PrintCase &c : cases) {
    // A new variable for each case, because the first typed write fixes the type.
    EffectVariable v("v", "e");
    c.set(v);
    // Started after the setter, so only Print's output is compared.
    LogWatch log;
    v.Print();
    EXPECT_EQ(c.text, log.Text()) << c.what;
  }
}

}  // namespace
