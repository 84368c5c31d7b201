#pragma once
// The scene application: for now a frame with a slowly changing clear colour
// and no scene.
#include "Engine/ScreensaverApp.h"

class CFrostmereApp : public CScreensaverApp {
 public:
  explicit CFrostmereApp(std::string commandLine);

  void InitDefaultSettings() override;
  bool LoadScene() override;
  void ReleaseSceneObjects() override {}
  void UpdateScene() override;
};
