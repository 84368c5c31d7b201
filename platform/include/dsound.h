/*
 * Declares the DirectSound 8 API: HRESULT codes, capability, buffer, status, lock,
 * cooperative-level and speaker values, 3D limits and defaults, the description structs, and the
 * device, buffer, listener and 3D-buffer interfaces. A program creates the device with
 * DirectSoundCreate8, sets a cooperative level, makes buffers from a DSBUFFERDESC, fills them with
 * Lock and Unlock, then plays them. 3D control comes from IDirectSound3DBuffer and
 * IDirectSound3DListener objects reached through QueryInterface. The struct layouts and the order
 * of the virtual methods are binary layouts that callers depend on.
 */
#pragma once
// DirectSound 8: the device, primary and secondary buffers, the 3D listener
// and 3D buffers, implemented over OpenAL Soft.
#include <windows.h>
#include <mmsystem.h>
#include "d3d9types.h"

typedef float D3DVALUE;

// Result codes.
#define _FACDS 0x878
// Builds a failure code with facility 0x878: DSERR_ALLOCATED is MAKE_HRESULT(1, 0x878, 10) =
// 0x8878000A. DS_NO_VIRTUALIZATION has severity 0, so it is the success value 0x0878000A and
// passes SUCCEEDED.
#define MAKE_DSHRESULT(code) MAKE_HRESULT(1, _FACDS, code)
#define DS_OK S_OK
#define DS_NO_VIRTUALIZATION MAKE_HRESULT(0, _FACDS, 10)
#define DSERR_ALLOCATED MAKE_DSHRESULT(10)
#define DSERR_CONTROLUNAVAIL MAKE_DSHRESULT(30)
// Several DSERR_ names are plain COM codes, e.g. DSERR_INVALIDPARAM is E_INVALIDARG, so they
// compare equal to the generic errors.
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_INVALIDCALL MAKE_DSHRESULT(50)
#define DSERR_GENERIC E_FAIL
#define DSERR_PRIOLEVELNEEDED MAKE_DSHRESULT(70)
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_BADFORMAT MAKE_DSHRESULT(100)
#define DSERR_UNSUPPORTED E_NOTIMPL
#define DSERR_NODRIVER MAKE_DSHRESULT(120)
#define DSERR_ALREADYINITIALIZED MAKE_DSHRESULT(130)
// Same value as DIERR_NOAGGREGATION in the DirectInput header.
#define DSERR_NOAGGREGATION ((HRESULT)0x80040110L)
#define DSERR_BUFFERLOST MAKE_DSHRESULT(150)
#define DSERR_OTHERAPPHASPRIO MAKE_DSHRESULT(160)
#define DSERR_UNINITIALIZED MAKE_DSHRESULT(170)
#define DSERR_NOINTERFACE E_NOINTERFACE

// Device capabilities.
#define DSCAPS_PRIMARYMONO 0x00000001
#define DSCAPS_PRIMARYSTEREO 0x00000002
#define DSCAPS_PRIMARY8BIT 0x00000004
#define DSCAPS_PRIMARY16BIT 0x00000008
#define DSCAPS_CONTINUOUSRATE 0x00000010
#define DSCAPS_EMULDRIVER 0x00000020
#define DSCAPS_CERTIFIED 0x00000040
#define DSCAPS_SECONDARYMONO 0x00000100
#define DSCAPS_SECONDARYSTEREO 0x00000200
#define DSCAPS_SECONDARY8BIT 0x00000400
#define DSCAPS_SECONDARY16BIT 0x00000800

// Buffer flags.
#define DSBCAPS_PRIMARYBUFFER 0x00000001
#define DSBCAPS_STATIC 0x00000002
#define DSBCAPS_LOCHARDWARE 0x00000004
#define DSBCAPS_LOCSOFTWARE 0x00000008
#define DSBCAPS_CTRL3D 0x00000010
#define DSBCAPS_CTRLFREQUENCY 0x00000020
#define DSBCAPS_CTRLPAN 0x00000040
#define DSBCAPS_CTRLVOLUME 0x00000080
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100
#define DSBCAPS_CTRLFX 0x00000200
#define DSBCAPS_STICKYFOCUS 0x00004000
#define DSBCAPS_GLOBALFOCUS 0x00008000
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000
#define DSBCAPS_MUTE3DATMAXDISTANCE 0x00020000
#define DSBCAPS_LOCDEFER 0x00040000

