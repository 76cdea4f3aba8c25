/* A second C file that includes vellora.h, so that the program holds the
 * class id from two C files and a C++ one. It leaves IID_IVelloraSource
 * unused, which must cost no warning. */
#include "header_check.h"
#include "vellora.h"

const GUID* IdsUnitClassId(void) { return &CLSID_Vellora; }
