// Published interface and class ids. Their storage lives in the stand-in
// runtime, as the platform's does in its import libraries.
#pragma once

#include "platform_linux/win_types.h"

extern "C" {

// CLSID_NULL and IID_NULL below are macros naming this same object, not objects of their own, so
// every use of them reads GUID_NULL's storage.
extern const GUID GUID_NULL;
#define CLSID_NULL GUID_NULL
#define IID_NULL GUID_NULL

// The interface ids are passed to QueryInterface; the extern "C" block keeps all these names
// unmangled, so C and C++ callers bind to the same symbols.
extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;
extern const IID IID_IPersist;
extern const IID IID_IMediaFilter;
extern const IID IID_IBaseFilter;
extern const IID IID_IAMovieSetup;
extern const IID IID_IPin;
extern const IID IID_IQualityControl;
extern const IID IID_IEnumPins;
extern const IID IID_IEnumMediaTypes;
extern const IID IID_IMemInputPin;
extern const IID IID_IMemAllocator;
extern const IID IID_IMediaSample;
extern const IID IID_IReferenceClock;
extern const IID IID_IFilterGraph;
extern const IID IID_IGraphBuilder;
extern const IID IID_IMediaControl;
extern const IID IID_IMediaEventSink;
extern const IID IID_IMediaEvent;
extern const IID IID_IMediaEventEx;
extern const IID IID_IFilterMapper;
extern const IID IID_IFilterMapper2;
extern const IID IID_IEnumFilters;
// Class ids, which name an object to create rather than an interface to ask for.
extern const CLSID CLSID_FilterGraph;
extern const CLSID CLSID_MemoryAllocator;
extern const CLSID CLSID_AudioRender;
extern const CLSID CLSID_DSoundRender;
extern const CLSID CLSID_FilterMapper;
extern const CLSID CLSID_FilterMapper2;
extern const CLSID CLSID_SystemClock;
extern const CLSID CLSID_NullRenderer;
extern const CLSID CLSID_LegacyAmFilterCategory;
// Values compared against AM_MEDIA_TYPE's majortype, subtype and formattype; FORMAT_WaveFormatEx
// marks a format block laid out as WAVEFORMATEX.
extern const GUID MEDIATYPE_Audio;
extern const GUID MEDIASUBTYPE_PCM;
extern const GUID MEDIASUBTYPE_IEEE_FLOAT;
extern const GUID FORMAT_WaveFormatEx;
extern const IID IID_IFileSinkFilter;
extern const IID IID_IEnumRegFilters;
extern const IID IID_IDispatch;

// Another alias of GUID_NULL, for a media type's subtype field.
#define MEDIASUBTYPE_NULL GUID_NULL

}  // extern "C"