#define DSBPLAY_LOOPING 0x00000001

// Bits returned by GetStatus; more than one can be set, e.g. PLAYING | LOOPING is 0x5.
#define DSBSTATUS_PLAYING 0x00000001
#define DSBSTATUS_BUFFERLOST 0x00000002
#define DSBSTATUS_LOOPING 0x00000004
#define DSBSTATUS_LOCHARDWARE 0x00000008
#define DSBSTATUS_LOCSOFTWARE 0x00000010
#define DSBSTATUS_TERMINATED 0x00000020

#define DSBLOCK_FROMWRITECURSOR 0x00000001
#define DSBLOCK_ENTIREBUFFER 0x00000002

// Cooperative levels are numbers, not bits: NORMAL | PRIORITY equals EXCLUSIVE (3), so pass
// exactly one.
#define DSSCL_NORMAL 0x00000001
#define DSSCL_PRIORITY 0x00000002
#define DSSCL_EXCLUSIVE 0x00000003
#define DSSCL_WRITEPRIMARY 0x00000004

// Volume and pan are in hundredths of a decibel: -10000 is -100 dB and 0 is no attenuation. Pan
// runs from -10000, full left, to 10000, full right. Frequencies are in hertz, with 0 keeping the
// format's own rate.
#define DSBVOLUME_MIN (-10000)
#define DSBVOLUME_MAX 0
#define DSBPAN_LEFT (-10000)
#define DSBPAN_CENTER 0
#define DSBPAN_RIGHT 10000
#define DSBFREQUENCY_ORIGINAL 0
#define DSBFREQUENCY_MIN 100
#define DSBFREQUENCY_MAX 200000
#define DSBSIZE_MIN 4
#define DSBSIZE_MAX 0x0FFFFFFF

// Speaker configuration: the low byte is the layout, the third byte the
// stereo geometry in degrees.
#define DSSPEAKER_DIRECTOUT 0x00000000
#define DSSPEAKER_HEADPHONE 0x00000001
#define DSSPEAKER_MONO 0x00000002
#define DSSPEAKER_QUAD 0x00000003
#define DSSPEAKER_STEREO 0x00000004
#define DSSPEAKER_SURROUND 0x00000005
#define DSSPEAKER_5POINT1 0x00000006
#define DSSPEAKER_7POINT1 0x00000007
// Geometry is the angle in degrees between the stereo speakers, from 5 to 180 (0xB4).
#define DSSPEAKER_GEOMETRY_MIN 0x00000005
#define DSSPEAKER_GEOMETRY_NARROW 0x0000000A
#define DSSPEAKER_GEOMETRY_WIDE 0x00000014
#define DSSPEAKER_GEOMETRY_MAX 0x000000B4
// COMBINED(STEREO, GEOMETRY_WIDE) = 4 | (0x14 << 16) = 0x00140004. CONFIG reads back 4 from the
// low byte, and GEOMETRY reads 0x14, 20 degrees, from bits 16 to 23. Each part is cut to one byte
// first, so a geometry above 255 wraps.
#define DSSPEAKER_COMBINED(c, g) ((DWORD)(((BYTE)(c)) | ((DWORD)((BYTE)(g))) << 16))
#define DSSPEAKER_CONFIG(a) ((BYTE)(a))
#define DSSPEAKER_GEOMETRY(a) ((BYTE)(((DWORD)(a) >> 16) & 0x00FF))

