function lua_Proxy:Init() end
function lua_Proxy:Render() end
Proxy = 42
