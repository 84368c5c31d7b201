// The unit side of the controller. The scripted units ("Unit",
// "UnitManager") plug in here: until they are linked in, no "Manager"
// exists and the controller runs the proxy's scripts alone.
#include "Engine/Units/UnitController.h"

bool UnitController::CreateUnitManager() { return true; }

void UnitController::UpdateUnitManager() {}

void UnitController::DestroyUnitManager() { m_pManager = nullptr; }
