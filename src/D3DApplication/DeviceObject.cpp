/*
 * Device objects register with the state manager when built and unregister when destroyed, so they
 * can be told of device loss.
 */
#include "Engine/D3DApplication/DeviceObject.h"

#include "Engine/D3DApplication/DeviceStateManager.h"

CDeviceObject::CDeviceObject() { CDeviceStateManager::GetInstance()->RegisterDeviceObject(this); }

CDeviceObject::~CDeviceObject() { CDeviceStateManager::GetInstance()->UnregisterDeviceObject(this); }
