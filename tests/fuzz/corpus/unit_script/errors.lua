function lua_Proxy:Init()
  local s = self:GetScene()
  s:GetObject()
  s:FillTableWithObjectNames({}, "(")
  Proxy:SendMessage()
  UnitScene:GetGeomObject("Box01"):SetVisible(true, true)
  Ctrl:Get("x", 2)
end
function lua_Proxy:Render() error("frame") end
