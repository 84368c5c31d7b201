-- UnitUtil.lua: helpers shared by the unit scripts. It runs before
-- Units.lua, in the same Lua state.

---------------------------------------------------------------------------
-- Vector: the metatable of every position and direction the engine returns
-- ({x, y, z} at the keys 1, 2, 3).
---------------------------------------------------------------------------
Vector = {}
Vector.__index = Vector

function Vector.new(x, y, z)
  return setmetatable({x or 0, y or 0, z or 0}, Vector)
end

function Vector.__add(a, b)
  return Vector.new(a[1] + b[1], a[2] + b[2], a[3] + b[3])
end

function Vector.__sub(a, b)
  return Vector.new(a[1] - b[1], a[2] - b[2], a[3] - b[3])
end

-- A vector times a number, in either order.
function Vector.__mul(a, b)
  if type(a) == "number" then a, b = b, a end
  return Vector.new(a[1] * b, a[2] * b, a[3] * b)
end

function Vector.__unm(a)
  return Vector.new(-a[1], -a[2], -a[3])
end

function Vector.__tostring(a)
  return string.format("(%.3f, %.3f, %.3f)", a[1], a[2], a[3])
end

function Vector:Length()
  return math.sqrt(self[1] * self[1] + self[2] * self[2] + self[3] * self[3])
end

-- The unit vector of the same direction; the zero vector stays zero.
function Vector:Normalize()
  local length = self:Length()
  if length == 0 then return Vector.new(0, 0, 0) end
  return Vector.new(self[1] / length, self[2] / length, self[3] / length)
end

function Vector:Cross(b)
  return Vector.new(self[2] * b[3] - self[3] * b[2],
                    self[3] * b[1] - self[1] * b[3],
                    self[1] * b[2] - self[2] * b[1])
end

function Vector:Log(name)
  _ToLog((name or "Vector") .. " = " .. tostring(self))
end

---------------------------------------------------------------------------
-- Motion helpers for a unit's coroutine: each calls the unit's motion
-- method once a frame, yielding in between, until the unit is there.
---------------------------------------------------------------------------

-- Along the walkable grid to (x, y, z).
function GoToPath(unit, x, y, z)
  repeat
    unit:FollowPath(x, y, z)
    coroutine.yield()
  until unit:OnPosition()
end

-- Straight to (x, y, z).
function GoTo(unit, x, y, z)
  repeat
    unit:MoveTo(x, y, z)
    coroutine.yield()
  until unit:OnPosition()
end

-- Around the centre object to the end object.
function GoToRoundPath(unit, centre, finish)
  repeat
    unit:FollowRoundPath(centre, finish)
    coroutine.yield()
  until unit:OnPosition()
end

function GoToRoundPathPos(unit, cx, cy, cz, ex, ey, ez)
  repeat
    unit:FollowRoundPathPos(cx, cy, cz, ex, ey, ez)
    coroutine.yield()
  until unit:OnPosition()
end

-- Along the path the unit was given.
function Go(unit)
  repeat
    unit:Move()
    coroutine.yield()
  until unit:OnPosition()
end

-- Waits the given seconds of the proxy's clock.
function Wait(seconds)
  local finish = Proxy:GetTime() + seconds
  while Proxy:GetTime() < finish do
    coroutine.yield()
  end
end
