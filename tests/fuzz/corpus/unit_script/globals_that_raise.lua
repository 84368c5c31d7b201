function lua_Proxy:Init() end
setmetatable(_G, {__newindex = function() error("x") end})
