#pragma once
// Base classes of the layer's COM objects.
#include <map>
#include <vector>

#include "common.h"

namespace d3d9 {

// External references (AddRef/Release) plus internal ones that the device
// holds while an object is bound; the object is deleted once both are gone,
// so an application may release a texture that is still set on a stage.
template <class Interface>
class Object : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override {
    ULONG n = ++m_refs;
    if (n == 1) OnFirstRef();
    return n;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    if (m_refs == 0) {
      Log("Release of an object that has no references");
      return 0;
    }
    ULONG n = --m_refs;
    if (n == 0) {
      bool destroy = m_internal == 0;
      IUnknown *owner = LastRefOwner();
      if (destroy) delete this;
      // The owner may unbind (and so delete) this object; nothing is touched after it.
      if (owner) owner->Release();
    }
    return n;
  }
  void AddInternalRef() { ++m_internal; }
  void ReleaseInternalRef() {
    if (--m_internal == 0 && m_refs == 0) delete this;
  }
  ULONG ExternalRefs() const { return m_refs; }

 protected:
  explicit Object(ULONG initialRefs = 1) : m_refs(initialRefs) {}
  virtual ~Object() = default;
  // An object with an owner (its device) holds a reference on it while it has
  // external references of its own.
  virtual void OnFirstRef() {}
  virtual IUnknown *LastRefOwner() { return nullptr; }

  ULONG m_refs;
  ULONG m_internal = 0;
};

// An object created by a device: holds the device while referenced.
template <class Interface>
class DeviceChild : public Object<Interface> {
 public:
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) override;
  Device *GetOwner() const { return m_device; }

 protected:
  DeviceChild(Device *device, ULONG initialRefs = 1);
  void OnFirstRef() override;
  IUnknown *LastRefOwner() override;
  Device *m_device;
};

// Private data, priority: the common part of IDirect3DResource9.
template <class Interface>
class Resource : public DeviceChild<Interface> {
 public:
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, const void *data, DWORD size, DWORD flags) override {
    if (!data && size) return InvalidCall("SetPrivateData", "null data");
    if (flags & D3DSPD_IUNKNOWN) {
      Log("SetPrivateData: interface pointers are not kept");
      return D3DERR_INVALIDCALL;
    }
    const BYTE *b = static_cast<const BYTE *>(data);
    m_private[Key(guid)] = std::vector<BYTE>(b, b + size);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, void *data, DWORD *size) override {
    if (!size) return InvalidCall("GetPrivateData", "null size");
    auto it = m_private.find(Key(guid));
    if (it == m_private.end()) return D3DERR_NOTFOUND;
    DWORD need = (DWORD)it->second.size();
    if (!data || *size < need) {
      *size = need;
      return data ? D3DERR_MOREDATA : D3D_OK;
    }
    std::memcpy(data, it->second.data(), need);
    *size = need;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID guid) override {
    return m_private.erase(Key(guid)) ? D3D_OK : D3DERR_NOTFOUND;
  }
  DWORD STDMETHODCALLTYPE SetPriority(DWORD p) override {
    DWORD old = m_priority;
    m_priority = p;
    return old;
  }
  DWORD STDMETHODCALLTYPE GetPriority() override { return m_priority; }
  void STDMETHODCALLTYPE PreLoad() override {}

 protected:
  using DeviceChild<Interface>::DeviceChild;

 private:
  static std::vector<BYTE> Key(REFGUID g) {
    const BYTE *b = reinterpret_cast<const BYTE *>(&g);
    return std::vector<BYTE>(b, b + sizeof(GUID));
  }
  std::map<std::vector<BYTE>, std::vector<BYTE>> m_private;
  DWORD m_priority = 0;
};

}  // namespace d3d9
