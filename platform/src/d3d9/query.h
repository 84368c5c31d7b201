#pragma once
// IDirect3DQuery9 of types D3DQUERYTYPE_EVENT (a fence in the command stream)
// and D3DQUERYTYPE_OCCLUSION (the samples that passed between begin and end).
#include "object.h"

namespace d3d9 {

// What both kinds share: the interface, the type, the size of the data and
// the checks of GetData.
class Query : public DeviceChild<IDirect3DQuery9> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override;
  D3DQUERYTYPE STDMETHODCALLTYPE GetType() override { return m_type; }
  DWORD STDMETHODCALLTYPE GetDataSize() override { return m_dataSize; }

 protected:
  Query(Device *device, D3DQUERYTYPE type, DWORD dataSize)
      : DeviceChild<IDirect3DQuery9>(device), m_type(type), m_dataSize(dataSize) {}
  // D3D_OK, with the device's context current, when GetData may go on.
  HRESULT BeginGetData(const void *data, DWORD size);

  bool m_issued = false;

 private:
  D3DQUERYTYPE m_type;
  DWORD m_dataSize;
};

class EventQuery : public Query {
 public:
  explicit EventQuery(Device *device) : Query(device, D3DQUERYTYPE_EVENT, sizeof(BOOL)) {}
  // D3DISSUE_END places the fence after everything submitted so far.
  HRESULT STDMETHODCALLTYPE Issue(DWORD flags) override;
  // S_OK with TRUE once the commands before the fence have completed, else
  // S_FALSE; D3DGETDATA_FLUSH submits the pending commands first.
  HRESULT STDMETHODCALLTYPE GetData(void *data, DWORD size, DWORD flags) override;

 protected:
  ~EventQuery() override;

 private:
  GLsync m_fence = nullptr;
};

class OcclusionQuery : public Query {
 public:
  explicit OcclusionQuery(Device *device) : Query(device, D3DQUERYTYPE_OCCLUSION, sizeof(DWORD)) {}
  // D3DISSUE_BEGIN starts counting, D3DISSUE_END stops.
  HRESULT STDMETHODCALLTYPE Issue(DWORD flags) override;
  // S_OK with the sample count once the counted draws have completed, else
  // S_FALSE; D3DGETDATA_FLUSH submits the pending commands first.
  HRESULT STDMETHODCALLTYPE GetData(void *data, DWORD size, DWORD flags) override;

 protected:
  ~OcclusionQuery() override;

 private:
  GLuint m_query = 0;
  bool m_counting = false;
};

}  // namespace d3d9
