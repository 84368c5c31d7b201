-- SkinningShader.lua: writes the skinning part of the skinned figures'
-- vertex shaders. Each vertex carries three blend weights and four bone
-- indices; the fourth weight makes the sum one. BoneMatrices holds three
-- float4 per bone (a 4x3 matrix) taking the bind pose into world space.

local Components = { "x", "y", "z", "w" }

-- HLSL: float3 SkinPosition(position, weights, indices, out normal), the
-- position and the normal blended over the four bones, unrolled.
function PrintSkinFunction()
  print("float3 SkinPosition(float3 position, float3 normal, float3 weights, float4 indices,\n")
  print("                    out float3 skinnedNormal) {\n")
  print("  float4 w = float4(weights, 1.0 - weights.x - weights.y - weights.z);\n")
  print("  float3 p = float3(0, 0, 0);\n")
  print("  skinnedNormal = float3(0, 0, 0);\n")
  for bone = 1, 4 do
    local c = Components[bone]
    print("  float4x3 m", bone, " = BoneMatrices[(int)indices.", c, "];\n")
    print("  p += w.", c, " * mul(float4(position, 1.0), m", bone, ");\n")
    print("  skinnedNormal += w.", c, " * mul(normal, (float3x3)m", bone, ");\n")
  end
  print("  return p;\n")
  print("}\n")
end

-- The vertex declaration of a skinned mesh without tangent frames: the
-- mesh's own vertices on stream 0, the blend data on stream 1.
function PrintSkinDeclaration()
  print([[
        <Declaration>
          <Stream>
            <Register Number="0" Type="Float3" Semantics="Position"/>
            <Register Number="1" Type="Float3" Semantics="Normal"/>
            <Register Number="2" Type="Float2" Semantics="TexCoord"/>
          </Stream>
          <Stream>
            <Register Number="3" Type="Float3" Semantics="BlendWeight"/>
            <Register Number="4" Type="UByte4" Semantics="BlendIndices"/>
          </Stream>
        </Declaration>
]])
end
