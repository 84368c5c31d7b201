// The debug overlay's collecting half: geometry, labels, graphs, info lines
// and timed messages. Text and drawing live with the text library.
#include "Engine/Utils/DebugInfo.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Clamps each channel to 0..1, scales to 0..255 with rounding, and packs alpha, red, green, blue
// from the high byte down; 0.5 gives 128.
D3DCOLOR Pack(const D3DXCOLOR &c) {
  auto channel = [](float v) -> DWORD {
    if (v >= 1.0f) return 255;
    if (v <= 0.0f) return 0;
    return static_cast<DWORD>(static_cast<int>(v * 255.0f + 0.5f));
  };
  return (channel(c.a) << 24) | (channel(c.r) << 16) | (channel(c.g) << 8) | channel(c.b);
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3 &v) {
  D3DXVECTOR3 out;
  D3DXVec3Normalize(&out, &v);
  return out;
}

D3DXVECTOR3 Cross(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) {
  D3DXVECTOR3 out;
  D3DXVec3Cross(&out, &a, &b);
  return out;
}

// Two unit vectors across the axis: from the z axis unless the axis lies
// along it.
void Across(const D3DXVECTOR3 &axis, D3DXVECTOR3 *u, D3DXVECTOR3 *v) {
  // v is the cross product of two orthogonal unit vectors and so is already unit length.
  const D3DXVECTOR3 d = Normalized(axis);
  *u = Normalized(Cross(d, std::fabs(d.z) > 0.9f ? D3DXVECTOR3(0, 1, 0) : D3DXVECTOR3(0, 0, 1)));
  *v = Cross(d, *u);
}

// Formats into a 2048-byte buffer cleared first: at most 2046 characters.
std::string FormatLine(const char *format, va_list args) {
  // The buffer is shared by every call; the returned string is a copy of its contents.
  static char s_Buffer[2048];
  std::memset(s_Buffer, 0, sizeof s_Buffer);
  std::vsnprintf(s_Buffer, 2047, format, args);
  return std::string(s_Buffer);
}

}  // namespace

CDebugInfo *CDebugInfo::GetInstance() {
  // Single instance, created on the first call.
  static CDebugInfo s_Instance;
  return &s_Instance;
}

CDebugInfo::CDebugInfo() : m_Timer(1.0f) {}

CDebugInfo::~CDebugInfo() = default;

// Resets the per-frame geometry, labels and info lines and puts the info cursor back at the area's
// top; graphs and timed messages are kept.
void CDebugInfo::Clear() {
  m_Lines.Clear();
  m_ScreenLines.Clear();
  m_Triangles.Clear();
  m_Labels.clear();
  m_iCurrentInfoY = m_iInfoY;
  m_InfoLines.clear();
  m_uInfoLineCount = 0;
  if (m_pText) m_pText->ClearQueued();
}

void CDebugInfo::AddLine(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to, const D3DXCOLOR &color) {
  const D3DCOLOR c = Pack(color);
  // Each vertex gets its own index, so consecutive index pairs form a line list with no vertex
  // sharing.
  m_Lines.AddIndex(m_Lines.AddVertex(TLineVertex{from, c}));
  m_Lines.AddIndex(m_Lines.AddVertex(TLineVertex{to, c}));
}

void CDebugInfo::AddTriangle(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXVECTOR3 &c,
                             const D3DXCOLOR &color) {
  const D3DCOLOR packed = Pack(color);
  // Vertices are stored in call order, three per triangle, which GetTriangles later reads back in
  // triples.
  for (const D3DXVECTOR3 *p : {&a, &b, &c})
    m_Triangles.AddIndex(m_Triangles.AddVertex(TLineVertex{*p, packed}));
}

void CDebugInfo::AddScreenLine(const D3DXVECTOR2 &from, const D3DXVECTOR2 &to, const D3DXCOLOR &color) {
  const D3DCOLOR c = Pack(color);
  // Screen vertices take x and y as passed, with z 0 and a fourth component of 1.
  m_ScreenLines.AddIndex(m_ScreenLines.AddVertex(TScreenVertex{from.x, from.y, 0.0f, 1.0f, c}));
  m_ScreenLines.AddIndex(m_ScreenLines.AddVertex(TScreenVertex{to.x, to.y, 0.0f, 1.0f, c}));
}

void CDebugInfo::AddBox(const D3DXVECTOR3 &center, float sizeX, float sizeY, float sizeZ,
                        const D3DXCOLOR &color) {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  AddOrientedBox(center, D3DXVECTOR3(sizeX, sizeY, sizeZ), identity, color);
}

