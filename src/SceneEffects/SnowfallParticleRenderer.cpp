// Drawing of the snowfall: one indexed batch of quads, expanded into
// rotated, camera-facing flakes by the effect "SnowfallParticle".
#include "Engine/SceneEffects/SnowfallParticleRenderer.h"

#include <cstring>

#include "Engine/D3DApplication/DeviceStateManager.h"
#include "Engine/Scene/Object.h"
#include "Engine/Utils/Storage.h"

namespace {

// AcquireEffect looks up the effect by this name, and OnEffectsUpdated compares each reloaded
// effect's name against it. Both must use this one value.
const char kEffectName[] = "SnowfallParticle";

// 0, 3, 1, 1, 3, 2 for every quad.
void WriteQuadIndices(uint32_t *indices, unsigned quads) {
  for (uint32_t q = 0; q < quads; ++q) {
    // For quad 2 the base vertex is 8, giving triangles 8, 11, 9 and 9, 11, 10. The two triangles
    // share the diagonal from vertex 9 to vertex 11.
    const uint32_t v = 4 * q;
    uint32_t *i = indices + 6 * q;
    i[0] = v, i[1] = v + 3, i[2] = v + 1, i[3] = v + 1, i[4] = v + 3, i[5] = v + 2;
  }
}

// Truncates the tuned float and raises anything below 1 to 1, so 3.7 gives 3 and 0.5 or any
// negative gives 1. The atlas counts therefore never reach zero for the modulo and division in
// TSnowfallParticle::Init.
unsigned AtlasCount(float value) {
  const int n = static_cast<int>(value);
  return n > 1 ? static_cast<unsigned>(n) : 1u;
}

}  // namespace

// Borrows the collection without owning it and leaves m_Params without a renderer. Update only
// steps an owned list, so a renderer built this way draws the collection but never advances it.
CSnowfallParticleRenderer::CSnowfallParticleRenderer(CSnowfallParticleCollection *collection)
    : m_pCollection(collection), m_pStateManager(CDeviceStateManager::GetInstance()) {}

CSnowfallParticleRenderer::CSnowfallParticleRenderer() : CSnowfallParticleRenderer(nullptr) {
  m_Params.m_pRenderer = this;
  m_Emitter.SetParameters(&m_Params);
  auto list = std::make_unique<CSnowfallParticleSimpleList>();
  list->SetEmitter(&m_Emitter);
  list->SetParameters(&m_Params);
  m_pCollection = list.get();
  m_pParticleList = std::move(list);
}

// The owned list goes first. The vertex buffer was made directly on the device, so it is released
// by hand.
CSnowfallParticleRenderer::~CSnowfallParticleRenderer() {
  m_pParticleList.reset();
  if (m_pVertexBuffer) m_pVertexBuffer->Release();
  m_pVertexBuffer = nullptr;
}

// An expired pointer, or the reload of any other effect, is ignored.
void CSnowfallParticleRenderer::OnEffectsUpdated(std::weak_ptr<Effect> effect) {
  std::shared_ptr<Effect> updated = effect.lock();
  if (updated && updated->GetName() == kEffectName) AcquireEffect();
}

// The vertex buffer sits in the default pool, so it is released here; PrepareBuffers creates it
// again on the next Render.
void CSnowfallParticleRenderer::OnDeviceLost() {
  if (m_pVertexBuffer) m_pVertexBuffer->Release();
  m_pVertexBuffer = nullptr;
}

// Also sets the global camera that the flakes' wrap box follows; without it the simple list emits
// nothing.
void CSnowfallParticleRenderer::SetCamera(Object *camera) {
  m_pCamera = camera;
  SnowfallCamera = camera;
}

void CSnowfallParticleRenderer::SetNoSnowArea(const D3DXVECTOR3 &min, const D3DXVECTOR3 &max) {
  m_NoSnowMin = min;
  m_NoSnowMax = max;
}

// The lambdas capture this and write the emitter radii and the atlas counts straight into this
// object.
void CSnowfallParticleRenderer::RegisterTuning(const std::string &prefix, TuningControl *tuning) {
  m_Params.RegisterTuning(prefix, tuning);
  RegisterRendererTuning(prefix, tuning);
  if (!tuning) return;
  tuning->AddParameterLink(
      prefix + ".EmitterAreaRadius", [this](float v) { m_Emitter.SetAreaRadius(v); }, &m_Params.m_Links);
  tuning->AddParameterLink(
      prefix + ".EmitterDispersionRadius", [this](float v) { m_Emitter.SetDispersionRadius(v); },
      &m_Params.m_Links);
}

void CSnowfallParticleRenderer::RegisterRendererTuning(const std::string &prefix, TuningControl *tuning) {
  if (!tuning) return;
  tuning->AddParameterLink(
      prefix + ".Renderer.NumWidthParticles", [this](float v) { m_uNumWidthParticles = AtlasCount(v); },
      &m_Params.m_Links);
  tuning->AddParameterLink(
      prefix + ".Renderer.NumHeightParticles", [this](float v) { m_uNumHeightParticles = AtlasCount(v); },
      &m_Params.m_Links);
  tuning->AddParameterLink(
      prefix + ".Renderer.NumParticlesOnTexture",
      [this](float v) { m_uNumParticlesOnTexture = AtlasCount(v); }, &m_Params.m_Links);
  // Kept only when non-null. AcquireEffect uses it to register the technique's values, so tuning
  // registered before the first Render reaches the effect.
  m_pTuning = tuning;
}

