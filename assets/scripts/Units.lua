-- Units.lua: the scene's script. The engine calls
--   lua_Proxy:Init()           once, after this file has run;
--   lua_Proxy:Render()         every frame;
--   lua_Proxy:CameraChanged()  when the camera tour moves on;
--   UnitManager:Init() and UnitManager:Destroy() around the units' life.
-- Globals given by the engine: Proxy, Manager, UnitScene and Ctrl
-- (luabind), _ToLog, _DebugBreak, dofileFromStorage.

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
  -- Scene:GetObject("Lantern01") or Scene:GetGeomObject("Ball01") (the snowman).
  Scene = self:GetScene()
  -- The walkable surface guides the units; it is never drawn.
  local surface = Scene:GetGeomObject(UnitSurface)
  if surface then surface:SetVisible(false) end
  self:RegisterInCtrl("ToysSpeed", "Units.ToysSpeed", true, "OnToysSpeedChanged")
  _ToLog("Units.lua: proxy started")
end

function lua_Proxy:Render()
end

function lua_Proxy:CameraChanged()
end

---------------------------------------------------------------------------
-- The people. The figures of "Units.sss" are authored at 100 times the
-- scene's scale and wait out of sight: each unit is scaled by 0.01, given
-- its real radius and placed at its last stop. Every walker goes round its
-- stops (x, y in the yard in front of the house) for ever, standing a few
-- seconds at each one, in straight lines that keep clear of the yard's
-- things (the boy goes round the west of the snowman and his toys on his
-- way to the sled's side). `stride` is how far the figure gets in one walk
-- cycle (the taller, the longer).
--
-- A unit's speed is the tuning value "Units.People.Speeds.<template>" and
-- its walk cycle plays as authored at "Units.People.OrigSpeeds.<template>"
-- (in the template's units a second), where <template> is the unit's
-- variable OrigName: the engine links the two after UnitManager:Init. The
-- values below are the walkers' when the tuning text has none.
---------------------------------------------------------------------------
Walkers = {
  { name = "Father", dummy = "Dummy_Father_walk", mesh = "Father_walk",
    speed = 1.3, pause = 3, stride = 1.45,
    stops = { {-14, 6}, {-20.5, 3.5}, {-24.5, 6.5}, {-17.5, 7.2} } },
  { name = "Mother", dummy = "Dummy_Mother_walk", mesh = "Mother_walk",
    speed = 1.1, pause = 4, stride = 1.34,
    stops = { {-11, 8.5}, {-13.5, 1.5}, {-18.5, -0.5}, {-15.5, 8} } },
  { name = "Boy", dummy = "Dummy_Boy_walk", mesh = "Boy_walk",
    speed = 1.6, pause = 2, stride = 1.0,
    stops = { {-9.8, 2.6}, {-10.8, 5.4}, {-6.2, 6.6}, {-10.5, 6.8} } },
}

-- The figures' templates are authored at 100 times the scene's scale.
TemplateScale = 0.01

-- Each walker by unit name, for its coroutines.
WalkerOf = {}

-- The figures are skinned on the graphics card: switched over before any
-- animation is added, with the effect that reads the bone palette.
function UseHardwareSkinning(name)
  local figure = UnitScene:GetGeomObject(name)
  if not figure then return end
  figure:SetEnableHardwareSkinning(true)
  for i = 0, figure:GetNumMeshes() - 1 do
    local material = figure:GetMesh(i):GetMaterial()
    if material then material:SetEffectNameTemplate("DiffuseSkin") end
  end
end

-- Frames of the figures' bones: 0-30 the idle stance (breathing, a look
-- round), 40-72 one walk cycle (a step of each foot), 32 frames at 30 a second.
IdleFrames = { 0, 30 }
WalkFrames = { 40, 72 }
WalkCycleSeconds = (WalkFrames[2] - WalkFrames[1]) / 30

-- The speed (in the template's units a second) at which one walk cycle
-- covers one stride.
function ReferenceSpeed(walker)
  return walker.stride / TemplateScale / WalkCycleSeconds
end

-- The unit's template and the tuning values of its speed: created with the
-- walker's speed and its reference speed, unless the tuning text has them.
function UseTemplateSpeeds(unit, walker)
  unit:SetVariable("OrigName", walker.mesh)
  Ctrl:Get("Units.People.Speeds." .. walker.mesh, walker.speed)
  Ctrl:Get("Units.People.OrigSpeeds." .. walker.mesh, ReferenceSpeed(walker))
end

-- The walk plays at the pace the figure walks (a run is the same cycle,
-- faster); the idle stance stands still.
function AddFigureAnimations(unit, walker)
  local root = walker.mesh .. "_Bip01"
  unit:AddSkeletalAnimation("Walk", root, walker.mesh, WalkFrames[1], WalkFrames[2])
  unit:AddSkeletalAnimation("Run", root, walker.mesh, WalkFrames[1], WalkFrames[2])
  unit:AddSkeletalAnimation("Idle", root, walker.mesh, IdleFrames[1], IdleFrames[2])
  unit:AddSpeedDependentAnimation("Walk", ReferenceSpeed(walker))
  unit:AddSpeedDependentAnimation("Run", ReferenceSpeed(walker))
end

function PlayAnimation(unit, walker, name)
  if walker.playing == name then return end
  if walker.playing then unit:StopAnimation(walker.playing, true) end
  unit:StartUnblockedAnimation(name, -1, true, false)
  walker.playing = name
end

-- The walkers' behaviour: one coroutine each, resumed every frame with the
-- unit as its argument. It never ends: a finished coroutine is an error.
function Unit:Walk()
  local walker = WalkerOf[self:GetName()]
  local height = self:GetPosition()[3]
  while true do
    for index, stop in ipairs(walker.stops) do
      PlayAnimation(self, walker, walker.running and "Run" or "Walk")
      GoTo(self, stop[1], stop[2], height)
      -- Arrived: the stop reached, for whoever watches the walkers.
      self.Stop = index
      self.Arrivals = (self.Arrivals or 0) + 1
      PlayAnimation(self, walker, "Idle")
      Wait(walker.pause)
    end
  end
end

-- A second coroutine of the boy: he runs for a while, then walks again.
-- His walk and run cycles follow his speed.
function Unit:Hurry()
  local walker = WalkerOf[self:GetName()]
  while true do
    Wait(5)
    local speed = self:GetSpeed()
    walker.running = true
    self:SetSpeed(speed * 1.6)
    Wait(3)
    walker.running = false
    self:SetSpeed(speed)
  end
end

-- The dog stands by the woodpile wagging its tail and looking round, and
-- barks now and then (its jaw opens three times a cycle).
function Unit:Guard()
  self:AddSkeletalAnimation("Idle", "Dog_stand_Bip01", "Dog_stand", IdleFrames[1], IdleFrames[2])
  self:StartUnblockedAnimation("Idle", -1, true, false)
  local jaw = Scene:GetGeomObject("Dog_standJaw")
  if jaw then jaw:AddAnimation("Bark", 0, 460) end
  while true do
    if jaw then jaw:StartAnimation("Bark", 1, false, true) end
    Wait(20)
  end
end

function UnitManager:Init()
  for _, walker in ipairs(Walkers) do
    UseHardwareSkinning(walker.mesh)
    local unit = self:AddUnit(walker.dummy, walker.mesh, walker.name, "Walk")
    if unit then
      WalkerOf[walker.name] = walker
      AddFigureAnimations(unit, walker)
      UseTemplateSpeeds(unit, walker)
      unit:SetScale(TemplateScale)
      unit:SetRadius(0.35)
      local home = walker.stops[#walker.stops]
      unit:SetPosition(home[1], home[2], 0)
      unit:SetSpeed(walker.speed)
      unit:SetRotationSpeed(360)
    end
  end
  local boy = self:GetUnit("Boy")
  if boy then boy:AddCoroutine("Hurry") end

  UseHardwareSkinning("Dog_stand")
  local dog = self:AddUnit("Dummy_Dog_stand", "Dog_stand", "Dog", "Guard")
  if dog then
    -- The dog stands: its speed stays 0.
    dog:SetVariable("OrigName", "Dog_stand")
    Ctrl:Get("Units.People.Speeds.Dog_stand", 0)
    Ctrl:Get("Units.People.OrigSpeeds.Dog_stand", 0)
    dog:SetScale(TemplateScale)
    dog:SetRadius(0.4)
    dog:SetPosition(-27.5, 11, 0)
    -- Facing the yard.
    dog:TurnToPositionAtOnce(-20, 3, 0)
  end
  _ToLog("Units.lua: unit manager started")
end

function UnitManager:Destroy()
end
