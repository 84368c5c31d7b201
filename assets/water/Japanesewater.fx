// The pond's surface: three scrolling bump layers bend a planar reflection
// and the refraction of what lies under the surface; the refraction fades to
// the water's colour with depth, a Fresnel term mixes the two, and the
// surface takes the scene's exponential-squared fog. Where the depth texture
// (USE_DEPTH_TEXTURE) says the water is shallow the reflection fades out and
// a band of froth rims the shore; without it the water is clear to its bed.
// Vertices: world-space position, normal, one texture-coordinate set.

float4x4 ViewProjection : MatrixWorldViewProjection;
float4 Eye : EyePosition = {0, 0, 0, 0};

float4 BumpDispl1 : BumpTexCoordDispl1;
float4 BumpDispl2 : BumpTexCoordDispl2;
float4 BumpDispl3 : BumpTexCoordDispl3;
float BumpTile : BumpTexCoordTile = 1.4;
float4 BumpCorr : BumpCorrection = {0.5, 0.5, 0.5, 0};

float RefractIntensity : RefractIntensityPixel = 0.2;
float RefractAtten : RefractAttenuation = 4;
float4 RefractFog : RefractFogColor = {0, 0, 0.1, 1};
float4 RefractShade : RefractShadeColor = {0.6, 0.6, 0.6, 1};
float ReflectIntensity : ReflectIntensityPixel = 0.03;
float4 ReflectShade : ReflectShadeColor = {1, 1, 1, 1};
float Contrast : ReflectionContrast = 1;
float Brightness : ReflectionBrightness = 1;
float Fresnel : FresnelPow = 3;
float4 ProjScale : ProjectionScale = {0.5, 0.5, 1, 1};
float4 ProjShift : ProjectionShift = {0, 0, 0, 0};

float Fog : FogDensity = 0;
float Fog2 : FogDensity2 = 0;
float4 FogCol : FogColor = {0.5, 0.5, 0.5, 1};

#ifdef USE_SPECULAR_LIGHTSOURCE
float4 LightPos : LightPosition;
float4 LightCol : LightColor;
float SpecPower : SpecularPower = 40;
float SpecLevel : SpecularLevel = 0.0001;
#endif

texture DiffuseTex : TextureDiffuse;
texture BumpTex : TextureBump;
texture ReflectionTex : TextureReflection;
texture RefractionTex : TextureRefraction;
texture DepthTex : TextureDepth;
#ifdef USE_SPECULAR_PLANAR_TEXTURE
texture SpecularTex : TextureSpecular;
sampler2D SpecularSampler = sampler_state {
  Texture = <SpecularTex>;
  MinFilter = Linear;
  MagFilter = Linear;
  MipFilter = None;
  AddressU = Clamp;
  AddressV = Clamp;
};
#endif

// Depth-texture values (ray length under water times the depth factor) over
// which the shore softens and the froth band fades.
static const float SoftEdgeDepth = 0.02;
static const float FrothDepth = 0.03;

sampler2D DiffuseSampler = sampler_state {
  Texture = <DiffuseTex>;
  MinFilter = Linear;
  MagFilter = Linear;
  MipFilter = Linear;
  AddressU = Wrap;
  AddressV = Wrap;
};
sampler2D BumpSampler = sampler_state {
  Texture = <BumpTex>;
  MinFilter = Linear;
  MagFilter = Linear;
  MipFilter = None;
  AddressU = Wrap;
  AddressV = Wrap;
};
sampler2D ReflectionSampler = sampler_state {
  Texture = <ReflectionTex>;
  MinFilter = Linear;
  MagFilter = Linear;
  MipFilter = None;
  AddressU = Clamp;
  AddressV = Clamp;
};
sampler2D RefractionSampler = sampler_state {
  Texture = <RefractionTex>;
  MinFilter = Linear;
  MagFilter = Linear;
  MipFilter = None;
  AddressU = Clamp;
  AddressV = Clamp;
};
// Filtered: the texture has fewer texels than the water has pixels, and the
// depth falls to 0 at the shore line from both sides.
sampler2D DepthSampler = sampler_state {
  Texture = <DepthTex>;
  MinFilter = Linear;
  MagFilter = Linear;
  MipFilter = None;
  AddressU = Clamp;
  AddressV = Clamp;
};

