/* A second C file that includes vellora.h, so that the program holds the
 * class id from two C files and a C++ one. It leaves IID_IVelloraSource
 * unused, which must cost no warning. It also uses the stream format's and
 * the playback graph's names as a C program does. */
#include "header_check.h"
#include "vellora.h"

const GUID* IdsUnitClassId(void) { return &CLSID_Vellora; }
const GUID* IdsUnitOldInterfaceId(void) { return &IID_IVelloraSource_1_0; }

size_t IdsUnitPlayExResultSize(void) {
  WAVEFORMATEX format = {WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 44100 * 8, 8, 32, 0};
  IMediaControl* control = NULL;
  IVelloraSource* source = NULL;
  return sizeof(ConfigAudioPlayEx(&format, NULL, NULL, 0, &control, &source));
}

void IdsUnitFormat(WAVEFORMATEX* format) {
  format->wFormatTag = WAVE_FORMAT_PCM;
  format->nChannels = VELLORA_CHANNELS;
  format->nSamplesPerSec = VELLORA_SAMPLES_PER_SECOND;
  format->nAvgBytesPerSec = VELLORA_BYTES_PER_SECOND;
  format->nBlockAlign = VELLORA_BYTES_PER_SAMPLE;
  format->wBitsPerSample = VELLORA_BITS_PER_SAMPLE;
  format->cbSize = 0;
}

const OLECHAR* IdsUnitSourceName(void) { return VELLORA_WIDE(VELLORA_PLAYBACK_SOURCE_NAME); }
const OLECHAR* IdsUnitRendererName(void) { return VELLORA_WIDE(VELLORA_PLAYBACK_RENDERER_NAME); }
