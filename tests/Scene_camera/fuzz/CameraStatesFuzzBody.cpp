/*
 * Feeds the fuzz bytes to a camera's state reader, then checks every one of the STATE_COUNT slots.
 * A used flag must be 0 or 1, a refused read must leave no view, and no slot may be taken from
 * bytes the input does not fully hold. Each slot is then recalled through its digit input, and its
 * projection, view and position must be finite.
 */
#include "CameraStatesFuzzBody.h"

#include <cmath>

#include "Engine/Scene/ControlledCamera.h"

namespace {

bool Finite(const D3DXMATRIX &m) {
  // Reads the 16 floats as one run starting at _11.
  for (int i = 0; i < 16; ++i)
    if (!std::isfinite((&m._11)[i])) return false;
  return true;
}

}  // namespace

std::string FuzzCameraStates(const uint8_t *data, size_t size) {
  CControlledCamera camera;
  camera.SetPersistStates(false);
  const bool accepted = camera.ReadStates(data, size);
  for (int i = 0; i < CControlledCamera::STATE_COUNT; ++i) {
    const ControlledCameraState &state = camera.GetState(i);
    if (state.m_bUsed > 1) return "a used flag other than 0 or 1 was taken";
    if (!accepted && state.m_bUsed) return "a refused file left a view";
    // Slot i is taken to end at byte (i+1)*sizeof(ControlledCameraState), so with a size below one
    // record even slot 0 must stay unused.
    if (state.m_bUsed && (static_cast<size_t>(i) + 1) * sizeof(ControlledCameraState) > size)
      return "a view the file does not hold whole was taken";
  }
  // Every stored view recalled, one after the other.
  for (int i = 0; i < CControlledCamera::STATE_COUNT; ++i) {
    CControlledCamera::TInput input;
    input.m_bDigits[i] = true;
    camera.ApplyInput(input);
    // Updated before the checks so that they see the recalled view.
    camera.UpdateViewMatrix();
    if (!Finite(camera.GetProjectionMatrix())) return "a recalled view gives a projection that is not finite";
    if (!Finite(camera.GetViewMatrix())) return "a recalled view gives a view that is not finite";
    const D3DXVECTOR3 *position = camera.GetWorldPosition();
    if (!std::isfinite(position->x) || !std::isfinite(position->y) || !std::isfinite(position->z))
      return "a recalled view gives a position that is not finite";
  }
  return std::string();
}