// 3D.
#define DS3D_IMMEDIATE 0x00000000
#define DS3D_DEFERRED 0x00000001
// Modes for IDirectSound3DBuffer::SetMode: HEADRELATIVE places the source relative to the
// listener, and DISABLE turns 3D processing off for that buffer.
#define DS3DMODE_NORMAL 0x00000000
#define DS3DMODE_HEADRELATIVE 0x00000001
#define DS3DMODE_DISABLE 0x00000002
// The distance-factor bounds are the smallest normal float and the largest float, so any positive
// finite factor fits.
#define DS3D_MINDISTANCEFACTOR 1.175494351e-38f
#define DS3D_MAXDISTANCEFACTOR 3.402823466e+38f
#define DS3D_DEFAULTDISTANCEFACTOR 1.0f
#define DS3D_MINROLLOFFFACTOR 0.0f
#define DS3D_MAXROLLOFFFACTOR 10.0f
#define DS3D_DEFAULTROLLOFFFACTOR 1.0f
#define DS3D_MINDOPPLERFACTOR 0.0f
#define DS3D_MAXDOPPLERFACTOR 10.0f
#define DS3D_DEFAULTDOPPLERFACTOR 1.0f
// Default 3D distances: 1 unit minimum and 1e9 units maximum.
#define DS3D_DEFAULTMINDISTANCE 1.0f
#define DS3D_DEFAULTMAXDISTANCE 1000000000.0f
// Cone angles are in degrees. The default of 360 makes the inside cone a full sphere, and the
// default outside volume of 0 leaves sound outside the cone unattenuated.
#define DS3D_MINCONEANGLE 0
#define DS3D_MAXCONEANGLE 360
#define DS3D_DEFAULTCONEANGLE 360
#define DS3D_DEFAULTCONEOUTSIDEVOLUME DSBVOLUME_MAX

// As with the other structs that begin with dwSize, the caller sets dwSize to the struct's size
// before passing it in.
typedef struct _DSCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMinSecondarySampleRate;
  DWORD dwMaxSecondarySampleRate;
  DWORD dwPrimaryBuffers;
  DWORD dwMaxHwMixingAllBuffers;
  DWORD dwMaxHwMixingStaticBuffers;
  DWORD dwMaxHwMixingStreamingBuffers;
  DWORD dwFreeHwMixingAllBuffers;
  DWORD dwFreeHwMixingStaticBuffers;
  DWORD dwFreeHwMixingStreamingBuffers;
  DWORD dwMaxHw3DAllBuffers;
  DWORD dwMaxHw3DStaticBuffers;
  DWORD dwMaxHw3DStreamingBuffers;
  DWORD dwFreeHw3DAllBuffers;
  DWORD dwFreeHw3DStaticBuffers;
  DWORD dwFreeHw3DStreamingBuffers;
  DWORD dwTotalHwMemBytes;
  DWORD dwFreeHwMemBytes;
  DWORD dwMaxContigFreeHwMemBytes;
  DWORD dwUnlockTransferRateHwBuffers;
  DWORD dwPlayCpuOverheadSwBuffers;
  DWORD dwReserved1;
  DWORD dwReserved2;
} DSCAPS, *LPDSCAPS;
typedef const DSCAPS *LPCDSCAPS;

typedef struct _DSBCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwUnlockTransferRate;
  DWORD dwPlayCpuOverhead;
} DSBCAPS, *LPDSBCAPS;
typedef const DSBCAPS *LPCDSBCAPS;

// dwSize is 36 in 32-bit programs; sizeof(DSBUFFERDESC) and the 20-byte form
// without the 3D algorithm are accepted as well.
typedef struct _DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  // Size in bytes, within DSBSIZE_MIN and DSBSIZE_MAX for secondary buffers.
  DWORD dwBufferBytes;
  DWORD dwReserved;
  LPWAVEFORMATEX lpwfxFormat;
  // Four DWORDs (16 bytes) and a 4-byte pointer give the 20-byte form; the 16-byte GUID brings a
  // 32-bit build to 36.
  GUID guid3DAlgorithm;
} DSBUFFERDESC, *LPDSBUFFERDESC;
typedef const DSBUFFERDESC *LPCDSBUFFERDESC;

// With a 12-byte D3DVECTOR this record is 4 + 12 + 12 + 4 + 4 + 12 + 4 + 4 + 4 + 4 = 64 bytes.
typedef struct _DS3DBUFFER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  DWORD dwInsideConeAngle;
  DWORD dwOutsideConeAngle;
  D3DVECTOR vConeOrientation;
  LONG lConeOutsideVolume;
  D3DVALUE flMinDistance;
  D3DVALUE flMaxDistance;
  DWORD dwMode;
} DS3DBUFFER, *LPDS3DBUFFER;
typedef const DS3DBUFFER *LPCDS3DBUFFER;

