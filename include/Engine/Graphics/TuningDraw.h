#pragma once
// The tuning editor's drawing over a screen-text batch: texts go into the
// batch, background rectangles are filled at once (so they lie behind the
// batch's texts, which are drawn when the batch renders).
#include <d3d9.h>

#include "Engine/Utils/TuningControl.h"

class CachedText;

class CTuningDrawSink : public TuningControl::CDrawSink {
 public:
  // device may be null: the render-state cache's device is used.
  explicit CTuningDrawSink(CachedText &text, IDirect3DDevice9 *device = nullptr)
      : m_Text(text), m_pDevice(device) {}
  virtual ~CTuningDrawSink() = default;

  int AddText(const std::string &text, float x, float y, float r, float g, float b, float a,
              float scale) override;
  // 0 while the batch has no font.
  int GetLineHeight() override;
  void DrawRect(int left, int top, int right, int bottom, float r, float g, float b, float a) override;

 private:
  CachedText &m_Text;
  IDirect3DDevice9 *m_pDevice;
};
