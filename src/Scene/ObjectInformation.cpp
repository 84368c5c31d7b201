/*
 * Keeps one lazily created overlay that tracks every CObjectInformation instance, lets mouse
 * clicks pick and cycle through the objects under the cursor, toggles visibility and writes a text
 * description of the selected geometry object. Constructors register each instance in a vector and
 * the destructor unregisters it. The picked index is a position in that vector, so removals shift
 * it. FormatObjectInformation reads the selected object's meshes and materials and sends one line
 * per fact to CDebugInfo.
 */
#include "Engine/Scene/ObjectInformation.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "Engine/Graphics/BitmapFont.h"
#include "Engine/Graphics/CachedText.h"
#include "Engine/Graphics/Effect.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Utils/DebugInfo.h"
#include "Engine/Utils/Numeric.h"

namespace {

// Set by GetInstance and reset by Destroy; destructors check it so instances that outlive the
// overlay skip unregistering.
ObjectInformationOverlay *g_pObjectInformationOverlay = nullptr;

// Indexed by material map slot 0 to 10; present slots' codes are joined in slot order.
const char *const kMapCodes[11] = {"D", "D", "D", "B", "E", "A", "L", "Da", "Ea", "P", "S"};

// Red, green, blue, alpha to two decimals, e.g. (1, 0.5, 0, 1) gives "1.00 0.50 0.00 1.00".
std::string ColorText(const D3DCOLORVALUE &c) {
  return FormatString("%.2f %.2f %.2f %.2f", c.r, c.g, c.b, c.a);
}

}  // namespace

// Building any instance creates the overlay if needed and appends the instance to its registry.
CObjectInformation::CObjectInformation() { ObjectInformationOverlay::GetInstance()->Register(this); }

// A copy registers as a separate new entry.
CObjectInformation::CObjectInformation(const CObjectInformation &) : CObjectInformation() {}

CObjectInformation::~CObjectInformation() {
  if (g_pObjectInformationOverlay) g_pObjectInformationOverlay->Unregister(this);
}

// The font loads once, on first creation, and its success flag is ignored here.
ObjectInformationOverlay *ObjectInformationOverlay::GetInstance() {
  if (!g_pObjectInformationOverlay) {
    g_pObjectInformationOverlay = new ObjectInformationOverlay();
    g_pObjectInformationOverlay->LoadFont();
  }
  return g_pObjectInformationOverlay;
}

// Resetting the pointer lets a later GetInstance build a fresh overlay.
void ObjectInformationOverlay::Destroy() {
  delete g_pObjectInformationOverlay;
  g_pObjectInformationOverlay = nullptr;
}

ObjectInformationOverlay::ObjectInformationOverlay()
    : m_pFont(std::make_unique<BitmapFont>()), m_pText(std::make_unique<CachedText>()) {
  D3DXMatrixIdentity(&m_CameraSnapshot);
}

ObjectInformationOverlay::~ObjectInformationOverlay() = default;

bool ObjectInformationOverlay::LoadFont() {
  // The font is attached to the text even when loading failed.
  const bool loaded = m_pFont->LoadFromFile("NewFont.fnt");
  m_pText->SetFont(m_pFont.get());
  return loaded;
}

void ObjectInformationOverlay::Register(CObjectInformation *object) { m_Objects.push_back(object); }

// Only the first match is removed; pointers not in the registry are ignored.
void ObjectInformationOverlay::Unregister(CObjectInformation *object) {
  auto it = std::find(m_Objects.begin(), m_Objects.end(), object);
  if (it == m_Objects.end()) return;
  // The index is taken before erase, which invalidates the iterator.
  const int index = static_cast<int>(it - m_Objects.begin());
  m_Objects.erase(it);
  // The pick index follows the objects after it; a gone selection is cleared.
  if (m_iPickedIndex == index)
    m_iPickedIndex = -1;
  else if (m_iPickedIndex > index)
    --m_iPickedIndex;
  if (m_pSelected && static_cast<CObjectInformation *>(m_pSelected) == object) m_pSelected = nullptr;
}

