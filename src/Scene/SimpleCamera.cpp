/*
 * A camera whose view matrix is a stored matrix, identity or copied from another camera. With
 * reflection on, the view becomes reflection × stored × mirror.
 */
#include "Engine/Scene/SimpleCamera.h"

CSimpleCamera::CSimpleCamera(const std::string &name) : Camera(name) { D3DXMatrixIdentity(&m_StoredView); }

CSimpleCamera::CSimpleCamera(const Camera &source, const std::string &name) : Camera(source, name) {
  m_StoredView = source.GetViewMatrix();
}

void CSimpleCamera::UpdateViewMatrix() {
  if (!m_bReflection) {
    m_ViewMatrix = m_StoredView;
    return;
  }
  D3DXMATRIXA16 mirrored;
  D3DXMatrixMultiply(&mirrored, &m_ReflectionMatrix, &m_StoredView);
  D3DXMatrixMultiply(&m_ViewMatrix, &mirrored, &m_MirrorMatrix);
}
