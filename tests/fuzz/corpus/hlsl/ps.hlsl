sampler2D s : register(s0);
float4 tint : register(c2);
float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv) * tint; }
