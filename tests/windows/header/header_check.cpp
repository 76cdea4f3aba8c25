// Checks vellora.h as one program uses it from C and C++ at once (each file
// built at one language level, every warning an error):
//  - one CLSID_Vellora, one IID_IVelloraSource and one IID_IVelloraSource_1_0
//    in the program, whichever file, C or C++, takes their address, the
//    interface's ids apart;
//  - __uuidof(IVelloraSource), and so IID_PPV_ARGS, is IID_IVelloraSource;
//  - ConfigAudioPlayEx is declared for C and C++ alike;
//  - each C call macro reaches the C++ method of its name, with its
//    arguments, and brings back its result;
//  - the format constants and filter names read the same from C and C++,
//    with the values the filter streams and ConfigAudioPlay uses.
// Prints each check, then "N passed, N failed"; exits non-zero on a failure.
#include "header_check.h"

#include <cstdio>

namespace {

int Passed = 0;
int Failed = 0;

void Check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  ++(ok ? Passed : Failed);
}

// What each method answers: its place in the table, shifted so that no two
// methods and no default answer alike.
long Answer(int method) { return 100 + method; }

// Records the last method called and the argument that tells its call apart.
class RecordingSource : public IVelloraSource {
 public:
  int Called = -1;
  long Argument = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // 1: IID_IUnknown, 2: IID_IVelloraSource, 0: any other.
    const long asked = IsEqualIID(iid, IID_IUnknown) ? 1 : (IsEqualIID(iid, IID_IVelloraSource) ? 2 : 0);
    *out = asked != 0 ? this : nullptr;
    return Record(MethodQueryInterface, asked);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(Record(MethodAddRef, 0)); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(Record(MethodRelease, 0)); }
  HRESULT STDMETHODCALLTYPE SetCallback(VelloraSourceCallback callback, void* context) override {
    return Record(MethodSetCallback, callback != nullptr && context == this);
  }
  HRESULT STDMETHODCALLTYPE SetQueue(LONG capacityBytes) override { return Record(MethodSetQueue, capacityBytes); }
  HRESULT STDMETHODCALLTYPE Push(const BYTE* data, LONG bytes, LONG* accepted) override {
    *accepted = 2;
    return Record(MethodPush, data[bytes - 1] == bytes ? bytes : -1);
  }
  HRESULT STDMETHODCALLTYPE EndStream() override { return Record(MethodEndStream, 0); }
  HRESULT STDMETHODCALLTYPE SetBufferBytes(LONG bytes) override { return Record(MethodSetBufferBytes, bytes); }
  HRESULT STDMETHODCALLTYPE GetStatistics(VelloraStatistics* statistics) override {
    *statistics = VelloraStatistics();
    statistics->CallbackCalls = 42;
    return Record(MethodGetStatistics, 0);
  }
  HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX* format) override {
    const bool floatStereo = format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && format->nChannels == 2;
    return Record(MethodSetFormat, floatStereo ? static_cast<long>(format->nSamplesPerSec) : -1);
  }
  HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format) override {
    format->nSamplesPerSec = 44100;
    return Record(MethodGetFormat, 0);
  }
  HRESULT STDMETHODCALLTYPE SetQueueEx(LONG capacityBytes, DWORD flags) override {
    return Record(MethodSetQueueEx, flags == VELLORA_QUEUE_LEAKY ? capacityBytes : -1);
  }
  HRESULT STDMETHODCALLTYPE GetQueueStatistics(VelloraQueueStatistics* statistics) override {
    *statistics = VelloraQueueStatistics();
    statistics->HighestQueuedBytes = 43;
    return Record(MethodGetQueueStatistics, 0);
  }

 private:
  HRESULT Record(int method, long argument) {
    Called = method;
    Argument = argument;
    return Answer(method);
  }
};

struct MacroCall {
  int Method;
  const char* Name;
  long Argument;
};

