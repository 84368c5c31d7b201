#include "query.h"

#include "device.h"

namespace d3d9 {

EventQuery::~EventQuery() {
  if (m_fence) {
    m_device->MakeCurrent();
    glDeleteSync(m_fence);
  }
}

HRESULT EventQuery::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DQuery9) {
    AddRef();
    *ppv = static_cast<IDirect3DQuery9 *>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT EventQuery::Issue(DWORD flags) {
  if (!(flags & D3DISSUE_END)) return D3D_OK;  // an event has no begin
  m_device->MakeCurrent();
  if (m_fence) glDeleteSync(m_fence);
  m_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  m_issued = true;
  return D3D_OK;
}

HRESULT EventQuery::GetData(void *data, DWORD size, DWORD flags) {
  if (data && size < sizeof(BOOL)) return InvalidCall("GetData", "the event's data is a BOOL");
  if (!m_issued) return InvalidCall("GetData", "the query was not issued");
  if (!m_device->IsOperational()) return D3DERR_DEVICELOST;
  m_device->MakeCurrent();
  GLenum state = glClientWaitSync(m_fence, (flags & D3DGETDATA_FLUSH) ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, 0);
  if (state == GL_TIMEOUT_EXPIRED) return S_FALSE;
  if (data) *static_cast<BOOL *>(data) = TRUE;
  return D3D_OK;
}

}  // namespace d3d9
