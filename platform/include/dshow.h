#pragma once
// DirectShow, as far as a music back-end uses it: a filter graph that renders
// an audio file (Ogg Vorbis or WAVE here) and plays it through OpenAL on a
// thread of its own. Other files fail as an unrenderable file does.
// The automation interfaces derive from IUnknown directly.
#include <windows.h>

typedef double REFTIME;
typedef LONG OAFilterState;

#define OATRUE (-1)
#define OAFALSE (0)

#define EC_COMPLETE 0x01

#define State_Stopped 0
#define State_Paused 1
#define State_Running 2

#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218L)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227L)
#define VFW_E_NO_AUDIO_HARDWARE ((HRESULT)0x80040256L)
#define VFW_E_UNSUPPORTED_STREAM ((HRESULT)0x80040265L)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)

#ifndef CLSCTX_INPROC_SERVER
#define CLSCTX_INPROC_SERVER 0x1
#endif

extern const CLSID CLSID_FilterGraph;
extern const IID IID_IGraphBuilder;
extern const IID IID_IMediaControl;
extern const IID IID_IMediaEvent;
extern const IID IID_IMediaPosition;
extern const IID IID_IBasicAudio;
extern const IID IID_IVideoWindow;

struct IGraphBuilder : public IUnknown {
  // Builds the graph that plays the file; the play list must be null.
  virtual HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;
};

struct IMediaControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Run() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(LONG msTimeout, OAFilterState *pfs) = 0;
};

struct IMediaEvent : public IUnknown {
  // Waits for the end of the media: S_OK with EC_COMPLETE, E_ABORT when the
  // time ran out, VFW_E_WRONG_STATE when the graph is not running.
  virtual HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG msTimeout, LONG *pEvCode) = 0;
};

struct IMediaPosition : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Duration(REFTIME *plength) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME llTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME *pllTime) = 0;
};

struct IBasicAudio : public IUnknown {
  // Hundredths of a decibel, -10000 to 0.
  virtual HRESULT STDMETHODCALLTYPE put_Volume(LONG lVolume) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Volume(LONG *plVolume) = 0;
};

struct IVideoWindow : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE put_AutoShow(LONG AutoShow) = 0;
};

// The one class this layer can create is CLSID_FilterGraph.
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                LPVOID *ppv);
