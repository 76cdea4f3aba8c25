// The module's entry function and its COM exports, and the class objects
// they hand out for the module's own use.
#pragma once

#include "platform.h"

// The module's instance handle, recorded when the loader attaches it.
extern HINSTANCE ModuleInstance;

// Called by the loader (through DllMain) for process attach and detach.
// Always returns TRUE.
BOOL ModuleEntry(HINSTANCE instance, DWORD reason, LPVOID reserved);

// What DllGetClassObject hands out and answers, for code of this module that
// creates one of its own classes: the class object of this very copy of the
// module, made here without COM, whatever copy (if any) the registry names.
HRESULT GetOwnClassObject(REFCLSID classId, REFIID iid, LPVOID* out);