void CDebugInfo::AddOrientedBox(const D3DXVECTOR3 &center, const D3DXVECTOR3 &size, const D3DXMATRIX &matrix,
                                const D3DXCOLOR &color) {
  const float hx = size.x / 2, hy = size.y / 2, hz = size.z / 2;
  const D3DXVECTOR3 local[8] = {{-hx, -hy, hz},  {-hx, hy, hz},  {hx, hy, hz},  {hx, -hy, hz},
                                {-hx, -hy, -hz}, {-hx, hy, -hz}, {hx, hy, -hz}, {hx, -hy, -hz}};
  D3DXVECTOR3 corners[8];
  for (int i = 0; i < 8; ++i) {
    // TransformNormal ignores the matrix's translation, so only its rotation and scale shape the
    // box and center alone places it.
    D3DXVec3TransformNormal(&corners[i], &local[i], &matrix);
    corners[i] += center;
  }
  AddBoxFromCorners(corners, color);
}

void CDebugInfo::AddBoxFromCorners(const D3DXVECTOR3 corners[8], const D3DXCOLOR &color) {
  // Corners 0 to 3 are the +z face and 4 to 7 the -z face; the edges run round each face, then
  // join matching corners.
  static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                    {6, 7}, {7, 4}, {4, 0}, {5, 1}, {6, 2}, {7, 3}};
  for (const auto &e : kEdges) AddLine(corners[e[0]], corners[e[1]], color);
}

void CDebugInfo::AddDiamond(float size, const D3DXVECTOR3 &center, const D3DXCOLOR &color) {
  // A square of half-size h in the xy plane plus apexes 1.5h above and below on z: 4 rim lines and
  // 8 spokes. Size 2 puts corners at ±1 and apexes at ±1.5.
  const float h = size / 2;
  const D3DXVECTOR3 square[4] = {center + D3DXVECTOR3(h, h, 0), center + D3DXVECTOR3(-h, h, 0),
                                 center + D3DXVECTOR3(-h, -h, 0), center + D3DXVECTOR3(h, -h, 0)};
  for (int i = 0; i < 4; ++i) AddLine(square[i], square[(i + 1) % 4], color);
  const D3DXVECTOR3 top = center + D3DXVECTOR3(0, 0, 1.5f * h), bottom = center - D3DXVECTOR3(0, 0, 1.5f * h);
  for (const D3DXVECTOR3 &apex : {top, bottom})
    for (const D3DXVECTOR3 &corner : square) AddLine(apex, corner, color);
}

void CDebugInfo::AddCircle(float radius, const D3DXVECTOR3 &center, const D3DXVECTOR3 &axis,
                           const D3DXCOLOR &color) {
  D3DXVECTOR3 u, v;
  Across(axis, &u, &v);
  // 40 steps of this size add up to one full turn, about 6.2832 radians.
  const float step = 0.15707964f;
  for (int i = 0; i < 40; ++i) {
    const float t0 = i * step, t1 = (i + 1) * step;
    AddLine(center + radius * (u * std::cos(t0) + v * std::sin(t0)),
            center + radius * (u * std::cos(t1) + v * std::sin(t1)), color);
  }
}

void CDebugInfo::AddSphere(float radius, const D3DXVECTOR3 &center, const D3DXCOLOR &color) {
  // Three circles around the x, y and z axes, 120 lines in all.
  AddCircle(radius, center, D3DXVECTOR3(1, 0, 0), color);
  AddCircle(radius, center, D3DXVECTOR3(0, 1, 0), color);
  AddCircle(radius, center, D3DXVECTOR3(0, 0, 1), color);
}

void CDebugInfo::AddGrid(float width, float height, const D3DXVECTOR3 &c, int32_t cellsX, int32_t cellsY,
                         const D3DXCOLOR &color) {
  // Non-positive cell counts draw nothing. Width 10 with 5 cells puts vertical lines at offsets
  // -5, -3, -1, 1, 3 and 5 from the center, all in the plane z = c.z.
  if (cellsX < 1 || cellsY < 1) return;
  for (int i = 0; i <= cellsX; ++i) {
    const float x = c.x - width / 2 + i * width / cellsX;
    AddLine(D3DXVECTOR3(x, c.y + height / 2, c.z), D3DXVECTOR3(x, c.y - height / 2, c.z), color);
  }
  for (int j = 0; j <= cellsY; ++j) {
    const float y = c.y - height / 2 + j * height / cellsY;
    AddLine(D3DXVECTOR3(c.x + width / 2, y, c.z), D3DXVECTOR3(c.x - width / 2, y, c.z), color);
  }
}

void CDebugInfo::AddCone(float radius, const D3DXVECTOR3 &baseCenter, const D3DXVECTOR3 &direction,
                         float length, const D3DXCOLOR &color) {
  D3DXVECTOR3 u, v;
  Across(direction, &u, &v);
  const D3DXVECTOR3 apex = baseCenter + Normalized(direction) * length;
  D3DXVECTOR3 points[21];
  // 21 points spaced 0.31415927 apart: the last lands back on the first, closing the rim, and
  // every point also gets a line from the apex, so that first spoke is drawn twice.
  for (int i = 0; i <= 20; ++i) {
    const float t = i * 0.31415927f;
    points[i] = baseCenter + radius * (u * std::cos(t) + v * std::sin(t));
  }
  for (int i = 0; i < 20; ++i) AddLine(points[i], points[i + 1], color);
  for (const D3DXVECTOR3 &p : points) AddLine(apex, p, color);
}

