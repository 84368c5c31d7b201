#pragma once
// A unit controller over the stand-in main pack, with test scripts put in
// front of the resources, and helpers that run Lua in its state.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <memory>
#include <string>

#include "Engine/Scene/Scene.h"
#include "Engine/Units/UnitController.h"
#include "Engine/Utils/TuningControl.h"
#include "ListedMemoryStorage.h"

class UnitScripts : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the controller with `script` as "Test.lua" (after UnitUtil.lua).
  bool Start(const std::string &script);
  // Runs a chunk in the controller's state: "" or the error text.
  std::string Run(const std::string &code);
  double Number(const char *global);
  std::string Text(const char *global);
  bool Bool(const char *global);

  ListedMemoryStorage m_Files;
  std::unique_ptr<Scene> m_pScene;
  TuningControl m_Tuning;
  std::unique_ptr<UnitController> m_pController;
};