// Holds the listener's whole state for SetAllParameters and GetAllParameters; 4 + 4 × 12 + 3 × 4 =
// 64 bytes.
typedef struct _DS3DLISTENER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  D3DVECTOR vOrientFront;
  D3DVECTOR vOrientTop;
  D3DVALUE flDistanceFactor;
  D3DVALUE flRolloffFactor;
  D3DVALUE flDopplerFactor;
} DS3DLISTENER, *LPDS3DLISTENER;
typedef const DS3DLISTENER *LPCDS3DLISTENER;

typedef const GUID *LPCGUID;
typedef GUID *LPGUID;

extern const GUID DS3DALG_DEFAULT;
extern const IID IID_IDirectSound;
extern const IID IID_IDirectSound8;
extern const IID IID_IDirectSoundBuffer;
extern const IID IID_IDirectSound3DListener;
extern const IID IID_IDirectSound3DBuffer;
// The 8 names are the same IIDs, so querying either one gives the same interface.
#define IID_IDirectSound3DListener8 IID_IDirectSound3DListener
#define IID_IDirectSound3DBuffer8 IID_IDirectSound3DBuffer

// Declared ahead because IDirectSound's methods name it before its definition.
struct IDirectSoundBuffer;

// The virtual methods form the COM vtable, so their order is the binary layout callers use; adding
// or moving one breaks every compiled caller.
struct IDirectSound : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC pcDSBufferDesc,
                                                      IDirectSoundBuffer **ppDSBuffer,
                                                      IUnknown *pUnkOuter) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS pDSCaps) = 0;
  virtual HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(IDirectSoundBuffer *pDSBufferOriginal,
                                                         IDirectSoundBuffer **ppDSBufferDuplicate) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND hwnd, DWORD dwLevel) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compact() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD pdwSpeakerConfig) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD dwSpeakerConfig) = 0;
  virtual HRESULT STDMETHODCALLTYPE Initialize(LPCGUID pcGuidDevice) = 0;
};

// Adds one method after IDirectSound's, so an IDirectSound8 pointer works wherever an IDirectSound
// one is expected.
struct IDirectSound8 : public IDirectSound {
  virtual HRESULT STDMETHODCALLTYPE VerifyCertification(LPDWORD pdwCertified) = 0;
};

struct IDirectSoundBuffer : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS pDSBufferCaps) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD pdwCurrentPlayCursor,
                                                       LPDWORD pdwCurrentWriteCursor) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX pwfxFormat, DWORD dwSizeAllocated,
                                              LPDWORD pdwSizeWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVolume(LPLONG plVolume) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPan(LPLONG plPan) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD pdwFrequency) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD pdwStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE Initialize(IDirectSound *pDirectSound,
                                               LPCDSBUFFERDESC pcDSBufferDesc) = 0;
  // Returns two regions because a lock can wrap around the end of the circular buffer: in a
  // 4096-byte buffer, Lock(3072, 2048) yields 1024 bytes at 3072 and 1024 at 0. Unlock takes the
  // same pointers with the byte counts written.
  virtual HRESULT STDMETHODCALLTYPE Lock(DWORD dwOffset, DWORD dwBytes, LPVOID *ppvAudioPtr1,
                                         LPDWORD pdwAudioBytes1, LPVOID *ppvAudioPtr2, LPDWORD pdwAudioBytes2,
                                         DWORD dwFlags) = 0;
  // dwFlags takes DSBPLAY_LOOPING to repeat until Stop.
  virtual HRESULT STDMETHODCALLTYPE Play(DWORD dwReserved1, DWORD dwPriority, DWORD dwFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD dwNewPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX *pcfxFormat) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVolume(LONG lVolume) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPan(LONG lPan) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFrequency(DWORD dwFrequency) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock(LPVOID pvAudioPtr1, DWORD dwAudioBytes1, LPVOID pvAudioPtr2,
                                           DWORD dwAudioBytes2) = 0;
  virtual HRESULT STDMETHODCALLTYPE Restore() = 0;
};

