function lua_Proxy:Init() end
setmetatable(_G, {__newindex = function() while true do end end, __index = function() while true do end end})
