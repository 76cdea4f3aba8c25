/* The C side of the header check: calls each method of an IVelloraSource
 * through vellora.h's C call macros. Built as C99 and as C11. */
#include "header_check.h"
#include "vellora.h"

/* The recorder only checks that the callback is non-null, so this body does nothing and answers
   S_OK. */
static HRESULT WINAPI Fill(void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME start) {
  (void)context;
  (void)buffer;
  (void)bytes;
  (void)start;
  return S_OK;
}

/* Returning the address lets main compare addresses: equal addresses mean one definition in the
   whole program. */
const GUID* CallsUnitClassId(void) { return &CLSID_Vellora; }
const GUID* CallsUnitInterfaceId(void) { return &IID_IVelloraSource; }

HRESULT CallThroughMacro(IVelloraSource* source, int method) {
  /* The last byte equals the length, 4. The recorder's Push records 4 only when data[bytes - 1] ==
     bytes, and -1 otherwise. */
  static const BYTE data[4] = {1, 2, 3, 4};
  VelloraStatistics statistics;
  VelloraQueueStatistics queueStatistics;
  /* 48000 Hz stereo 32-bit float, 8 bytes a frame. The recorder records 48000 only for float
     stereo. */
  WAVEFORMATEX format = {WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 48000 * 8, 8, 32, 0};
  IUnknown* unknown = NULL;
  LONG accepted = 0;
  HRESULT hr = E_INVALIDARG;
  switch (method) {
    case MethodQueryInterface:
      hr = IVelloraSource_QueryInterface(source, &IID_IUnknown, (void**)&unknown);
      /* Asking for IUnknown must hand back the same pointer. A success with any other object
         becomes E_UNEXPECTED. */
      return SUCCEEDED(hr) && unknown != (IUnknown*)source ? E_UNEXPECTED : hr;
    case MethodAddRef:
      /* The count is cast to HRESULT so main can compare it with Answer(method). */
      return (HRESULT)IVelloraSource_AddRef(source);
    case MethodRelease:
      return (HRESULT)IVelloraSource_Release(source);
    case MethodSetCallback:
      /* The source is passed as context. The recorder records 1 only when context is itself. */
      return IVelloraSource_SetCallback(source, Fill, source);
    case MethodSetQueue:
      return IVelloraSource_SetQueue(source, 722);
    case MethodPush:
      hr = IVelloraSource_Push(source, data, sizeof(data), &accepted);
      /* The recorder writes 2 into accepted. Any other value means the out argument did not come
         back. */
      return accepted == 2 ? hr : E_UNEXPECTED;
    case MethodEndStream:
      return IVelloraSource_EndStream(source);
    case MethodSetBufferBytes:
      return IVelloraSource_SetBufferBytes(source, 1440);
    case MethodGetStatistics:
      hr = IVelloraSource_GetStatistics(source, &statistics);
      /* This and the next two reads check a field the C++ side wrote into a C record. */
      return statistics.CallbackCalls == 42 ? hr : E_UNEXPECTED;
    case MethodSetFormat:
      return IVelloraSource_SetFormat(source, &format);
    case MethodGetFormat:
      hr = IVelloraSource_GetFormat(source, &format);
      return format.nSamplesPerSec == 44100 ? hr : E_UNEXPECTED;
    case MethodSetQueueEx:
      return IVelloraSource_SetQueueEx(source, 1764, VELLORA_QUEUE_LEAKY);
    case MethodGetQueueStatistics:
      hr = IVelloraSource_GetQueueStatistics(source, &queueStatistics);
      return queueStatistics.HighestQueuedBytes == 43 ? hr : E_UNEXPECTED;
    /* An unknown method answers E_INVALIDARG without calling the source. */
    default:
      return hr;
  }
}
