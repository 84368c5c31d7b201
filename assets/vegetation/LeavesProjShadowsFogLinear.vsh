; Wind-animated leaves, projection shadows, linear fog.
; c0 (0, 0.5, 1, 2)  c1.x time  c4-c7 world-view-projection  c8 sine series
; c10.x phase correction  c11-c13 wave weights of x, y, z  c14, c15 phase per
; unit x, y  c16 phase per second  c17 (4, pi/2, pi, 2pi)  c18, c19 brightness
; waves and colour scale/bias  c20 fog (start, end, 1/(end-start), density)
; c21-c24 world-view  c25.x wave frequency  c26-c29 shadow projection
vs_1_1
dcl_position v0
dcl_normal v1
dcl_texcoord0 v2
dcl_texcoord1 v3
def c30, 1.44269504, 0, 0, 0

; Phase of the four waves at the scaled position.
mul r0.xy, v0.xy, c25.x
mul r1, c14, r0.x
mad r1, c15, r0.y, r1
mov r2, c16
mad r1, r2, c1.x, r1
frc r2.xy, r1
frc r3.xy, r1.zwzw
mov r1.xy, r2.xy
mov r1.zw, r3.xxxy
mul r1, r1, c10.x
add r1, r1, -c0.y
mul r1, r1, c17.w

; s = sin(phase) by its odd series up to the ninth power.
mul r2, r1, r1
mul r3, r2, r1
mad r4, r3, c8.x, r1
mul r3, r3, r2
mad r4, r3, c8.y, r4
mul r3, r3, r2
mad r4, r3, c8.z, r4
mul r3, r3, r2
mad r4, r3, c8.w, r4

; Displacement, fading to nothing where v of set 0 reaches 1.
dp4 r5.x, r4, c11
dp4 r5.y, r4, c12
dp4 r5.z, r4, c13
add r6.x, c0.z, -v2.y
mul r6.x, r6.x, r6.x
mul r5.xyz, r5.xyz, r6.x
add r7.xyz, v0.xyz, r5.xyz
mov r7.w, v0.w
m4x4 oPos, r7, c4

; Shadow-texture coordinates of the displaced position, divided by w.
m4x4 r8, r7, c21
m4x4 r9, r8, c26
rcp r10.x, r9.w
mul oT1.xy, r9.xy, r10.x
mov oT1.zw, r9.zw
mov oT0, v3
mov oT2, v3
mov oT3, v2

; Camera distance of the undisplaced vertex.
m4x4 r11, v0, c21
dp3 r11.w, r11, r11
rsq r11.w, r11.w
rcp r11.w, r11.w
add r11.x, c20.y, -r11.w
mul r11.x, r11.x, c20.z
mov oFog, r11.x
