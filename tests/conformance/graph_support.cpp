/*
 * Creates the runtime's classes, builds a graph with its interfaces, connects the test source to a
 * renderer and delivers one sample on a thread of its own. Creation goes through CreateObject,
 * which keeps each class's first answer for the whole run, so MakeGraph and the checks that create
 * renderers share one verdict per class. A Delivery is built after the graph is connected and must
 * outlive the wait on its Receive.
 */
#include "graph_support.h"

#include <map>

namespace conformance {

HRESULT CreateObject(Report& report, const RuntimeClass& which, REFIID iid, void** out) {
  // Each class's first answer, kept for the rest of the run.
  static std::map<std::string, HRESULT> firstAnswers;
  *out = nullptr;
  // Keyed by name, so a class whose first attempt failed returns that failure here without calling
  // CoCreateInstance again, leaving *out null.
  auto known = firstAnswers.find(which.name);
  if (known != firstAnswers.end() && FAILED(known->second)) {
    return known->second;
  }
  const HRESULT result = CoCreateInstance(*which.id, nullptr, CLSCTX_INPROC_SERVER, iid, out);
  // Only the first attempt is reported; later attempts at a class that first succeeded are neither
  // recorded nor checked.
  if (known == firstAnswers.end()) {
    firstAnswers[which.name] = result;
    report.Equal(std::string("CoCreateInstance(") + which.name + ")", result, S_OK);
  }
  return result;
}

// The QueryInterface calls stop at the first that fails, and interfaces gained before it stay held
// in `graph`.
bool MakeGraph(Report& report, Graph& graph) {
  if (!Create(report, kFilterGraph, IID_IGraphBuilder, graph.builder)) {
    return false;
  }
  // Every group needs all of them; whether each is answered is the graph
  // manager's own check.
  return SUCCEEDED(graph.builder->QueryInterface(IID_IMediaControl, graph.control.outVoid())) &&
         SUCCEEDED(graph.builder->QueryInterface(IID_IMediaFilter, graph.filter.outVoid())) &&
         SUCCEEDED(graph.builder->QueryInterface(IID_IMediaEventEx, graph.events.outVoid())) &&
         SUCCEEDED(graph.builder->QueryInterface(IID_IMediaEventSink, graph.sink.outVoid()));
}

HRESULT FirstPin(IBaseFilter* filter, Held<IPin>& pin) {
  Held<IEnumPins> pins;
  HRESULT result = filter->EnumPins(pins.out());
  if (FAILED(result)) {
    return result;
  }
  ULONG fetched = 0;
  result = pins->Next(1, pin.out(), &fetched);
  // An enumerator with no pins answers Next with other than S_OK, which becomes E_FAIL.
  return result == S_OK && fetched == 1 ? S_OK : E_FAIL;
}

// Each step runs only when the previous one succeeded, and the first failure is returned; filters
// already added stay in the graph.
HRESULT AddAndConnect(Graph& graph, TestSource* source, IBaseFilter* renderer) {
  Held<IPin> input;
  HRESULT result = graph.builder->AddFilter(source, OLESTR("Test source"));
  if (SUCCEEDED(result)) {
    result = graph.builder->AddFilter(renderer, OLESTR("Renderer"));
  }
  if (SUCCEEDED(result)) {
    result = FirstPin(renderer, input);
  }
  if (SUCCEEDED(result)) {
    result = graph.builder->ConnectDirect(source->OutputPin(), input.get(), &PcmType());
  }
  return result;
}

void DrainEvents(IMediaEventEx* events) {
  LONG code = 0;
  LONG_PTR first = 0;
  LONG_PTR second = 0;
  // A timeout of 0 never waits, so the loop ends at the first answer other than S_OK, such as an
  // empty queue.
  while (events->GetEvent(&code, &first, &second, 0) == S_OK) {
    events->FreeEventParams(code, first, second);
  }
}

OAFilterState GraphState(Graph& graph, HRESULT* answer) {
  // Starts at -1, outside Stopped, Paused and Running, and GetState(0) asks for the state without
  // waiting for a transition.
  OAFilterState state = -1;
  const HRESULT result = graph.control->GetState(0, &state);
  if (answer != nullptr) {
    *answer = result;
  }
  return state;
}

REFERENCE_TIME ClockNow(IReferenceClock* clock) {
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  return now;
}

std::string Narrow(const WideText& text) {
  std::string narrow;
  for (WCHAR unit : text) {
    narrow += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return '"' + narrow + '"';
}

bool SameObject(IUnknown* a, IUnknown* b) {
  if (a == nullptr || b == nullptr) {
    // Two nulls are one object; null and a pointer are not.
    return a == b;
  }
  Held<IUnknown> identityA;
  Held<IUnknown> identityB;
  a->QueryInterface(IID_IUnknown, identityA.outVoid());
  b->QueryInterface(IID_IUnknown, identityB.outVoid());
  // Compares the IUnknown pointers, the one identity COM keeps per object; no IUnknown from `a`
  // gives false.
  return identityA.get() != nullptr && identityA.get() == identityB.get();
}

Delivery::Delivery(IMediaControl* control, TestSource* source, REFERENCE_TIME start, IReferenceClock* clock)
    : control_(control),
      source_(source), start_(start), clock_(clock), thread_([this]() -> DWORD {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        result_ = source_->Deliver(start_);
        if (clock_ != nullptr) {
          // returnedAt_ stays 0 when no clock was given.
          returnedAt_ = ClockNow(clock_);
        }
        CoUninitialize();
        return 0;
      }) {}

Delivery::~Delivery() {
  // Waits up to 10000 ms; a Receive still blocked then is released by stopping the graph.
  if (!Returned(10000)) {
    control_->Stop();
  }
}

}  // namespace conformance
