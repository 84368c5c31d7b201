#pragma once
// One named, typed value of an effect, shared by the technique, its passes
// and whoever sets it.
#include <d3d9.h>
#include <d3dx9math.h>

#include <string>
#include <vector>

enum TypedValue {
  TVUndefined = 0,
  TVDWORD = 1,
  TVVector = 2,
  TVMatrix = 3,
  TVTexture = 4,
  TVMatrixArray = 5,
  TVVectorArray = 6,
};

class EffectVariable {
 public:
  EffectVariable(const std::string &name, const std::string &effectName);
  EffectVariable(const EffectVariable &other);
  EffectVariable &operator=(const EffectVariable &other);
  ~EffectVariable();

  std::string GetName() const { return m_sName; }
  const std::string &GetEffectName() const { return m_sEffectName; }
  void SetEffectName(const std::string &name) { m_sEffectName = name; }

  TypedValue GetType() const { return m_Type; }
  const DWORD *GetDWORD() const { return &m_dwValue; }
  const D3DXVECTOR4 *GetVector() const { return &m_Vector; }
  const D3DXMATRIX *GetMatrix() const { return &m_Matrix; }
  IDirect3DBaseTexture9 *GetTexture() const { return m_pTexture; }
  // Null while the array is empty.
  const D3DXMATRIX *GetMatrixArray() const { return m_MatrixArray.empty() ? nullptr : m_MatrixArray.data(); }
  DWORD GetMatrixArrayCount() const { return (DWORD)m_MatrixArray.size(); }
  const D3DXVECTOR4 *GetVectorArray() const { return m_VectorArray.empty() ? nullptr : m_VectorArray.data(); }
  DWORD GetVectorArrayCount() const { return (DWORD)m_VectorArray.size(); }
  DWORD GetArrayCapacity() const { return m_dwArrayCapacity; }
  void SetArrayCapacity(DWORD capacity) { m_dwArrayCapacity = capacity; }

  EffectVariable &SetDWORD(DWORD value);
  EffectVariable &SetVector(const D3DXVECTOR4 &value);
  EffectVariable &SetMatrix(const D3DXMATRIX &value);
  // The variable holds its own reference to the texture.
  EffectVariable &SetTexture(IDirect3DBaseTexture9 *texture);
  // The arrays are copied (clipped to the capacity); the caller's data may go
  // away afterwards. `data` may be null when `count` is 0.
  EffectVariable &SetMatrixArray(const D3DXMATRIX *data, DWORD count);
  EffectVariable &SetVectorArray(const D3DXVECTOR4 *data, DWORD count);

  void Print() const;

 private:
  bool TakeType(TypedValue type);

  DWORD m_dwValue = 0;
  D3DXVECTOR4 m_Vector{0, 0, 0, 0};
  D3DXMATRIX m_Matrix;
  IDirect3DBaseTexture9 *m_pTexture = nullptr;
  TypedValue m_Type = TVUndefined;
  std::string m_sName;
  std::string m_sEffectName;
  std::vector<D3DXMATRIX> m_MatrixArray;
  std::vector<D3DXVECTOR4> m_VectorArray;
  DWORD m_dwArrayCapacity = 0;
};
