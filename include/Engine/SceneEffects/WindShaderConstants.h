#pragma once
// Vertex-shader constant helpers shared by the wind-animated vegetation
// (leaves and grass), whose shaders evaluate the same sine series.
#include <d3d9.h>
#include <d3dx9math.h>

namespace WindShader {

// Odd-power coefficients (3, 5, 7, 9) of the shaders' sine series.
inline constexpr float kSineSeries[4] = {-0.161616161f, 0.00833330024f, -0.000198409994f, 0.00000275573097f};

inline void SetConstant(IDirect3DDevice9 *device, UINT reg, float x, float y, float z, float w) {
  const float v[4] = {x, y, z, w};
  device->SetVertexShaderConstantF(reg, v, 1);
}

inline void SetConstant(IDirect3DDevice9 *device, UINT reg, const D3DXVECTOR4 &v) {
  device->SetVertexShaderConstantF(reg, &v.x, 1);
}

// A matrix as the shaders read it (rows in registers reg..reg+3).
inline void SetTransposed(IDirect3DDevice9 *device, UINT reg, const D3DXMATRIX &m) {
  D3DXMATRIX t;
  D3DXMatrixTranspose(&t, &m);
  device->SetVertexShaderConstantF(reg, &t._11, 4);
}

}  // namespace WindShader
