local s = string.rep("a", 30000)
string.find(s, ".-.-.-.-.-b")
string.match(s, "a?a?a?a?a?a?b")
for w in s:gmatch("a*a*a*b") do end
s:gsub("(a*)*b", "%1")