struct VsOut {
  float4 Pos : POSITION;
  float2 Tex : TEXCOORD0;
  float4 Clip : TEXCOORD1;
  float3 World : TEXCOORD2;
};

VsOut WaterVs(float3 pos : POSITION, float3 normal : NORMAL, float2 tex : TEXCOORD0) {
  VsOut o;
  o.Pos = mul(float4(pos, 1), ViewProjection);
  o.Clip = o.Pos;
  o.Tex = tex;
  o.World = pos;
  return o;
}

float4 WaterPs(float2 tex : TEXCOORD0, float4 clip : TEXCOORD1, float3 world : TEXCOORD2) : COLOR {
  float2 uv = tex * BumpTile;
  float3 n = tex2D(BumpSampler, uv + BumpDispl1.xy).xyz + tex2D(BumpSampler, uv * 1.7 + BumpDispl2.xy).xyz +
             tex2D(BumpSampler, uv * 0.6 + BumpDispl3.xy).xyz;
  n = normalize(n - 3 * BumpCorr.xyz);
  float2 ndc = clip.xy / clip.w;
  // Where the passes' pictures hold this pixel: they are fitted to the
  // water's part of the screen, in a corner of their targets.
  float2 screen = float2(0.5 + (ndc.x + ProjShift.x) * ProjScale.x, 0.5 - (ndc.y + ProjShift.y) * ProjScale.y);
  // Screen-sized ripple offsets in those pictures' coordinates.
  float2 toPicture = 2 * ProjScale.xy;

  float3 e = normalize(world - Eye.xyz);
  float facing = saturate(dot(-e, float3(0, 0, 1)));
  float fresnel = saturate(pow(1 - facing, Fresnel) * 0.9 + 0.1);

  // The mirrored camera's picture is upside down.
  float2 mirrored = float2(screen.x, 1 - screen.y);
  float2 ripple = n.xy * ReflectIntensity * toPicture;
  float3 reflection = tex2D(ReflectionSampler, mirrored + ripple).rgb;
  reflection = saturate((reflection - 0.5) * Contrast + 0.5) * Brightness * ReflectShade.rgb;

#ifdef USE_REFRACTION_TEXTURE
  float2 bent = screen + n.xy * RefractIntensity * 0.1 * toPicture;
  float3 below = tex2D(RefractionSampler, bent).rgb * RefractShade.rgb;
#ifdef USE_DEPTH_TEXTURE
  float depth = tex2D(DepthSampler, screen).r;
  float3 refraction = lerp(below, RefractFog.rgb, saturate(depth * RefractAtten));
  // Shallow water: less mirror, more of the bed, and froth where the ripples
  // crest near the shore, strongest on the shore line itself (depth 0).
  float shore = 1 - saturate(depth / FrothDepth);
  fresnel *= saturate(depth / SoftEdgeDepth);
  float crest = saturate((n.x + n.y) * 2 + 0.6);
  float froth = shore * shore * crest;
#else
  float3 refraction = below;
  float froth = 0;
#endif
#else
  float3 refraction = tex2D(DiffuseSampler, tex).rgb * RefractShade.rgb;
  float froth = 0;
#endif
  float3 colour = lerp(refraction, reflection, fresnel);
#ifdef USE_SPECULAR_PLANAR_TEXTURE
  colour += tex2D(SpecularSampler, mirrored + ripple).rgb;
#endif
  colour = lerp(colour, float3(0.92, 0.95, 1.0), froth * 0.8);

#ifdef USE_SPECULAR_LIGHTSOURCE
  float3 r = reflect(e, n);
  float3 toLight = normalize(LightPos.xyz - world);
  colour += pow(saturate(dot(r, toLight)), SpecPower) * SpecLevel * LightCol.rgb;
#endif

  float d = length(world - Eye.xyz);
  float f = 1 / exp(d * d * Fog2);
  colour = FogCol.rgb + (colour - FogCol.rgb) * f;
  return float4(colour, 1);
}

technique Water {
  pass P0 {
    VertexShader = compile vs_2_0 WaterVs();
    PixelShader = compile ps_2_0 WaterPs();
    ZEnable = true;
    ZWriteEnable = true;
    AlphaBlendEnable = false;
    AlphaTestEnable = false;
    FogEnable = false;
    CullMode = None;
  }
}
