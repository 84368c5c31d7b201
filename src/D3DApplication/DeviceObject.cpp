#include "Engine/DeviceObject.h"

#include "Engine/DeviceStateManager.h"

CDeviceObject::CDeviceObject() { CDeviceStateManager::GetInstance()->RegisterDeviceObject(this); }

CDeviceObject::~CDeviceObject() { CDeviceStateManager::GetInstance()->UnregisterDeviceObject(this); }
