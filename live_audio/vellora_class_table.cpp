// The Vellora module's class template table: one row, the Vellora filter,
// with the record it registers with the filter mapper. Only the Vellora
// module library holds it; other module libraries bring tables of their own.
#include "include/vellora.h"
#include "live_audio/live_audio_filter.h"
#include "module/class_template.h"
#include "module/filter_setup.h"

namespace {

// Registered as "Output" taking any audio subtype; at run time the pin is
// "Vellora" and takes PCM alone.
WCHAR OutputPinName[] = OLESTR("Output");
const REGPINTYPES OutputPinTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL}};
const REGFILTERPINS VelloraPins[] = {
    {OutputPinName, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, OutputPinTypes},
};
const FilterSetupData VelloraSetup = {&CLSID_Vellora, OLESTR("Vellora"), MERIT_DO_NOT_USE, 1, VelloraPins};

}  // namespace

extern const ClassTemplateEntry ClassTemplateTable[] = {
    {OLESTR("Vellora"), &CLSID_Vellora, CreateLiveAudioFilter, nullptr, &VelloraSetup},
};
extern const LONG ClassTemplateCount = sizeof(ClassTemplateTable) / sizeof(ClassTemplateTable[0]);
