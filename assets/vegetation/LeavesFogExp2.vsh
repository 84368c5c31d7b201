; Wind-animated leaves, lit, squared exponential fog.
; c0 (0, 0.5, 1, 2)  c1.x time  c4-c7 world-view-projection  c8 sine series
; c10.x phase correction  c11-c13 wave weights of x, y, z  c14, c15 phase per
; unit x, y  c16 phase per second  c17 (4, pi/2, pi, 2pi)  c18, c19 brightness
; waves and colour scale/bias  c20 fog (start, end, 1/(end-start), density)
; c21-c24 world-view  c25.x wave frequency  c26 ambient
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

; Brightness flicker: red and blue follow c19.x, green c19.z.
dp4 r8.x, r4, c18
mov r10, c19
mad r9.x, -r10.x, r8.x, r10.y
mad r9.y, -r10.z, r8.x, r10.y
mov r9.z, r9.x
mul oD0.xyz, r9.xyz, c26.xyz
mov oD0.w, c0.z
mov oT0, v2
mov oT1, v3

; Camera distance of the undisplaced vertex.
m4x4 r11, v0, c21
dp3 r11.w, r11, r11
rsq r11.w, r11.w
rcp r11.w, r11.w
mul r11.x, r11.w, c20.w
mul r11.x, r11.x, r11.x
mul r11.x, r11.x, c30.x
exp r11.x, -r11.x
mov oFog, r11.x
