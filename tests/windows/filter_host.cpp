// Creates Vellora by its class id and checks its pin, then streams it in
// graphs of the platform's graph manager into a recording sink of our own,
// through many runs, pauses and stops: first silence, then a callback's
// buffers. Ends by checking that the module can be unloaded.
#include <cstdio>
#include <cstring>

#include "tests/windows/host_support.h"
#include "tests/windows/recording_sink.h"

namespace {

// Creates Vellora by its class id and walks its pins and media types: exactly one output pin, id
// "1", named "Vellora", pointing back at its filter, with one type of 16-bit mono PCM at 8000 Hz.
// Each step that later steps depend on returns early when it fails.
void CheckPin(Checks& checks) {
  Ref<IBaseFilter> filter;
  HRESULT hr = CoCreateInstance(CLSID_Vellora, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.ReceiveVoid());
  if (!checks.Check(SUCCEEDED(hr) && filter, "CoCreateInstance(CLSID_Vellora) (0x%08lx)",
                    static_cast<unsigned long>(hr))) {
    return;
  }
  Ref<IEnumPins> pins;
  hr = filter->EnumPins(pins.Receive());
  IPin* pin = nullptr;
  ULONG fetched = 0;
  if (!checks.Check(SUCCEEDED(hr) && pins && pins->Next(1, &pin, &fetched) == S_OK && fetched == 1 && pin,
                    "EnumPins hands out a pin")) {
    return;
  }
  // Next handed the pin out with a reference of its own; Output takes it over and releases it on
  // return.
  Ref<IPin> output(pin);
  IPin* extra = nullptr;
  // With one pin, a second Next must answer S_FALSE and fetch nothing.
  checks.Check(pins->Next(1, &extra, &fetched) == S_FALSE && fetched == 0, "and only one");

  LPWSTR id = nullptr;
  hr = output->QueryId(&id);
  checks.Check(hr == S_OK && id != nullptr && wcscmp(id, L"1") == 0, "QueryId is \"1\"");
  // QueryId hands out task memory that the caller must free.
  CoTaskMemFree(id);

  PIN_INFO info{};
  hr = output->QueryPinInfo(&info);
  checks.Check(hr == S_OK && wcscmp(info.achName, L"Vellora") == 0 && info.dir == PINDIR_OUTPUT &&
                   info.pFilter == filter.Get(),
               "QueryPinInfo: \"Vellora\", PINDIR_OUTPUT, its filter");
  // QueryPinInfo adds a reference to pFilter, which the caller must release.
  if (info.pFilter != nullptr) {
    info.pFilter->Release();
  }

  Ref<IEnumMediaTypes> types;
  hr = output->EnumMediaTypes(types.Receive());
  AM_MEDIA_TYPE* type = nullptr;
  if (!checks.Check(SUCCEEDED(hr) && types && types->Next(1, &type, &fetched) == S_OK && type != nullptr,
                    "EnumMediaTypes hands out a type")) {
    return;
  }
  WAVEFORMATEX format{};
  // The format is copied only when its block is exactly a WAVEFORMATEX in size; otherwise it stays
  // zeroed, so the check below fails instead of reading past a shorter block.
  if (type->pbFormat != nullptr && type->cbFormat == sizeof(format)) {
    std::memcpy(&format, type->pbFormat, sizeof(format));
  }
  checks.Check(IsEqualGUID(type->majortype, MEDIATYPE_Audio) && IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM) &&
                   IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) && type->cbFormat == 18,
               "the type is Audio / PCM / WaveFormatEx with an 18-byte format (%lu)",
               static_cast<unsigned long>(type->cbFormat));
  // For mono 16-bit at 8000 Hz, a frame is 2 bytes, so 8000 × 2 = 16000 bytes a second.
  checks.Check(format.wFormatTag == 1 && format.nChannels == 1 && format.nSamplesPerSec == 8000 &&
                   format.nAvgBytesPerSec == 16000 && format.nBlockAlign == 2 && format.wBitsPerSample == 16 &&
                   format.cbSize == 0,
               "WAVEFORMATEX %u,%u,%lu,%lu,%u,%u,%u", format.wFormatTag, format.nChannels,
               static_cast<unsigned long>(format.nSamplesPerSec), static_cast<unsigned long>(format.nAvgBytesPerSec),
               format.nBlockAlign, format.wBitsPerSample, format.cbSize);
  // Frees the media type piece by piece: its format block, the reference in pUnk, then the
  // structure itself.
  CoTaskMemFree(type->pbFormat);
  if (type->pUnk != nullptr) {
    type->pUnk->Release();
  }
  CoTaskMemFree(type);
  // Type is cleared so that the check below sees whether Next wrote a second type.
  type = nullptr;
  checks.Check(types->Next(1, &type, &fetched) == S_FALSE && fetched == 0, "and only that type");
}

// Sets the fill callback (none: silence) the way an application does; the
// playback graph ConfigAudioPlay builds is released unused.
bool SetCallback(Checks& checks, ConfigAudioPlayRoutine configure, AudioFillCallback callback) {
  IMediaControl* control = nullptr;
  const HRESULT hr = configure(callback, &control, nullptr, 720);
  // Held releases the playback graph on return, unused; only the result of the call matters.
  Ref<IMediaControl> held(control);
  return checks.Check(hr == S_OK && control != nullptr, "ConfigAudioPlay(%s, 720) (0x%08lx)",
                      callback != nullptr ? "a callback" : "no callback", static_cast<unsigned long>(hr));
}

