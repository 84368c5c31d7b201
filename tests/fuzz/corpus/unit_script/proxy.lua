function lua_Proxy:Init()
  Scene = self:GetScene()
  door = Scene:GetObject("Door01")
  box = Scene:GetGeomObject("Box01")
  self:RegisterInCtrl("Speed", "Speed", true, "OnSpeed")
end
function OnSpeed(v) speed = v end
function lua_Proxy:Render()
  door:SetPosition(1, 2, 3)
  door:RotateZ(10)
  box:SetVisible(false)
  door:Link(door)
  names = {}
  Scene:FillTableWithObjectNames(names, "D.*")
  coroutine.yield()
end
