/* What the C and C++ files of the header check share. */
#ifndef VELLORA_HEADER_CHECK_H
#define VELLORA_HEADER_CHECK_H

#include "vellora.h"

/* The methods of IVelloraSource in their table's order. */
enum Method {
  MethodQueryInterface,
  MethodAddRef,
  MethodRelease,
  MethodSetCallback,
  MethodSetQueue,
  MethodPush,
  MethodEndStream,
  MethodSetBufferBytes,
  MethodGetStatistics,
  MethodSetFormat,
  MethodGetFormat,
  MethodSetQueueEx,
  MethodGetQueueStatistics,
  MethodCount
};

#ifdef __cplusplus
extern "C" {
#endif

/* The address of each id as the C files see it. */
const GUID* CallsUnitClassId(void);
const GUID* CallsUnitInterfaceId(void);
const GUID* IdsUnitClassId(void);
const GUID* IdsUnitOldInterfaceId(void);

/* The size of ConfigAudioPlayEx's result, called as C calls it (unevaluated:
 * the declaration alone is checked). */
size_t IdsUnitPlayExResultSize(void);

/* The stream's format and the playback graph's filter names as C sees them. */
void IdsUnitFormat(WAVEFORMATEX* format);
const OLECHAR* IdsUnitSourceName(void);
const OLECHAR* IdsUnitRendererName(void);

/* Calls `method` of `source` through its C call macro, with the arguments
 * the C++ side expects, and answers its result (E_UNEXPECTED when what came
 * back through an out argument is not what the C++ side gave). */
HRESULT CallThroughMacro(IVelloraSource* source, int method);

#ifdef __cplusplus
}
#endif

#endif
