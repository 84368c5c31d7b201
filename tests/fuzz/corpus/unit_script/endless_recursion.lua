function lua_Proxy:Init()
  Scene = self:GetScene()
  door = Scene:GetObject("Door01")
  box = Scene:GetGeomObject("Boxÿÿÿÿÿÿÿÿÿÿÿÿ01")
  self:RegisterInCtrl("Speed", "S13Tunpeed", true, "OnSpeed")
end
function OnSpeed(v) speed =OnSpeed(v) speed = v end
function lua_Proxy:Box01Render()
  door:SetPosition(1, 2, 3)
  door:RotateZ(10)
  box:SetVisible(false)
  door:Link(door)
  names = {}
  Scenetine.yield()
end