// What c_calls.c passes to each method.
const MacroCall MacroCalls[] = {
    {MethodQueryInterface, "IVelloraSource_QueryInterface(IID_IUnknown)", 1},
    {MethodAddRef, "IVelloraSource_AddRef", 0},
    {MethodRelease, "IVelloraSource_Release", 0},
    {MethodSetCallback, "IVelloraSource_SetCallback(a callback, the source as context)", 1},
    {MethodSetQueue, "IVelloraSource_SetQueue(722)", 722},
    {MethodPush, "IVelloraSource_Push(4 bytes), 2 accepted", 4},
    {MethodEndStream, "IVelloraSource_EndStream", 0},
    {MethodSetBufferBytes, "IVelloraSource_SetBufferBytes(1440)", 1440},
    {MethodGetStatistics, "IVelloraSource_GetStatistics, a record the C side reads", 0},
    {MethodSetFormat, "IVelloraSource_SetFormat(48000 Hz stereo float)", 48000},
    {MethodGetFormat, "IVelloraSource_GetFormat, a record the C side reads", 0},
    {MethodSetQueueEx, "IVelloraSource_SetQueueEx(1764, VELLORA_QUEUE_LEAKY)", 1764},
    {MethodGetQueueStatistics, "IVelloraSource_GetQueueStatistics, a record the C side reads", 0},
};
static_assert(sizeof(MacroCalls) / sizeof(MacroCalls[0]) == MethodCount, "a call for each method");

}  // namespace

int main() {
  Check(CallsUnitClassId() == &CLSID_Vellora && IdsUnitClassId() == &CLSID_Vellora,
        "one CLSID_Vellora for two C files and a C++ one");
  Check(CallsUnitInterfaceId() == &IID_IVelloraSource, "one IID_IVelloraSource for C and C++");
  Check(IsEqualIID(__uuidof(IVelloraSource), IID_IVelloraSource), "__uuidof(IVelloraSource) is IID_IVelloraSource");
  Check(IdsUnitOldInterfaceId() == &IID_IVelloraSource_1_0 && !IsEqualIID(IID_IVelloraSource_1_0, IID_IVelloraSource),
        "one IID_IVelloraSource_1_0 for C and C++, not the current id");
  Check(IdsUnitPlayExResultSize() == sizeof(decltype(ConfigAudioPlayEx(nullptr, nullptr, nullptr, 0, nullptr, nullptr))),
        "ConfigAudioPlayEx declared for C and C++, answering an HRESULT");

  RecordingSource source;
  IUnknown* unknown = &source;
  IVelloraSource* asked = nullptr;
  const HRESULT hr = unknown->QueryInterface(IID_PPV_ARGS(&asked));
  Check(hr == Answer(MethodQueryInterface) && source.Argument == 2 && asked == &source,
        "QueryInterface(IID_PPV_ARGS(&source)) asks for IID_IVelloraSource");

  WAVEFORMATEX format{};
  IdsUnitFormat(&format);
  Check(format.nChannels == 1 && format.nSamplesPerSec == 8000 && format.nAvgBytesPerSec == 16000 &&
            format.nBlockAlign == 2 && format.wBitsPerSample == 16,
        "from C: the format constants are 8000 Hz, mono, 16-bit (2 bytes a sample, 16000 a second)");
  Check(VELLORA_BYTES_PER_SAMPLE == 2 && VELLORA_BYTES_PER_SECOND == 16000, "the format constants in C++");
  Check(lstrcmpW(IdsUnitSourceName(), L"Live Audio Filter") == 0 &&
            lstrcmpW(IdsUnitRendererName(), L"Live Audio Render") == 0,
        "from C: VELLORA_WIDE gives the playback graph's filter names");
  Check(lstrcmpW(VELLORA_WIDE(VELLORA_PLAYBACK_SOURCE_NAME), IdsUnitSourceName()) == 0 &&
            lstrcmpW(VELLORA_WIDE(VELLORA_PLAYBACK_RENDERER_NAME), IdsUnitRendererName()) == 0,
        "the filter names in C++ are C's");

  for (const MacroCall& call : MacroCalls) {
    source.Called = -1;
    const HRESULT result = CallThroughMacro(&source, call.Method);
    char what[160];
    std::snprintf(what, sizeof(what), "from C: %s (answer %ld, argument %ld)", call.Name, static_cast<long>(result),
                  source.Argument);
    Check(source.Called == call.Method && source.Argument == call.Argument && result == Answer(call.Method), what);
  }
  std::printf("%d passed, %d failed\n", Passed, Failed);
  return Failed == 0 ? 0 : 1;
}