// Builds a graph of its own, with a Vellora filter connected straight to a recording sink. It then
// drives that graph through ten start, pause and stop cycles and checks what each run delivered
// against `content`.
void StreamCycles(Checks& checks, RecordingSink::Content content, const char* what) {
  Ref<IGraphBuilder> graph;
  HRESULT hr =
      CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.ReceiveVoid());
  if (!checks.Check(SUCCEEDED(hr) && graph, "the platform's graph manager (0x%08lx)",
                    static_cast<unsigned long>(hr))) {
    return;
  }
  Ref<IBaseFilter> filter;
  hr = CoCreateInstance(CLSID_Vellora, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.ReceiveVoid());
  if (!checks.Check(SUCCEEDED(hr) && filter, "CoCreateInstance(CLSID_Vellora) (0x%08lx)",
                    static_cast<unsigned long>(hr))) {
    return;
  }
  Ref<RecordingSink> sink(new RecordingSink(content));
  hr = graph->AddFilter(filter.Get(), L"Vellora");
  checks.Check(SUCCEEDED(hr), "AddFilter(Vellora) (0x%08lx)", static_cast<unsigned long>(hr));
  hr = graph->AddFilter(sink.Get(), L"Recording Sink");
  checks.Check(SUCCEEDED(hr), "AddFilter(sink) (0x%08lx)", static_cast<unsigned long>(hr));

  Ref<IPin> output;
  hr = filter->FindPin(L"1", output.Receive());
  if (!checks.Check(hr == S_OK && output, "FindPin(\"1\")")) {
    return;
  }
  // Connects the output pin directly to the sink's input, so no filter is put in between.
  hr = graph->Connect(output.Get(), sink->Input());
  if (!checks.Check(hr == S_OK, "Connect to the sink (0x%08lx)", static_cast<unsigned long>(hr))) {
    return;
  }
  checks.Check(sink->TypeIsVelloraPcm(), "the connection type is Vellora's PCM");
  const ALLOCATOR_PROPERTIES properties = sink->AllocatorProperties();
  // One buffer of 720 bytes at 16000 bytes a second is 45 ms of audio.
  checks.Check(properties.cBuffers == 1 && properties.cbBuffer == 720,
               "an allocator was brought with 1 buffer of 720 bytes (%ld of %ld)", properties.cBuffers,
               properties.cbBuffer);

  Ref<IMediaControl> control;
  hr = graph->QueryInterface(IID_IMediaControl, control.ReceiveVoid());
  if (!checks.Check(hr == S_OK && control, "IMediaControl")) {
    return;
  }
  // Each cycle starts from stopped (by Run, or by Pause then Run), pauses and
  // runs again, and stops: every start restarts the times from 0, a pause
  // keeps them going.
  constexpr int Cycles = 10;
  int failedCalls = 0;
  int emptyRuns = 0;
  // Starts at the largest LONG, so the first run's count always replaces it.
  LONG fewest = 0x7fffffff;
  for (int cycle = 0; cycle < Cycles; ++cycle) {
    // Odd cycles start with Pause and then Run, and even ones with Run alone. Over ten cycles that
    // gives five of each kind of start.
    if (cycle % 2 == 1) {
      failedCalls += FAILED(control->Pause()) ? 1 : 0;
      Sleep(15);
    }
    failedCalls += FAILED(control->Run()) ? 1 : 0;
    Sleep(40);
    failedCalls += FAILED(control->Pause()) ? 1 : 0;
    Sleep(15);
    failedCalls += FAILED(control->Run()) ? 1 : 0;
    Sleep(40);
    failedCalls += FAILED(control->Stop()) ? 1 : 0;
    OAFilterState state = State_Running;
    // The state starts as Running, so a GetState that fails or times out within 1000 ms without
    // writing it still counts as a failed call.
    failedCalls += control->GetState(1000, &state) != S_OK || state != State_Stopped ? 1 : 0;
    // These are the samples of the run that the Stop just ended. A single empty run counts against
    // the whole test.
    const LONG samples = sink->LastRunSamples();
    emptyRuns += samples == 0 ? 1 : 0;
    fewest = samples < fewest ? samples : fewest;
  }
  checks.Check(failedCalls == 0, "%s: %d cycles of Run, Pause, Run, Stop succeed (%d failed calls)", what, Cycles,
               failedCalls);
  checks.Check(emptyRuns == 0, "%s: every run delivered samples (fewest %ld, empty runs %d)", what, fewest,
               emptyRuns);
  char first[256];
  // `First` receives a description of the first fault, which is only printed when there was a
  // fault.
  const LONG faults = sink->Faults(first);
  checks.Check(faults == 0, "%s: every sample 720 bytes, timed back to back from 0 after each start, %s (%ld faults%s%s)",
               what, content == RecordingSink::Content::Silence ? "silent" : "the callback's data", faults,
               faults != 0 ? "; first: " : "", first);

  // Removing the sink from the graph also breaks its connection to Vellora.
  hr = graph->RemoveFilter(sink.Get());
  checks.Check(SUCCEEDED(hr), "RemoveFilter(sink) disconnects it (0x%08lx)", static_cast<unsigned long>(hr));
}

}  // namespace

int main() {
  Checks checks;
  {
    // The braces end the host's life before Finish reports the results.
    VelloraHost host(checks);
    if (host.Configure != nullptr) {
      CheckPin(checks);
      // Each kind of streaming runs only when ConfigAudioPlay accepted the matching callback.
      if (SetCallback(checks, host.Configure, nullptr)) {
        StreamCycles(checks, RecordingSink::Content::Silence, "no callback");
      }
      if (SetCallback(checks, host.Configure, RecordingSink::PatternFill)) {
        StreamCycles(checks, RecordingSink::Content::Pattern, "callback");
      }
      // The callback is set back to none before the check that the module can be unloaded.
      SetCallback(checks, host.Configure, nullptr);
      CheckUnloadable(checks, host.Module);
    }
  }
  return checks.Finish();
}
