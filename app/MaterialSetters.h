#pragma once
// The handlers through which tuning values reach a material's techniques.
// Each brings the material's effect up to date first; a technique without
// the variable is left alone.
#include <string>

class Material;

void SetMaterialTechniqueVector(Material *material, const std::string &name, float x, float y, float z,
                                float w);
void SetMaterialAmbientTechniqueVector(Material *material, const std::string &name, float x, float y, float z,
                                       float w);
void SetMaterialTechniqueFloat(Material *material, const std::string &name, float v);
void SetMaterialAmbientTechniqueFloat(Material *material, const std::string &name, float v);
// Truncates v and sets the material's integer static variable.
void SetMaterialStaticInteger(Material *material, const std::string &name, float v);
// The glow key word of a material name: the text between its first and
// second "_", first letter upper-cased.
std::string GlowKeyWord(const std::string &materialName);