void ObjectInformationOverlay::SetCamera(Camera *camera) {
  // A null camera keeps the previous camera and snapshot.
  if (!camera) return;
  m_pCamera = camera;
  m_CameraSnapshot = camera->GetViewMatrix();
}

void ObjectInformationOverlay::SetSelectedObject(GeomObject *object) {
  // Debug flags move from the old selection to the new one; null leaves nothing selected.
  if (m_pSelected) m_pSelected->ClearDebugFlags();
  m_pSelected = object;
  if (m_pSelected) m_pSelected->SetDebugFlags();
}

void ObjectInformationOverlay::OnMouse(int kind, int x, int y) {
  if (kind == MOUSE_PICK)
    Pick(x, y);
  else if (kind == MOUSE_TOGGLE_VISIBILITY)
    ToggleVisibility();
}

void ObjectInformationOverlay::Pick(int x, int y) {
  // A click at a new position restarts cycling from the nearest hit.
  if (x != m_iLastPickX || y != m_iLastPickY) m_iPickedIndex = -1;
  // The multimap keeps hits sorted by distance and keeps ties.
  std::multimap<float, int> hits;
  for (size_t i = 0; i < m_Objects.size(); ++i) {
    CObjectInformation *object = m_Objects[i];
    float distance = 0.0f;
    // Only enabled objects whose hit test reports a positive distance count.
    if (!object->IsInformationEnabled() || !object->HitTest(x, y, &distance) || !(distance > 0.0f)) continue;
    hits.emplace(distance, static_cast<int>(i));
  }
  if (hits.empty()) return;
  // Repeated clicks at one point step to the next farther hit and wrap; with hits at 2, 5 and 9
  // and the 5 one picked, the next click picks 9, then 2.
  auto current =
      std::find_if(hits.begin(), hits.end(), [this](const auto &e) { return e.second == m_iPickedIndex; });
  auto next = hits.begin();
  if (current != hits.end()) {
    next = std::next(current);
    if (next == hits.end()) next = hits.begin();
  }
  m_iPickedIndex = next->second;
  CObjectInformation *picked = m_Objects[static_cast<size_t>(m_iPickedIndex)];
  // Picking the current selection deselects it and leaves the last pick position unchanged.
  if (m_pSelected && static_cast<CObjectInformation *>(m_pSelected) == picked) {
    m_pSelected->ClearDebugFlags();
    m_pSelected = nullptr;
    return;
  }
  // A non-geometry instance casts to null, which clears the selection.
  SetSelectedObject(dynamic_cast<GeomObject *>(picked));
  m_iLastPickX = x;
  m_iLastPickY = y;
}

void ObjectInformationOverlay::ToggleVisibility() {
  if (!m_pSelected) return;
  // Children receive the parent's new state rather than flipping their own.
  const bool visible = !m_pSelected->IsVisible();
  m_pSelected->SetVisible(visible);
  for (Object *child : m_pSelected->GetChildren())
    if (child->GetType() == Object::TYPE_GEOMETRY)
      static_cast<GeomObject *>(child)->SetVisible(visible, true);
}

// Builds a text description from Direct3D flexible vertex format bits plus the extra tangent and
// blend streams.
std::string DescribeVertexFormat(unsigned long fvf, bool tangents, bool blendIndices) {
  std::string text = "S: ";
  // Position bits; a combination not listed adds nothing.
  switch (fvf & 0x400E) {
    case 0x002:
      text += "POSITION ";
      break;
    case 0x004:
      text += "POSITION_RHW ";
      break;
    case 0x006:
      text += "POSITION_B1 ";
      break;
    case 0x008:
      text += "POSITION_B2 ";
      break;
    case 0x00A:
      text += "POSITION_B3 ";
      break;
    case 0x00C:
      text += "POSITION_B4 ";
      break;
    case 0x00E:
      text += "POSITION_B5 ";
      break;
    case 0x4002:
      text += "POSITION_W ";
      break;
    default:
      break;
  }
  if (fvf & 0x10) text += "NORMAL ";
  if (fvf & 0x40) text += "COLOR0 ";
  if (fvf & 0x80) text += "COLOR1 ";
  static const int kSizes[4] = {2, 3, 4, 1};
  // Bits 8 to 11 give the set count; each set's size code sits at bit 16+2i and maps through
  // kSizes. E.g. 0x112 gives "S: POSITION NORMAL TEXCOORD0(2) ".
  const unsigned int sets = (fvf >> 8) & 15;
  for (unsigned int i = 0; i < sets; ++i)
    text += FormatString("TEXCOORD%i(%i) ", static_cast<int>(i), kSizes[(fvf >> (16 + 2 * i)) & 3]);
  if (tangents) text += " S: TANGENT BINORMAL ";
  if (blendIndices) text += " S: TEXCOORD0(3) BLENDINDICES ";
  return text;
}

