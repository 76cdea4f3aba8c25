// The module's instance handle (module_entry.h), defined apart from the
// entry so that code that needs only the handle (ModuleHold) does not bring
// the class table in with it.
#include "module/module_entry.h"

HINSTANCE ModuleInstance = nullptr;
