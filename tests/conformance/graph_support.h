// What the checks of the graph manager, the clock and the renderers share:
// creating the runtime's classes, a graph with its interfaces, connecting
// the test source to a renderer, and a sample delivered from a thread of its
// own.
#pragma once

#include <string>

#include "held.h"
#include "report.h"
#include "side_thread.h"
#include "test_source.h"

namespace conformance {

struct RuntimeClass {
  const CLSID* id;
  const char* name;
};

inline const RuntimeClass kFilterGraph = {&CLSID_FilterGraph, "CLSID_FilterGraph"};
inline const RuntimeClass kSystemClock = {&CLSID_SystemClock, "CLSID_SystemClock"};
inline const RuntimeClass kAudioRender = {&CLSID_AudioRender, "CLSID_AudioRender"};
inline const RuntimeClass kDSoundRender = {&CLSID_DSoundRender, "CLSID_DSoundRender"};
inline const RuntimeClass kNullRenderer = {&CLSID_NullRenderer, "CLSID_NullRenderer"};

// Creates an object of one of the runtime's classes. The first attempt at a
// class is a check of its own; once that has failed, later attempts fail
// without a check, so that a missing class is one failure, not one for
// every group that needs it.
HRESULT CreateObject(Report& report, const RuntimeClass& which, REFIID iid, void** out);

template <typename T>
bool Create(Report& report, const RuntimeClass& which, REFIID iid, Held<T>& made) {
  return SUCCEEDED(CreateObject(report, which, iid, made.outVoid())) && made.get() != nullptr;
}

// A graph manager and the interfaces that applications and filters use.
struct Graph {
  Held<IGraphBuilder> builder;
  Held<IMediaControl> control;
  Held<IMediaFilter> filter;
  Held<IMediaEventEx> events;
  Held<IMediaEventSink> sink;
};

// False (after one failed check at the most) when the graph manager cannot
// be made or lacks one of these interfaces.
bool MakeGraph(Report& report, Graph& graph);

HRESULT FirstPin(IBaseFilter* filter, Held<IPin>& pin);

// Adds the source and the renderer to the graph and connects the source's
// pin straight to the renderer's first pin with the PCM type.
HRESULT AddAndConnect(Graph& graph, TestSource* source, IBaseFilter* renderer);

// Takes every event that waits in the graph's queue.
void DrainEvents(IMediaEventEx* events);

// The graph's state after GetState(0); `answer` gets GetState's result.
OAFilterState GraphState(Graph& graph, HRESULT* answer = nullptr);

REFERENCE_TIME ClockNow(IReferenceClock* clock);

// 100 ns units to whole milliseconds, for messages.
inline std::string InMilliseconds(REFERENCE_TIME units) { return std::to_string(units / 10000) + " ms"; }

// Text of a name for messages (ASCII as it is, anything else as '?').
std::string Narrow(const WideText& text);

// Whether two interface pointers are one object (their IUnknown).
bool SameObject(IUnknown* a, IUnknown* b);

// One sample delivered on a thread of its own, in the multithreaded
// apartment, so that a check can watch a Receive that blocks. Notes the
// clock's time when Receive returned. When Receive has still not returned as
// the delivery goes, it stops the graph (the renderer must then let the
// sample go) and waits for it, so that a renderer that holds on fails its
// check instead of hanging the run.
class Delivery {
 public:
  Delivery(IMediaControl* control, TestSource* source, REFERENCE_TIME start, IReferenceClock* clock = nullptr);
  ~Delivery();
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // False when Receive has not returned within the time.
  bool Returned(DWORD milliseconds) { return thread_.Join(milliseconds); }
  HRESULT result() const { return result_; }
  REFERENCE_TIME returnedAt() const { return returnedAt_; }

 private:
  IMediaControl* control_;
  TestSource* source_;
  REFERENCE_TIME start_;
  IReferenceClock* clock_;
  HRESULT result_ = E_FAIL;
  REFERENCE_TIME returnedAt_ = 0;
  SideThread thread_;
};

}  // namespace conformance
