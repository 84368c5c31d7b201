/*
 * Implements event and occlusion queries on GL objects. An event query places a fence sync at
 * Issue(END) and polls it in GetData; an occlusion query wraps a GL_SAMPLES_PASSED query between
 * Issue(BEGIN) and Issue(END). Both GetData paths first go through Query::BeginGetData, which
 * rejects undersized buffers and unissued queries, reports a lost device, and makes the device's
 * context current for the GL calls that follow. m_issued becomes true only once a result may be
 * asked for.
 */
#include "query.h"

#include "device.h"

namespace d3d9 {

// The GL objects belong to the device's context, so it is made current before deleting. A query
// that was never issued has no fence and makes no GL call.
EventQuery::~EventQuery() {
  if (m_fence) {
    m_device->MakeCurrent();
    glDeleteSync(m_fence);
  }
}

HRESULT Query::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DQuery9) {
    // By the COM rule, the returned pointer carries its own reference.
    AddRef();
    *ppv = static_cast<IDirect3DQuery9 *>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT Query::BeginGetData(const void *data, DWORD size) {
  // The size is checked only when a buffer is given, so a null data pointer just polls.
  if (data && size < m_dataSize) return InvalidCall("GetData", "the buffer is smaller than the query's data");
  if (!m_issued) return InvalidCall("GetData", "the query was not issued");
  if (!m_device->IsOperational()) return D3DERR_DEVICELOST;
  m_device->MakeCurrent();
  return D3D_OK;
}

HRESULT EventQuery::Issue(DWORD flags) {
  // Flags without D3DISSUE_END succeed and do nothing.
  if (!(flags & D3DISSUE_END)) return D3D_OK;  // an event has no begin
  m_device->MakeCurrent();
  // Issuing again replaces the earlier fence, so GetData reports only on the latest one.
  if (m_fence) glDeleteSync(m_fence);
  m_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  m_issued = true;
  return D3D_OK;
}

HRESULT EventQuery::GetData(void *data, DWORD size, DWORD flags) {
  if (HRESULT hr = BeginGetData(data, size); FAILED(hr)) return hr;
  // A timeout of zero polls without blocking.
  GLenum state = glClientWaitSync(m_fence, (flags & D3DGETDATA_FLUSH) ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, 0);
  if (state == GL_TIMEOUT_EXPIRED) return S_FALSE;
  if (data) *static_cast<BOOL *>(data) = TRUE;
  return D3D_OK;
}

OcclusionQuery::~OcclusionQuery() {
  if (m_query) {
    m_device->MakeCurrent();
    // A query that is still counting is ended before it is deleted.
    if (m_counting) glEndQuery(GL_SAMPLES_PASSED);
    glDeleteQueries(1, &m_query);
  }
}

HRESULT OcclusionQuery::Issue(DWORD flags) {
  m_device->MakeCurrent();
  // BEGIN is tested first, so flags with both bits act as a begin. Beginning while counting ends
  // the running count first, because GL allows only one active GL_SAMPLES_PASSED query. Clearing
  // m_issued makes GetData fail until the matching END.
  if (flags & D3DISSUE_BEGIN) {
    if (m_counting) glEndQuery(GL_SAMPLES_PASSED);
    if (!m_query) glGenQueries(1, &m_query);
    glBeginQuery(GL_SAMPLES_PASSED, m_query);
    m_counting = true;
    m_issued = false;
  } else if (flags & D3DISSUE_END) {
    if (!m_counting) return InvalidCall("Issue", "the occlusion query was not begun");
    glEndQuery(GL_SAMPLES_PASSED);
    m_counting = false;
    m_issued = true;
  }
  return D3D_OK;
}

HRESULT OcclusionQuery::GetData(void *data, DWORD size, DWORD flags) {
  if (HRESULT hr = BeginGetData(data, size); FAILED(hr)) return hr;
  GLuint available = 0;
  // Availability is asked first so that reading GL_QUERY_RESULT never blocks.
  glGetQueryObjectuiv(m_query, GL_QUERY_RESULT_AVAILABLE, &available);
  if (!available) {
    if (flags & D3DGETDATA_FLUSH) glFlush();
    return S_FALSE;
  }
  GLuint samples = 0;
  glGetQueryObjectuiv(m_query, GL_QUERY_RESULT, &samples);
  if (data) *static_cast<DWORD *>(data) = samples;
  return D3D_OK;
}

}  // namespace d3d9
