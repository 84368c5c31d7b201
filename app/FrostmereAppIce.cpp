// The advanced ice: the water's reflection, blurred by the ice's own blur,
// projected onto the bumped ice through "IceTechnique" with tuned values.
#include "Engine/D3DApplication/RandomBlur.h"
#include "Engine/Scene/Map.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/MaterialEffect.h"
#include "Engine/Scene/Scene.h"
#include "Engine/SceneEffects/ShallowWater.h"
#include "Engine/Utils/Log.h"
#include "FrostmereApp.h"

namespace {

// Writes a vector variable of the material's technique, when it has one.
void SetIceVariable(Material *material, const char *name, const D3DXVECTOR4 &value) {
  if (material && material->IsChanged()) material->UpdateEffect();
  Technique *technique = material ? material->GetTechnique() : nullptr;
  if (technique && technique->FindVariable(name)) technique->SetVector(name, value);
}

}  // namespace

void CFrostmereApp::InitIceTechnique() {
  IDirect3DTexture9 *reflection = m_pWater ? m_pWater->GetReflectionTarget().GetTexture() : nullptr;
  m_pIceBlur = std::make_unique<CRandomBlur>(m_pd3dDevice, reflection, 512, 512, false);
  m_pIceMaterial = m_pMainScene->GetMaterial("Ice 01_Ice01");
  if (!m_pIceMaterial) m_pIceMaterial = m_pMainScene->GetMaterial("Ice 01");
  if (!m_pIceMaterial || !m_pIceMaterial->IsMapPresent(MaterialEffect::SlotBump)) return;
  // What the ice goes back to when the blur fails.
  m_sIcePlainEffectName = m_pIceMaterial->GetEffectNameTemplate();
  m_bIcePlainProjection = m_pIceMaterial->IsMapPresent(MaterialEffect::SlotProjection);
  m_pIceMaterial->SetMapPresent(MaterialEffect::SlotProjection, true);
  m_pIceMaterial->SetEffectNameTemplate("IceTechnique");
  // The ice shows the reflection: the pond's passes run while it can be seen.
  if (m_pWater)
    for (GeomObject *ice : m_IceObjects) m_pWater->AddPassUser(ice);

  Material *material = m_pIceMaterial;
  TuningControl::CLinkOwner *owner = m_pSceneLinks.get();
  m_TuningControl.AddParameterLink(
      "Ice.Bump.Fresnel",
      [material](float v) { SetIceVariable(material, "Fresnel", D3DXVECTOR4(v, v, v, v)); }, owner);
  m_TuningControl.AddParameterLink3(
      "Ice.Bump.ProjectionScale.x", "Ice.Bump.ProjectionScale.y", "Ice.Bump.ProjectionScale.z",
      [material](float x, float y, float z) {
        SetIceVariable(material, "ProjectionScale", D3DXVECTOR4(x, y, z, 1.0f));
      },
      owner);
  m_TuningControl.AddParameterLink(
      "Ice.Bump.ReflectIntencity",
      [material](float v) { SetIceVariable(material, "PixelBumpReflectIntensity", D3DXVECTOR4(v, v, v, v)); },
      owner);
  m_TuningControl.AddParameterLink3(
      "Ice.Bump.ReflectionColor.R", "Ice.Bump.ReflectionColor.G", "Ice.Bump.ReflectionColor.B",
      [material](float r, float g, float b) {
        SetIceVariable(material, "ReflectionColor", D3DXVECTOR4(r, g, b, 0.0f));
      },
      owner);
  m_TuningControl.AddParameterLink(
      "Ice.Bump.Tile", [material](float v) { SetIceVariable(material, "BumpTile", D3DXVECTOR4(v, v, v, v)); },
      owner);
  m_TuningControl.GetValue("Ice.Bump.SpecularPower", 10.0f);
}

void CFrostmereApp::UpdateIceTechnique() {
  if (!m_pIceBlur) return;
  // Neither pond nor ice can be seen: the reflection was not drawn either.
  if (m_pWater && m_pWater->IsPondHidden()) return;
  if (m_pWater) {
    m_pIceBlur->SetSourceTexture(m_pWater->GetReflectionTarget().GetTexture());
    const D3DXVECTOR4 area = m_pWater->GetReflectionArea();
    m_pIceBlur->SetArea(area.x, area.y, area.z, area.w);
  }
  if (!m_bIceBlurSettingsRead) {
    m_bIceBlurSettingsRead = true;
    m_bIceBlurAdvanced = m_TuningControl.GetValue("Ice.Blur_UseAdvancedSettings", 1.0f) > 0.5f;
    if (m_bIceBlurAdvanced) {
      m_iIceBlurIterations = static_cast<int>(m_TuningControl.GetValue("Ice.Blur_IterNum", 2.0f));
      m_iIceBlurSteps = static_cast<int>(m_TuningControl.GetValue("Ice.Blur_StepNum", 8.0f));
      m_fIceBlurDispersion = m_TuningControl.GetValue("Ice.Blur_Disp", 0.0006f);
    } else {
      m_iIceBlurFactor = static_cast<int>(m_TuningControl.GetValue("Ice.BlurFactor", 0.0f));
    }
  }
  if (m_bIceBlurAdvanced)
    m_pIceBlur->SetAdvancedSettings(m_iIceBlurIterations, m_iIceBlurSteps, m_fIceBlurDispersion);
  else
    m_pIceBlur->SetTotalBlur(m_iIceBlurFactor);
  m_pBlurredIceReflection = m_pIceBlur->Render();
  if (!m_pBlurredIceReflection) {
    LogPrintf(GlobalLog, "EXCEPTION: Updating ice technique failed\n");
    m_bAdvancedIce = false;
    // The ice keeps the effect it had: no technique with an empty projection.
    if (m_pIceMaterial && m_pIceMaterial->GetEffectNameTemplate() == "IceTechnique") {
      m_pIceMaterial->SetMapPresent(MaterialEffect::SlotProjection, m_bIcePlainProjection);
      m_pIceMaterial->SetEffectNameTemplate(m_sIcePlainEffectName);
    }
    return;
  }
  if (m_pIceMaterial && m_pIceMaterial->GetEffectNameTemplate() == "IceTechnique") {
    Map *projection = m_pIceMaterial->GetMaterialEffect().GetProjectionMap();
    projection->ClearFrames();
    projection->AddFrame(m_pBlurredIceReflection);
    // The reflection's fit to the pond's part of the screen, as the water's
    // effect has it.
    const D3DXVECTOR4 *scale = m_pWater ? m_pWater->GetPond().GetStoredVector("ProjectionScale") : nullptr;
    const D3DXVECTOR4 *shift = m_pWater ? m_pWater->GetPond().GetStoredVector("ProjectionShift") : nullptr;
    SetIceVariable(m_pIceMaterial, "WaterProjectionScale",
                   scale ? *scale : D3DXVECTOR4(0.45f, 0.45f, 1.0f, 1.0f));
    SetIceVariable(m_pIceMaterial, "WaterProjectionShift",
                   shift ? *shift : D3DXVECTOR4(0.0f, 0.0f, 0.0f, 0.0f));
  }
}
