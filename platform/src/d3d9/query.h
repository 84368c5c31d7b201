#pragma once
// IDirect3DQuery9 of types D3DQUERYTYPE_EVENT (a fence in the command stream)
// and D3DQUERYTYPE_OCCLUSION (the samples that passed between begin and end).
#include "object.h"

namespace d3d9 {

class EventQuery : public DeviceChild<IDirect3DQuery9> {
 public:
  explicit EventQuery(Device *device) : DeviceChild<IDirect3DQuery9>(device) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
  D3DQUERYTYPE STDMETHODCALLTYPE GetType() override { return D3DQUERYTYPE_EVENT; }
  DWORD STDMETHODCALLTYPE GetDataSize() override { return sizeof(BOOL); }
  // D3DISSUE_END places the fence after everything submitted so far.
  HRESULT STDMETHODCALLTYPE Issue(DWORD flags) override;
  // S_OK with TRUE once the commands before the fence have completed, else
  // S_FALSE; D3DGETDATA_FLUSH submits the pending commands first.
  HRESULT STDMETHODCALLTYPE GetData(void *data, DWORD size, DWORD flags) override;

 protected:
  ~EventQuery() override;

 private:
  GLsync m_fence = nullptr;
  bool m_issued = false;
};

class OcclusionQuery : public DeviceChild<IDirect3DQuery9> {
 public:
  explicit OcclusionQuery(Device *device) : DeviceChild<IDirect3DQuery9>(device) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
  D3DQUERYTYPE STDMETHODCALLTYPE GetType() override { return D3DQUERYTYPE_OCCLUSION; }
  DWORD STDMETHODCALLTYPE GetDataSize() override { return sizeof(DWORD); }
  // D3DISSUE_BEGIN starts counting, D3DISSUE_END stops.
  HRESULT STDMETHODCALLTYPE Issue(DWORD flags) override;
  // S_OK with the sample count once the counted draws have completed, else
  // S_FALSE; D3DGETDATA_FLUSH submits the pending commands first.
  HRESULT STDMETHODCALLTYPE GetData(void *data, DWORD size, DWORD flags) override;

 protected:
  ~OcclusionQuery() override;

 private:
  GLuint m_query = 0;
  bool m_counting = false, m_issued = false;
};

}  // namespace d3d9
