// The spline's immediate line drawing, which needs the render-state cache.
#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Utils/Spline.h"

namespace {

// Lines in one colour from the texture factor, untextured and unblended.
void DrawLines(const D3DXVECTOR3 *points, UINT lineCount, const D3DXCOLOR &color) {
  // lineCount counts lines, so points holds twice as many vertices, in pairs. PushStates and
  // PopStates bracket the changes. Stage 0 outputs the texture factor as colour, and the identity
  // world matrix leaves the points in the coordinates given.
  CDeviceStateManager *cache = CDeviceStateManager::GetInstance();
  IDirect3DDevice9 *device = cache->GetDevice();
  if (!device || lineCount == 0) return;
  cache->PushStates();
  cache->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(color));
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  cache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  device->SetTexture(0, nullptr);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  cache->SetTransform(D3DTS_WORLD, &identity);
  device->SetFVF(D3DFVF_XYZ);
  device->SetVertexShader(nullptr);
  device->DrawPrimitiveUP(D3DPT_LINELIST, lineCount, points, sizeof(D3DXVECTOR3));
  cache->PopStates();
}

}  // namespace

void CSpline::DrawDirection(float time, float length, const D3DXCOLOR &color) {
  D3DXVECTOR3 point;
  if (!GetPoint(time, &point)) return;
  D3DXVECTOR3 direction;
  // Normalising makes length a distance in world units, whatever the length of m_Direction.
  D3DXVec3Normalize(&direction, &m_Direction);
  const D3DXVECTOR3 line[2] = {point, point + direction * length};
  DrawLines(line, 1, color);
}

void DrawSingleLine(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to, const D3DXCOLOR &color) {
  const D3DXVECTOR3 line[2] = {from, to};
  DrawLines(line, 1, color);
}

void DrawSegmentLines(CSpline::TSplineSegment &segment, int lines, const D3DXCOLOR &color) {
  // A zero or negative count draws nothing.
  if (lines <= 0) return;
  std::vector<D3DXVECTOR3> points;
  points.reserve(static_cast<size_t>(lines) * 2);
  D3DXVECTOR3 previous;
  segment.Evaluate(0.0f, &previous);
  // Evaluates at i / lines: with lines = 4, the points at 0, 0.25, 0.5, 0.75 and 1 become 4 pairs.
  // Each inner point is stored twice because a line list takes separate pairs.
  for (int i = 1; i <= lines; ++i) {
    D3DXVECTOR3 next;
    segment.Evaluate(static_cast<float>(i) / lines, &next);
    points.push_back(previous);
    points.push_back(next);
    previous = next;
  }
  DrawLines(points.data(), static_cast<UINT>(lines), color);
}
