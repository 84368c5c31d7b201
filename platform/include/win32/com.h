/*
 * Supplies COM's declaration vocabulary: macros that turn interface declarations into C++ structs
 * with virtual methods, GUID comparison, and the IUnknown base whose three pure methods every
 * interface inherits.
 */
#pragma once
// COM basics: IUnknown, interface ids and the declaration macros.
#include "win32/types.h"

#define interface struct
#define PURE = 0
#define THIS_
// THIS_ is empty and THIS is void, so a method without arguments gets an empty parameter list.
#define THIS void
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define DECLARE_INTERFACE(iface) struct iface
#define DECLARE_INTERFACE_(iface, base) struct iface : public base

// Defines (with FROSTMERE_INITGUID) or declares a named GUID.
#define DEFINE_GUID_VALUE(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  extern const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#define DECLARE_GUID(name) extern const GUID name

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

DECLARE_GUID(IID_IUnknown);
DECLARE_GUID(GUID_NULL);

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  // Protected destructor: an object cannot be deleted through an IUnknown pointer; its lifetime
  // goes through Release.
  ~IUnknown() = default;
};
typedef IUnknown *LPUNKNOWN;
