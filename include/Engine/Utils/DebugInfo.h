#pragma once
// The process-wide debug overlay. Any code adds lines, triangles, wire
// shapes, arrows, 3D-anchored labels, info lines, timed messages and graph
// values for the current frame; text given as immediate is drawn at once.
// Collecting needs no device (the core services feed it too); text and
// drawing are built with the text library, which loads the overlay's font
// from "SmallFont.fnt" or "NewFont.fnt" in the working directory, else from
// the program's resource "SmallFont.fnt", on first use. Render draws the
// frame's info lines and the timed messages down the info area.
#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Utils/SimpleMesh.h"
#include "Engine/Utils/Timer.h"

class CDebugInfo {
 public:
  struct TLineVertex {
    D3DXVECTOR3 m_Position;
    D3DCOLOR m_Color;
  };
  struct TScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR m_Color;
  };
  typedef SimpleMesh<TLineVertex, D3DPT_LINELIST, D3DFVF_XYZ | D3DFVF_DIFFUSE> TLineMesh;
  typedef SimpleMesh<TScreenVertex, D3DPT_LINELIST, D3DFVF_XYZRHW | D3DFVF_DIFFUSE> TScreenLineMesh;
  typedef SimpleMesh<TLineVertex, D3DPT_TRIANGLELIST, D3DFVF_XYZ | D3DFVF_DIFFUSE> TTriangleMesh;

  struct Label {
    D3DXVECTOR3 m_Position;
    std::string m_sText;
    D3DXCOLOR m_Color;
    float m_fScale;
  };
  struct TTimedMessage {
    float m_fRemaining;
    std::string m_sText;
  };
  // A triangle of the triangle batch, its colour unpacked.
  struct TTriangle {
    D3DXVECTOR3 m_Points[3];
    D3DXCOLOR m_Color;
  };

  // The process-wide overlay, created on first use.
  static CDebugInfo *GetInstance();

  CDebugInfo();
  ~CDebugInfo();
  CDebugInfo(const CDebugInfo &) = delete;
  CDebugInfo &operator=(const CDebugInfo &) = delete;

  // Drops the frame's geometry, queued text, labels and info lines; timed
  // messages and graphs stay.
  void Clear();

  void AddLine(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to, const D3DXCOLOR &color);
  void AddTriangle(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXVECTOR3 &c, const D3DXCOLOR &color);
  void AddScreenLine(const D3DXVECTOR2 &from, const D3DXVECTOR2 &to, const D3DXCOLOR &color);
  void AddBox(const D3DXVECTOR3 &center, float sizeX, float sizeY, float sizeZ, const D3DXCOLOR &color);
  void AddOrientedBox(const D3DXVECTOR3 &center, const D3DXVECTOR3 &size, const D3DXMATRIX &matrix,
                      const D3DXCOLOR &color);
  void AddBoxFromCorners(const D3DXVECTOR3 corners[8], const D3DXCOLOR &color);
  void AddDiamond(float size, const D3DXVECTOR3 &center, const D3DXCOLOR &color);
  void AddCircle(float radius, const D3DXVECTOR3 &center, const D3DXVECTOR3 &axis, const D3DXCOLOR &color);
  void AddSphere(float radius, const D3DXVECTOR3 &center, const D3DXCOLOR &color);
  void AddGrid(float width, float height, const D3DXVECTOR3 &center, int32_t cellsX, int32_t cellsY,
               const D3DXCOLOR &color);
  void AddCone(float radius, const D3DXVECTOR3 &baseCenter, const D3DXVECTOR3 &direction, float length,
               const D3DXCOLOR &color);
  void AddCylinder(float radius, const D3DXVECTOR3 &baseCenter, const D3DXVECTOR3 &axis, float length,
                   bool topSpokes, bool baseSpokes, const D3DXCOLOR &color, float startAngle);
  // A shaft of half-width shaftWidth from `from` to `to` (two crossed quads)
  // and a head of half-width headSize whose tip lies 2 x headSize beyond `to`.
  void AddArrow(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to, float headSize, float shaftWidth,
                const D3DXCOLOR &color);
  void AddLabel(const D3DXVECTOR3 &position, const std::string &text, const D3DXCOLOR &color, float scale);
  void AddGraphValue(const std::string &name, float value);

  // Text; nothing is laid out while the overlay has no font.
  void DrawText(unsigned x, unsigned y, const std::string &text, const D3DXCOLOR &color, bool immediate);
  void DrawTextAligned(unsigned x, unsigned y, float alignX, float alignY, const std::string &text,
                       const D3DXCOLOR &color, bool immediate);
  int GetTextWidth(const std::string &text);
  int GetLineHeight();
  void SetInfoArea(int32_t x, int32_t y, int32_t lineSpacing);
  void AddInfoLine(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void AddTimedMessage(float seconds, const char *format, ...) __attribute__((format(printf, 3, 4)));
  void DrawInfoLine(const std::string &text);
  void DrawGraph(int32_t x, int32_t y, int32_t width, int32_t height, const std::string &name, float scale,
                 const D3DXCOLOR &color, const D3DXCOLOR &frameColor);
  bool HasInfoLines() const { return !m_InfoLines.empty(); }
  void Render();

  const TLineMesh &GetLines() const { return m_Lines; }
  const TScreenLineMesh &GetScreenLines() const { return m_ScreenLines; }
  const TTriangleMesh &GetTriangleMesh() const { return m_Triangles; }
  std::vector<TTriangle> GetTriangles() const;
  const std::vector<Label> &GetLabels() const { return m_Labels; }
  const std::list<std::string> &GetInfoLines() const { return m_InfoLines; }
  const std::vector<TTimedMessage> &GetTimedMessages() const { return m_TimedMessages; }
  const std::map<std::string, std::vector<float>> &GetGraphs() const { return m_Graphs; }
  int32_t GetInfoY() const { return m_iInfoY; }
  int32_t GetCurrentInfoY() const { return m_iCurrentInfoY; }
  int32_t GetWidestInfoLine() const { return m_iWidestLine; }
  CTimer &GetTimer() { return m_Timer; }

  // The font and the text batches, built by the text library on first use.
  struct TText {
    virtual ~TText() = default;
    virtual void ClearQueued() = 0;
  };

 private:
  // The text of the current device, or null when there is no device.
  TText *GetText();

  IDirect3DDevice9 *m_pDevice = nullptr;
  TLineMesh m_Lines;
  TScreenLineMesh m_ScreenLines;
  TTriangleMesh m_Triangles;
  // Font plus queued, immediate and label text; made on first use for the
  // device of the moment, again when the device changes.
  std::unique_ptr<TText> m_pText;
  std::vector<Label> m_Labels;
  std::map<std::string, std::vector<float>> m_Graphs;
  int32_t m_iInfoX = 0, m_iInfoY = 0, m_iWidestLine = 0, m_iLineSpacing = 0, m_iCurrentInfoY = 0;
  std::list<std::string> m_InfoLines;
  size_t m_uInfoLineCount = 0;
  std::vector<TTimedMessage> m_TimedMessages;
  CLocalTimer m_Timer;
};
