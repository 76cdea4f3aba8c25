/* Calls ConfigAudioPlay and ConfigAudioPlayEx through an import library of
 * vellora.dll, with the functions declared as include/vellora.h declares
 * them. Built for each
 * architecture as C and as C++ (link_check.cpp), once against
 * libvellora.dll.a and once against vellora.lib, so that the build fails
 * when an import library lacks the name such a caller looks for (on x86 the
 * stdcall names, ConfigAudioPlay@16 and ConfigAudioPlayEx@24). Run beside
 * vellora.dll, the program loads only if its imports name the DLL's exports;
 * a null control comes back E_POINTER and changes nothing. */
#include <stdio.h>

#include "include/vellora.h"

int main(void) {
  HRESULT hr = ConfigAudioPlay(NULL, NULL, NULL, 720);
  HRESULT hrEx = ConfigAudioPlayEx(NULL, NULL, NULL, 0, NULL, NULL);
  int passed = hr == E_POINTER;
  int passedEx = hrEx == E_POINTER;
  printf("%s: ConfigAudioPlay through the import library, without a control: E_POINTER (0x%08lx)\n",
         passed ? "ok" : "FAILED", (unsigned long)hr);
  printf("%s: ConfigAudioPlayEx through the import library, without a control: E_POINTER (0x%08lx)\n",
         passedEx ? "ok" : "FAILED", (unsigned long)hrEx);
  printf("%d passed, %d failed\n", passed + passedEx, 2 - passed - passedEx);
  return passed && passedEx ? 0 : 1;
}