void CDebugInfo::AddCylinder(float radius, const D3DXVECTOR3 &baseCenter, const D3DXVECTOR3 &axis,
                             float length, bool topSpokes, bool baseSpokes, const D3DXCOLOR &color,
                             float startAngle) {
  D3DXVECTOR3 u, v;
  Across(axis, &u, &v);
  const D3DXVECTOR3 lift = Normalized(axis) * length, topCenter = baseCenter + lift;
  // 80 segments of 0.07853982 make a full turn from startAngle; each adds base and top arcs and a
  // side line, plus optional spokes, up to 400 lines.
  for (int i = 0; i < 80; ++i) {
    const float t0 = startAngle + i * 0.07853982f, t1 = t0 + 0.07853982f;
    const D3DXVECTOR3 a = baseCenter + radius * (u * std::cos(t0) + v * std::sin(t0));
    const D3DXVECTOR3 b = baseCenter + radius * (u * std::cos(t1) + v * std::sin(t1));
    AddLine(a, b, color);
    AddLine(a + lift, b + lift, color);
    AddLine(a, a + lift, color);
    if (baseSpokes) AddLine(baseCenter, a, color);
    if (topSpokes) AddLine(topCenter, a + lift, color);
  }
}

void CDebugInfo::AddArrow(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to, float headSize, float shaftWidth,
                          const D3DXCOLOR &color) {
  D3DXVECTOR3 d = Normalized(to - from);
  // Across the arrow from the z axis unless the arrow points along it (up or
  // down: a cross product with z would vanish).
  const D3DXVECTOR3 side = std::fabs(d.z) < 0.99f ? D3DXVECTOR3(0, 0, 1) : D3DXVECTOR3(0, 1, 0);
  const D3DXVECTOR3 u = Normalized(Cross(d, side));
  const D3DXVECTOR3 w = Normalized(Cross(d, u));

  const float h = headSize;
  // The head's base sits at to and its tip lies 2 * headSize beyond it, so the drawn arrow reaches
  // past to.
  const D3DXVECTOR3 tip = to + 2.0f * headSize * d;
  // Head and shaft are each two crossed flat shapes, one across u and one across w, so they show
  // from any side.
  AddTriangle(to - u * h, to + u * h, tip, color);
  AddTriangle(to - w * h, to + w * h, tip, color);

  const float s = shaftWidth;
  // Each shaft strip is a quad of half-width shaftWidth split into two triangles.
  for (const D3DXVECTOR3 &axis : {u, w}) {
    AddTriangle(from - axis * s, from + axis * s, to + axis * s, color);
    AddTriangle(to + axis * s, to - axis * s, from - axis * s, color);
  }
}

void CDebugInfo::AddLabel(const D3DXVECTOR3 &position, const std::string &text, const D3DXCOLOR &color,
                          float scale) {
  m_Labels.push_back(Label{position, text, color, scale});
}

// Creates the series on its first value; nothing here trims it.
void CDebugInfo::AddGraphValue(const std::string &name, float value) { m_Graphs[name].push_back(value); }

void CDebugInfo::SetInfoArea(int32_t x, int32_t y, int32_t lineSpacing) {
  m_iInfoX = x;
  m_iInfoY = y;
  m_iLineSpacing = lineSpacing;
  // Moving the area also restarts the info cursor at its top.
  m_iCurrentInfoY = y;
}

void CDebugInfo::AddInfoLine(const char *format, ...) {
  va_list args;
  va_start(args, format);
  m_InfoLines.push_back(FormatLine(format, args));
  va_end(args);
  // The count grows with each line and is reset only by Clear.
  ++m_uInfoLineCount;
}

void CDebugInfo::AddTimedMessage(float seconds, const char *format, ...) {
  va_list args;
  va_start(args, format);
  m_TimedMessages.push_back(TTimedMessage{seconds, FormatLine(format, args)});
  va_end(args);
}

// Rebuilds triangles from the vertex triples, ignoring an incomplete tail, and unpacks the first
// vertex's color; the values come back rounded, so 0.5 returns as 128/255.
std::vector<CDebugInfo::TTriangle> CDebugInfo::GetTriangles() const {
  std::vector<TTriangle> out;
  const auto &v = m_Triangles.GetVertices();
  for (size_t i = 0; i + 2 < v.size(); i += 3) {
    const D3DCOLOR c = v[i].m_Color;
    out.push_back(TTriangle{{v[i].m_Position, v[i + 1].m_Position, v[i + 2].m_Position},
                            D3DXCOLOR(((c >> 16) & 255) / 255.0f, ((c >> 8) & 255) / 255.0f,
                                      (c & 255) / 255.0f, (c >> 24) / 255.0f)});
  }
  return out;
}