// The listener is shared by all 3D buffers of a device; each setter takes a dwApply of
// DS3D_IMMEDIATE or DS3D_DEFERRED.
struct IDirectSound3DListener : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DLISTENER pListener) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDistanceFactor(D3DVALUE *pflDistanceFactor) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDopplerFactor(D3DVALUE *pflDopplerFactor) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOrientation(D3DVECTOR *pvOrientFront, D3DVECTOR *pvOrientTop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPosition(D3DVECTOR *pvPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRolloffFactor(D3DVALUE *pflRolloffFactor) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVelocity(D3DVECTOR *pvVelocity) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAllParameters(LPCDS3DLISTENER pcListener, DWORD dwApply) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDistanceFactor(D3DVALUE flDistanceFactor, DWORD dwApply) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDopplerFactor(D3DVALUE flDopplerFactor, DWORD dwApply) = 0;
  // The front and top vectors give the listener's facing and up directions.
  virtual HRESULT STDMETHODCALLTYPE SetOrientation(D3DVALUE xFront, D3DVALUE yFront, D3DVALUE zFront,
                                                   D3DVALUE xTop, D3DVALUE yTop, D3DVALUE zTop,
                                                   DWORD dwApply) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRolloffFactor(D3DVALUE flRolloffFactor, DWORD dwApply) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) = 0;
  virtual HRESULT STDMETHODCALLTYPE CommitDeferredSettings() = 0;
};
typedef IDirectSound3DListener IDirectSound3DListener8;

// Per-buffer 3D settings: position, velocity, cone, distances and mode, with each setter also
// taking a dwApply value.
struct IDirectSound3DBuffer : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DBUFFER pDs3dBuffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConeAngles(LPDWORD pdwInsideConeAngle,
                                                  LPDWORD pdwOutsideConeAngle) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConeOrientation(D3DVECTOR *pvOrientation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConeOutsideVolume(LPLONG plConeOutsideVolume) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaxDistance(D3DVALUE *pflMaxDistance) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMinDistance(D3DVALUE *pflMinDistance) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMode(LPDWORD pdwMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPosition(D3DVECTOR *pvPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVelocity(D3DVECTOR *pvVelocity) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAllParameters(LPCDS3DBUFFER pcDs3dBuffer, DWORD dwApply) = 0;
  // Inside and outside cone angles in degrees, from DS3D_MINCONEANGLE to DS3D_MAXCONEANGLE.
  virtual HRESULT STDMETHODCALLTYPE SetConeAngles(DWORD dwInsideConeAngle, DWORD dwOutsideConeAngle,
                                                  DWORD dwApply) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetConeOutsideVolume(LONG lConeOutsideVolume, DWORD dwApply) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMaxDistance(D3DVALUE flMaxDistance, DWORD dwApply) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMinDistance(D3DVALUE flMinDistance, DWORD dwApply) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMode(DWORD dwMode, DWORD dwApply) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) = 0;
};
typedef IDirectSound3DBuffer IDirectSound3DBuffer8;

typedef IDirectSound *LPDIRECTSOUND;
typedef IDirectSound8 *LPDIRECTSOUND8;
typedef IDirectSoundBuffer *LPDIRECTSOUNDBUFFER;
typedef IDirectSound3DListener *LPDIRECTSOUND3DLISTENER;
typedef IDirectSound3DListener8 *LPDIRECTSOUND3DLISTENER8;
typedef IDirectSound3DBuffer *LPDIRECTSOUND3DBUFFER;

// Called once per enumerated device with its GUID, description and module name plus the caller's
// context; returning FALSE stops the enumeration.
typedef BOOL(CALLBACK *LPDSENUMCALLBACKA)(LPGUID lpGuid, LPCSTR lpcstrDescription, LPCSTR lpcstrModule,
                                          LPVOID lpContext);

// One device per OpenAL playback device; with no usable output device,
// creation fails with DSERR_NODRIVER as it does without a sound card.
HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA pDSEnumCallback, LPVOID pContext);
// ppDS8 receives the device; pUnkOuter is for COM aggregation, which DSERR_NOAGGREGATION reports
// as refused.
HRESULT WINAPI DirectSoundCreate8(LPCGUID pcGuidDevice, LPDIRECTSOUND8 *ppDS8, IUnknown *pUnkOuter);
