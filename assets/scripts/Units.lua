-- Units.lua: the scene's script. The engine calls
--   lua_Proxy:Init()           once, after this file has run;
--   lua_Proxy:Render()         every frame;
--   lua_Proxy:CameraChanged()  when the camera tour moves on;
--   UnitManager:Init() and UnitManager:Destroy() around the units' life.
-- Globals given by the engine: Proxy, Manager (when units exist),
-- UnitScene and Ctrl (luabind), _ToLog, _DebugBreak, dofileFromStorage.

-- The walkable surface of the units.
LoadSurface = false
SaveSurface = false
UnitSurface = "Unit_walk01"
WidthCells = 200
HeightCells = 300

-- A mirrored tuning value: the global ToysSpeed follows the tuning value
-- "LuaVariables.Units.ToysSpeed", and OnToysSpeedChanged runs on changes.
ToysSpeed = 0

function OnToysSpeedChanged(value)
  ToysSpeed = value
end

function lua_Proxy:Init()
  -- The main scene; its objects are reached by name, for example
  -- Scene:GetObject("Lantern01") or Scene:GetGeomObject("Ball01").
  Scene = self:GetScene()
  self:RegisterInCtrl("ToysSpeed", "Units.ToysSpeed", true, "OnToysSpeedChanged")
  _ToLog("Units.lua: proxy started")
end

function lua_Proxy:Render()
end

function lua_Proxy:CameraChanged()
end

if UnitManager then
  function UnitManager:Init()
    _ToLog("Units.lua: unit manager started")
  end

  function UnitManager:Destroy()
  end
end
