/* Calls ConfigAudioPlay through an import library of vellora.dll, with the
 * function declared as include/vellora.h declares it. Built for each
 * architecture as C and as C++ (link_check.cpp), once against
 * libvellora.dll.a and once against vellora.lib, so that the build fails
 * when an import library lacks the name such a caller looks for (on x86 the
 * stdcall name, ConfigAudioPlay@16). Run beside vellora.dll, the program
 * loads only if its import names the DLL's export; a null control comes
 * back E_POINTER and changes nothing. */
#include <stdio.h>

#include "include/vellora.h"

int main(void) {
  HRESULT hr = ConfigAudioPlay(NULL, NULL, NULL, 720);
  int passed = hr == E_POINTER;
  printf("%s: ConfigAudioPlay through the import library, without a control: E_POINTER (0x%08lx)\n",
         passed ? "ok" : "FAILED", (unsigned long)hr);
  printf("%d passed, %d failed\n", passed, !passed);
  return passed ? 0 : 1;
}
