error(string.rep("x", 100000) .. ":12:" .. string.rep("y", 5000))
