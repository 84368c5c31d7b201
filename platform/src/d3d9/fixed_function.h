#pragma once
// The fixed-function pipeline as generated GLSL, one program per state key.
#include <memory>
#include <string>
#include <unordered_map>

#include "state.h"

namespace d3d9 {

// Everything that changes the generated code. Plain bytes, compared and
// hashed as such; unused fields stay zero.
struct FFKey {
  struct Stage {
    uint8_t colorOp, colorArg0, colorArg1, colorArg2;
    uint8_t alphaOp, alphaArg0, alphaArg1, alphaArg2;
    uint8_t resultTemp;
    uint8_t texType;   // 0 none, 1 2D, 2 cube
    uint8_t texSet;    // coordinate set read from the vertex
    uint8_t texGen;    // D3DTSS_TCI_* >> 16
    uint8_t texCount;  // D3DTTFF_COUNTn, 0 when untransformed
    uint8_t projected;
    uint8_t pad[2];
  };
  uint8_t pretransformed;
  uint8_t lighting;
  uint8_t normalizeNormals;
  uint8_t localViewer;
  uint8_t specularEnable;
  uint8_t hasNormal, hasDiffuse, hasSpecular, hasPointSize;
  uint8_t blendWeights;  // vertex blending: number of weights read (0 = none)
  uint8_t diffuseSource, ambientSource, specularSource, emissiveSource;
  uint8_t lightType[kMaxLights];  // 0 = unused
  uint8_t fogSource;              // 0 off, 1 vertex, 2 table, 3 specular alpha
  uint8_t fogMode;                // D3DFOGMODE of the source
  uint8_t rangeFog;
  uint8_t clipPlanes;  // enabled-plane bits
  uint8_t points;      // the primitive is a point list
  uint8_t pointSprite, pointScale;
  uint8_t flatShade;
  uint8_t alphaFunc;     // 0: no alpha test
  uint8_t shaderCoords;  // stages whose whole coordinates go to a pixel shader
  uint8_t fogDepthZ;     // table fog reads the projected z, not the eye distance
  uint8_t texSetSize[8];
  Stage stage[kMaxStages];

  bool operator==(const FFKey &o) const { return std::memcmp(this, &o, sizeof(FFKey)) == 0; }
};

struct FFKeyHash {
  size_t operator()(const FFKey &k) const;
};

// Uniform locations of a linked program, and the versions last uploaded.
struct FFProgram {
  GLuint program = 0;
  uint64_t versions[kGroupCount] = {};
  GLint uWorldView[4], uProjection, uNormalMatrix, uViewportXform;
  GLint uMaterial;  // diffuse, ambient, emissive, global ambient, specular, (power)
  GLint uLightDiffuse, uLightSpecular, uLightAmbient, uLightPosition, uLightDirection, uLightAtten,
      uLightSpot;
  GLint uFogParams, uFogColor;
  GLint uTexMatrix[kMaxStages];
  GLint uTFactor, uStageConstant;
  GLint uAlphaRef;
  GLint uClipPlanes;
  GLint uPointParams, uPointScale;
  GLint uBumpMatrix, uBumpLum;
};

class FFProgramCache {
 public:
  ~FFProgramCache();
  // The program of the key, made on first use; null (and one log line) when
  // the generated code fails to compile.
  FFProgram *Get(const FFKey &key);
  size_t Size() const { return m_programs.size(); }
  void Clear();

  static std::string VertexSource(const FFKey &key);
  static std::string FragmentSource(const FFKey &key);

 private:
  std::unordered_map<FFKey, std::unique_ptr<FFProgram>, FFKeyHash> m_programs;
};

}  // namespace d3d9
