/* A second C file that includes vellora.h, so that the program holds the
 * ids from two C files and a C++ one. */
#include "header_check.h"
#include "vellora.h"

const GUID* IdsUnitClassId(void) { return &CLSID_Vellora; }
const GUID* IdsUnitInterfaceId(void) { return &IID_IVelloraSource; }
