#pragma once
// D3DX 9 effects: techniques, passes with their states, and parameters set
// by name or semantic around HLSL shader functions.
#include "d3d9.h"
#include "d3dx9math.h"
#include "d3dx9shader.h"

DECLARE_GUID(IID_ID3DXEffect);

// A parameter, technique or pass: the pointer the effect hands out, or the
// object's name.
typedef LPCSTR D3DXHANDLE;

// Begin flags.
#define D3DXFX_DONOTSAVESTATE (1 << 0)
#define D3DXFX_DONOTSAVESHADERSTATE (1 << 1)
#define D3DXFX_DONOTSAVESAMPLERSTATE (1 << 2)

struct ID3DXEffectPool;
typedef ID3DXEffectPool *LPD3DXEFFECTPOOL;

DECLARE_INTERFACE_(ID3DXEffect, IUnknown) {
  STDMETHOD(GetDevice)(LPDIRECT3DDEVICE9 * ppDevice) PURE;

  STDMETHOD_(D3DXHANDLE, GetParameterByName)(D3DXHANDLE hParent, LPCSTR pName) PURE;
  STDMETHOD_(D3DXHANDLE, GetParameterBySemantic)(D3DXHANDLE hParent, LPCSTR pSemantic) PURE;
  STDMETHOD_(D3DXHANDLE, GetTechnique)(UINT Index) PURE;
  STDMETHOD_(D3DXHANDLE, GetTechniqueByName)(LPCSTR pName) PURE;
  STDMETHOD_(D3DXHANDLE, GetPass)(D3DXHANDLE hTechnique, UINT Index) PURE;

  STDMETHOD(SetValue)(D3DXHANDLE hParameter, LPCVOID pData, UINT Bytes) PURE;
  STDMETHOD(SetBool)(D3DXHANDLE hParameter, BOOL b) PURE;
  STDMETHOD(SetInt)(D3DXHANDLE hParameter, INT n) PURE;
  STDMETHOD(SetFloat)(D3DXHANDLE hParameter, FLOAT f) PURE;
  STDMETHOD(GetFloat)(D3DXHANDLE hParameter, FLOAT * pf) PURE;
  STDMETHOD(SetVector)(D3DXHANDLE hParameter, const D3DXVECTOR4 *pVector) PURE;
  STDMETHOD(GetVector)(D3DXHANDLE hParameter, D3DXVECTOR4 * pVector) PURE;
  STDMETHOD(SetMatrix)(D3DXHANDLE hParameter, const D3DXMATRIX *pMatrix) PURE;
  STDMETHOD(GetMatrix)(D3DXHANDLE hParameter, D3DXMATRIX * pMatrix) PURE;
  STDMETHOD(SetTexture)(D3DXHANDLE hParameter, LPDIRECT3DBASETEXTURE9 pTexture) PURE;
  STDMETHOD(GetTexture)(D3DXHANDLE hParameter, LPDIRECT3DBASETEXTURE9 * ppTexture) PURE;

  STDMETHOD(SetTechnique)(D3DXHANDLE hTechnique) PURE;
  STDMETHOD_(D3DXHANDLE, GetCurrentTechnique)() PURE;
  STDMETHOD(ValidateTechnique)(D3DXHANDLE hTechnique) PURE;

  STDMETHOD(Begin)(UINT * pPasses, DWORD Flags) PURE;
  STDMETHOD(BeginPass)(UINT Pass) PURE;
  STDMETHOD(CommitChanges)() PURE;
  STDMETHOD(EndPass)() PURE;
  STDMETHOD(End)() PURE;

  STDMETHOD(OnLostDevice)() PURE;
  STDMETHOD(OnResetDevice)() PURE;
};
typedef ID3DXEffect *LPD3DXEFFECT;

// Compiles an effect from its text. Macro definitions are applied to the
// whole file (the effect syntax as well as the shader functions); include
// handlers and effect pools are not supported (pass null). Compiler messages
// go to ppCompilationErrors.
HRESULT WINAPI D3DXCreateEffect(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataLen,
                                const D3DXMACRO *pDefines, LPD3DXINCLUDE pInclude, DWORD Flags,
                                LPD3DXEFFECTPOOL pPool, LPD3DXEFFECT *ppEffect,
                                LPD3DXBUFFER *ppCompilationErrors);