void CSnowfallParticleRenderer::Update(float seconds) {
  if (m_pParticleList) m_pParticleList->Update(seconds);
}

void CSnowfallParticleRenderer::UpdateAndRender() {
  Update(static_cast<float>(m_Timer.GetElapsedTime()));
  Render();
}

// Copies the named effect and its first technique. With no manager, no effect or no technique,
// m_bEffectAcquired stays false and PrepareBuffers retries on every later frame. The no-snow
// corners are uploaded only here, so a SetNoSnowArea call after acquisition reaches the shader
// only at the next reload.
void CSnowfallParticleRenderer::AcquireEffect() {
  EffectManager *manager = EffectManager::GetInstance(GetMainStorage());
  Effect *effect = manager ? manager->GetEffect(kEffectName) : nullptr;
  if (!effect || effect->GetTechniqueCount() == 0) return;
  m_Effect = *effect;
  m_Technique.Assign(m_Effect.GetTechnique(0));
  m_bEffectAcquired = true;
  if (m_pTuning) m_Technique.RegisterTuningValues(*m_pTuning, "Snowfall.Effect.");
  m_Technique.SetVector("NoSnowCornerMin", D3DXVECTOR4(m_NoSnowMin.x, m_NoSnowMin.y, m_NoSnowMin.z, 0));
  m_Technique.SetVector("NoSnowCornerMax", D3DXVECTOR4(m_NoSnowMax.x, m_NoSnowMax.y, m_NoSnowMax.z, 0));
}

// Creates both buffers lazily, then refills the vertices on every call. The index buffer holds
// kMaxParticles quads of six 32-bit indices and is written once, at creation. A failed vertex
// buffer sets m_bDisabled, which both this method and Render check first; OnDeviceLost does not
// clear it.
bool CSnowfallParticleRenderer::PrepareBuffers(IDirect3DDevice9 *device) {
  if (m_bDisabled) return false;
  if (!m_pIndexBuffer) {
    m_pIndexBuffer = CIndexBufferManager::GetInstance()->CreateManagedBuffer(
        kMaxParticles * 6 * 4, D3DFMT_INDEX32, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
        "Particles");
    if (m_pIndexBuffer)
      if (void *indices = m_pIndexBuffer->Lock(true))
        WriteQuadIndices(static_cast<uint32_t *>(indices), kMaxParticles);
  }
  if (!m_pVertexBuffer) {
    if (!device || FAILED(device->CreateVertexBuffer(kMaxParticles * 4 * sizeof(TSnowfallVertex),
                                                     D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, m_dwFVF,
                                                     D3DPOOL_DEFAULT, &m_pVertexBuffer, nullptr))) {
      m_pVertexBuffer = nullptr;
      m_bDisabled = true;
      return false;
    }
  }
  if (!m_bEffectAcquired) AcquireEffect();
  FillVertices();
  return true;
}

void CSnowfallParticleRenderer::FillVertices() { m_pCollection->FillVertexBuffer(m_pVertexBuffer); }

void CSnowfallParticleRenderer::Render() {
  // Every early return comes before PushStates, so pushes and pops stay paired.
  if (!m_pCollection || m_bDisabled) return;
  IDirect3DDevice9 *device = m_pStateManager->GetDevice();
  if (!PrepareBuffers(device)) return;

  m_pStateManager->PushStates();
  D3DMATERIAL9 material;
  std::memset(&material, 0, sizeof(material));
  material.Diffuse = {1, 1, 1, 1};
  material.Ambient = {1, 1, 1, 1};
  material.Power = 1.0f;
  device->SetMaterial(&material);

  m_Technique.SetTexture("Diffuse", m_pTexture);
  // The shader receives the transposes of the cached view and projection matrices. It gets an eye
  // at the origin when no camera is set.
  D3DXMATRIX transposed;
  D3DXMatrixTranspose(&transposed, m_pStateManager->GetTransformSlot(D3DTS_VIEW));
  m_Technique.SetMatrix("ViewMatrix", transposed);
  D3DXMatrixTranspose(&transposed, m_pStateManager->GetTransformSlot(D3DTS_PROJECTION));
  m_Technique.SetMatrix("ProjectionMatrix", transposed);
  D3DXVECTOR3 eye(0, 0, 0);
  if (m_pCamera) eye = *m_pCamera->GetWorldPosition();
  m_Technique.SetVector("EyePosition", D3DXVECTOR4(eye.x, eye.y, eye.z, 0));
  // The pass callback, when present, runs before pass 0 is applied, so it can still change the
  // technique's values.
  if (m_Technique.GetPassCallback()) m_Technique.GetPassCallback()(m_Technique);
  if (m_Technique.GetPassCount() > 0) m_Technique.GetPass(0).Apply();

  device->SetStreamSource(0, m_pVertexBuffer, 0, sizeof(TSnowfallVertex));
  IDirect3DIndexBuffer9 *indices = m_pIndexBuffer ? m_pIndexBuffer->GetBuffer() : nullptr;
  if (indices) {
    device->SetIndices(indices);
    // Never more than the buffers hold.
    unsigned n = m_pCollection->GetCount();
    // Example: 100 flakes draw 400 vertices as 200 triangles, starting at the index buffer's own
    // start index.
    if (n > kMaxParticles) n = kMaxParticles;
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * n, m_pIndexBuffer->GetStartIndex(), 2 * n);
  }
  m_pStateManager->PopStates();
}
