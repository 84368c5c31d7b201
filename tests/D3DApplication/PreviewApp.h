#pragma once
// A stand-in application until the shell and the scene exist: it clears the
// frame to a colour that drifts slowly with scene time.
#include "Engine/D3DApplication/D3DApp.h"

class CPreviewApp : public CD3DApplication {
 public:
  explicit CPreviewApp(std::string commandLine);

  HRESULT InitDisplaySettings() override;
  HRESULT RestoreDeviceObjects() override;
  HRESULT Render() override;
  LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  std::string GetProductName() override { return "Frostmere"; }
};
