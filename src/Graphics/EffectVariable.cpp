/*
 * Holds the value of one named effect parameter, together with the names of the parameter and its
 * effect for log messages. The scalar, vector, matrix and texture setters share TakeType, so the
 * first of them to succeed fixes the type and later setters of another type change nothing. The
 * two array setters set the type directly and cut the data to m_dwArrayCapacity. Copies hold their
 * own reference to the texture, and Print writes the stored value to the global log.
 */
#include "Engine/Graphics/EffectVariable.h"

#include "Engine/Utils/Log.h"

EffectVariable::EffectVariable(const std::string &name, const std::string &effectName)
    : m_sName(name), m_sEffectName(effectName) {
  D3DXMatrixIdentity(&m_Matrix);
}

// Copying goes through operator=, which releases any texture this object already holds, so it
// relies on m_pTexture starting out null here.
EffectVariable::EffectVariable(const EffectVariable &other) : m_Matrix(other.m_Matrix) { *this = other; }

EffectVariable &EffectVariable::operator=(const EffectVariable &other) {
  if (this == &other) return *this;
  // AddRef comes before Release so that when two variables share one texture, its count never
  // drops to zero in between.
  if (other.m_pTexture) other.m_pTexture->AddRef();
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = other.m_pTexture;
  m_dwValue = other.m_dwValue;
  m_Vector = other.m_Vector;
  m_Matrix = other.m_Matrix;
  m_Type = other.m_Type;
  m_sName = other.m_sName;
  m_sEffectName = other.m_sEffectName;
  m_MatrixArray = other.m_MatrixArray;
  m_VectorArray = other.m_VectorArray;
  m_dwArrayCapacity = other.m_dwArrayCapacity;
  return *this;
}

EffectVariable::~EffectVariable() {
  if (m_pTexture) m_pTexture->Release();
}

// The first typed setter claims the type, and later ones must match it. For example, SetDWORD(3)
// then SetVector(v) leaves the type at TVDWORD and m_Vector unchanged, and SetVector returns
// without effect.
bool EffectVariable::TakeType(TypedValue type) {
  if (m_Type == TVUndefined) m_Type = type;
  return m_Type == type;
}

EffectVariable &EffectVariable::SetDWORD(DWORD value) {
  if (TakeType(TVDWORD)) m_dwValue = value;
  return *this;
}

EffectVariable &EffectVariable::SetVector(const D3DXVECTOR4 &value) {
  if (TakeType(TVVector)) m_Vector = value;
  return *this;
}

EffectVariable &EffectVariable::SetMatrix(const D3DXMATRIX &value) {
  if (TakeType(TVMatrix)) m_Matrix = value;
  return *this;
}

// The texture setter checks the type before touching reference counts, so a mismatched call
// neither adds nor drops a reference.
EffectVariable &EffectVariable::SetTexture(IDirect3DBaseTexture9 *texture) {
  if (!TakeType(TVTexture)) return *this;
  if (texture) texture->AddRef();
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = texture;
  return *this;
}

// A count above capacity is logged but still stored, cut to capacity. With capacity 4 and count 6,
// the first 4 matrices are kept. Null data stores an empty array.
EffectVariable &EffectVariable::SetMatrixArray(const D3DXMATRIX *data, DWORD count) {
  if (count > m_dwArrayCapacity)
    LogPrintf(GlobalLog, "Error: constant float4x4 matrix array too big (%u > %u) [%s: %s]\n",
              (unsigned)count, (unsigned)m_dwArrayCapacity, m_sEffectName.c_str(), m_sName.c_str());
  // Unlike TakeType, this replaces any earlier type.
  m_Type = TVMatrixArray;
  DWORD used = count < m_dwArrayCapacity ? count : m_dwArrayCapacity;
  if (!data) used = 0;
  m_MatrixArray.assign(data, data + used);
  return *this;
}

EffectVariable &EffectVariable::SetVectorArray(const D3DXVECTOR4 *data, DWORD count) {
  if (count > m_dwArrayCapacity)
    LogPrintf(GlobalLog, "Error: constant float4 vector array too big (%u > %u) [%s: %s]\n", (unsigned)count,
              (unsigned)m_dwArrayCapacity, m_sEffectName.c_str(), m_sName.c_str());
  m_Type = TVVectorArray;
  DWORD used = count < m_dwArrayCapacity ? count : m_dwArrayCapacity;
  if (!data) used = 0;
  m_VectorArray.assign(data, data + used);
  return *this;
}

// Most cases end without a newline, so the caller decides how lines break.
void EffectVariable::Print() const {
  switch (m_Type) {
    case TVUndefined:
      LogPrintf(GlobalLog, "TVUndefined:?;");
      break;
    case TVDWORD:
      LogPrintf(GlobalLog, "TVDWORD:%i", (int)m_dwValue);
      break;
    case TVVector:
      LogPrintf(GlobalLog, "TVVector:(%f, %f, %f, %f)", m_Vector.x, m_Vector.y, m_Vector.z, m_Vector.w);
      break;
    case TVMatrix: {
      const D3DXMATRIX &m = m_Matrix;
      LogPrintf(GlobalLog, "TVMatrix:(%f, %f, %f, %f\n", m._11, m._12, m._13, m._14);
      LogPrintf(GlobalLog, "          %f, %f, %f, %f\n", m._21, m._22, m._23, m._24);
      LogPrintf(GlobalLog, "          %f, %f, %f, %f\n", m._31, m._32, m._33, m._34);
      LogPrintf(GlobalLog, "          %f, %f, %f, %f)", m._41, m._42, m._43, m._44);
      break;
    }
    case TVTexture:
      LogPrintf(GlobalLog, "TVTexture:(-----)");
      break;
    case TVMatrixArray:
      for (size_t i = 0; i < m_MatrixArray.size(); ++i) {
        const D3DXMATRIX &m = m_MatrixArray[i];
        LogPrintf(GlobalLog, "TVMatrixArray[%i]:(%f, %f, %f, %f\n", (int)i, m._11, m._12, m._13, m._14);
        LogPrintf(GlobalLog, "                  %f, %f, %f, %f\n", m._21, m._22, m._23, m._24);
        LogPrintf(GlobalLog, "                  %f, %f, %f, %f\n", m._31, m._32, m._33, m._34);
        LogPrintf(GlobalLog, "                  %f, %f, %f, %f)", m._41, m._42, m._43, m._44);
      }
      break;
    case TVVectorArray:
      for (size_t i = 0; i < m_VectorArray.size(); ++i) {
        const D3DXVECTOR4 &v = m_VectorArray[i];
        LogPrintf(GlobalLog, "TVVectorArray[%i]:(%f, %f, %f, %f)", (int)i, v.x, v.y, v.z, v.w);
      }
      break;
    default:
      // Reached only when m_Type holds a value none of the cases above list.
      LogPrintf(GlobalLog, "Error in %s, line %u\n", "include/Engine/Effect", 86u);
      break;
  }
}
