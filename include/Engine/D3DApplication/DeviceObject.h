#pragma once
// Base of every owner of Direct3D resources that do not survive a device
// reset. Registered with the render-state cache from construction to
// destruction; told before every reset attempt, it releases those resources
// and re-creates them when next used.
class CDeviceObject {
 public:
  CDeviceObject();
  virtual ~CDeviceObject();

  // Called before each Reset, also again after a failed one: a second call
  // with nothing left to release must do nothing.
  virtual void OnDeviceLost() = 0;

  CDeviceObject(const CDeviceObject &) = delete;
  CDeviceObject &operator=(const CDeviceObject &) = delete;
};
