#include "Engine/Camera.h"

#include "Engine/Log.h"
#include "Engine/ScenePack.h"

Camera::Camera(const std::string &name) : Object(name) {
  D3DXMatrixIdentity(&m_ProjectionMatrix);
  D3DXMatrixIdentity(&m_ViewMatrix);
}

Camera::Camera(const ScenePack::Camera &message) : Object(message.object()) {
  D3DXMatrixIdentity(&m_ProjectionMatrix);
  D3DXMatrixIdentity(&m_ViewMatrix);
  if (!MatrixFromPack(&m_ProjectionMatrix, message.projectionmatrix()))
    LogPrintf(GlobalLog, "WARNING: projection of camera \"%s\" has %d values, the rest is ignored\n",
              GetName().c_str(), message.projectionmatrix().values_size());
}
