// The decoder takes any bytes: a file it accepts is within the limits and
// writes back to bytes that decode to the same groups; one it turns down
// leaves no groups and says why.
#include "PointLightsFuzzBody.h"

#include <vector>

#include "PointLightFile.h"

std::string FuzzPointLights(const uint8_t *data, size_t size) {
  std::vector<PointLightGroup> groups;
  std::string error;
  if (!ReadPointLightGroups(data, size, groups, &error)) {
    if (!groups.empty()) return "a rejected file left groups";
    if (error.empty()) return "a rejected file gave no reason";
    return std::string();
  }
  if (groups.size() > kPointLightMaxGroups) return "too many groups accepted";
  for (const PointLightGroup &group : groups)
    if (group.name.size() > kPointLightMaxText || group.texture.size() > kPointLightMaxText ||
        group.positions.size() > kPointLightMaxPoints || group.positions.size() != group.normals.size())
      return "a group outside the limits accepted";
  std::string bytes;
  if (!WritePointLightGroups(groups, bytes)) return "accepted groups cannot be written";
  std::vector<PointLightGroup> again;
  if (!ReadPointLightGroups(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), again))
    return "written groups cannot be read";
  // NaN payloads compare unequal; compare the bytes instead.
  std::string twice;
  WritePointLightGroups(again, twice);
  if (twice != bytes) return "groups changed in a write and read";
  return std::string();
}
