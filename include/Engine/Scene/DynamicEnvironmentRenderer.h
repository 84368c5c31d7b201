#pragma once
// Draws the scene's environment from whatever view and projection the device
// holds now, into whatever target is current.
class CDynamicEnvironmentRenderer {
 public:
  virtual void RenderDynamicEnvironment(int argument) = 0;

 protected:
  ~CDynamicEnvironmentRenderer() = default;
};
