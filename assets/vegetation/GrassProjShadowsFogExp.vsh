; Grass tufts bent by the wind, projection shadows, exponential fog.
; Input: position, texture set 0 = (u, v, tuft scale).
; c0 (0, 0.5, 1, 2)  c1.x time  c4-c7 world-view-projection  c8 sine series
; c10.x phase correction  c11-c13 wave weights of x, y, z  c14, c15 phase per
; unit x, y  c16 phase per second  c17 (4, pi/2, pi, 2pi)  c18, c19 brightness
; waves and colour scale/bias  c20 (1/size x, 1/size y, ...)  c21 grid max
; x, y relative to the object  c22 fog (start, end, 1/(end-start), density)
; c23-c26 world-view  c27-c30 shadow projection  c38 ambient
vs_1_1
dcl_position v0
dcl_texcoord0 v1
def c39, 1.44269504, 0, 0, 0

; Phase of the four waves at the position.
mul r1, c14, v0.x
mad r1, c15, v0.y, r1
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

; Displacement times (1 - v)^2 and the tuft's scale: the roots stay put.
dp4 r5.x, r4, c11
dp4 r5.y, r4, c12
dp4 r5.z, r4, c13
add r6.x, c0.z, -v1.y
mul r6.x, r6.x, r6.x
mul r6.x, r6.x, v1.z
mul r5.xyz, r5.xyz, r6.x
add r7.xyz, v0.xyz, r5.xyz
mov r7.w, c0.z
m4x4 oPos, r7, c4

; Brightness flicker: red and blue follow c19.x, green c19.z; times ambient.
dp4 r8.x, r4, c18
mov r10, c19
mad r9.x, -r10.x, r8.x, r10.y
mad r9.y, -r10.z, r8.x, r10.y
mov r9.z, r9.x
mul r9.xyz, r9.xyz, c38.xyz

; Lightmap coordinates from the displaced position.
add r0.x, r7.x, -c21.x
mul r0.x, r0.x, c20.x
add r0.x, c0.z, -r0.x
add r0.y, r7.y, -c21.y
mul r0.y, r0.y, c20.y
mov r0.zw, c0.x

; Camera distance of the undisplaced vertex.
mov r1, v0
mov r1.w, c0.z
m4x4 r11, r1, c23
dp3 r11.w, r11, r11
rsq r11.w, r11.w
rcp r11.w, r11.w
mov r9.w, c0.z
mov oD0, r9
mov oT0, r0
mov oT2, r0
mov oT3, v1

; Projected shadow coordinates of the displaced position.
m4x4 r2, r7, c23
m4x4 r3, r2, c27
rcp r10.x, r3.w
mul oT1.xy, r3.xy, r10.x
mov oT1.zw, r3.zw

; Fog.
mul r11.x, r11.w, c22.w
mul r11.x, r11.x, c39.x
exp r11.x, -r11.x
mov oFog, r11.x