void FormatObjectInformation(ObjectInformationOverlay *overlay) {
  // Without a selection nothing is emitted; otherwise the cached text is cleared first.
  if (!overlay || !overlay->m_pSelected) return;
  overlay->m_pText->Clear();
  GeomObject *object = overlay->m_pSelected;
  CDebugInfo *info = CDebugInfo::GetInstance();
  const D3DXVECTOR3 position = *object->GetWorldPosition();
  info->AddInfoLine("Object: %s", object->GetName().c_str());
  info->AddInfoLine("Position: %f, %f, %f", position.x, position.y, position.z);
  // Zero is reported until a matrix animation has started.
  info->AddInfoLine("Animation time: %f",
                    object->IsMatrixAnimationStarted(false) ? object->GetAnimationTimeMs() : 0.0f);
  if (Camera *camera = overlay->m_pCamera) {
    const D3DXVECTOR3 d = position - *camera->GetWorldPosition();
    info->AddInfoLine("Distance from camera: %f", D3DXVec3Length(&d));
  }
  if (Object *parent = object->GetParent()) info->AddInfoLine("Parent: %s", parent->GetName().c_str());
  info->AddInfoLine("Visible: %s", object->IsVisible() ? "true" : "false");
  for (unsigned int i = 0; i < object->GetNumMeshes(); ++i) {
    Mesh *mesh = object->GetMesh(i);
    // This opens a bracket that the mesh's last line closes, with or without a material.
    const std::string head = FormatString("Mesh %u: [faces: %u   vertices: %u", i, mesh->GetTriangleCount(),
                                          mesh->GetVertexCount());
    Material *material = mesh->GetMaterial();
    if (material) {
      std::string maps;
      for (int slot = 0; slot < 11; ++slot)
        if (material->IsMapPresent(slot)) maps += kMapCodes[slot];
      info->AddInfoLine("%s   material: %s   maps: %s", head.c_str(), material->GetName().c_str(),
                        maps.c_str());
      Technique *technique = material->GetTechnique();
      info->AddInfoLine("   effect: %s", technique ? technique->GetEffectName().c_str() : "");
    }
    // A mesh without a material never reports tangents.
    const bool tangents = material && material->RequiresTangents();
    const bool bones = mesh->IsHardwareSkinningEnabled() && mesh->GetBoneInfo();
    info->AddInfoLine("   format: %s\n",
                      DescribeVertexFormat(mesh->GetVertexFormat(), tangents, bones).c_str());
    if (material) {
      const D3DMATERIAL9 &m = material->GetD3DMaterial();
      info->AddInfoLine("   material props: (D %s, A %s, S %s)", ColorText(m.Diffuse).c_str(),
                        ColorText(m.Ambient).c_str(), ColorText(m.Specular).c_str());
      const nlohmann::json &metadata = material->GetMetadata();
      // Metadata is printed as compact JSON before the closing bracket.
      if (!metadata.is_null())
        info->AddInfoLine("   metadata: %s]", metadata.dump().c_str());
      else
        info->AddInfoLine("]");
    } else {
      info->AddInfoLine("%s]", head.c_str());
    }
  }
}
