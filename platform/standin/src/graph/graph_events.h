// The graph manager's event queue: what filters send through
// IMediaEventSink::Notify, after the graph's default handling, waiting for
// the application's IMediaEvent calls.
//
// Default handling: EC_COMPLETE. Each Run counts the graph's renderers, and
// the application gets one EC_COMPLETE (S_OK, 0) once that many renderers'
// own EC_COMPLETEs have come (a graph without renderers never completes). A
// renderer names itself in the second parameter; a repeat from one already
// counted in this run is dropped, as is one that comes while the count is
// not armed (before a Run, after the count was met, after Stop). With the
// handling cancelled, each EC_COMPLETE is passed on as sent. Every other
// code is passed on as sent.
//
// The queue holds at most kMostQueued events: a sender that outpaces the
// application loses its oldest events, never its memory. The event handle
// (manual reset) is signalled exactly while the queue holds events. With
// AM_MEDIAEVENT_NONOTIFY the queue is emptied and stays empty. Stop keeps
// what is queued: the application may still read what came before it.
//
// WaitForCompletion does not take events from the queue: it waits for the
// run's outcome, and answers VFW_E_WRONG_STATE while the graph is not
// running. The outcome is the first EC_ERRORABORT or EC_USERABORT passed on
// since the run began (the Pause or Run that left the stopped state: a
// source's worker may fail while the graph is still pausing), else an
// EC_COMPLETE passed on since the last Run; passed on means after default
// handling, with or without NONOTIFY. So an abort wins over any completion,
// earlier or later, and stays the answer through Pause and Run until the next
// run begins; a completion counts for the Run it came in (each Run counts the
// renderers afresh). Stop forgets no outcome: an abort sent while the
// filters stop belongs to the run that ends, and the next one forgets it.
//
// Callers: Notify from any thread, filters' streaming threads included; the
// rest from the graph manager for the application, from any thread. One
// mutex guards everything; under it the only calls out are SetEvent and
// ResetEvent on the queue's own event object.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform.h"

namespace standin {

class GraphEvents {
 public:
  static constexpr std::size_t kMostQueued = 1024;

  GraphEvents() = default;
  ~GraphEvents();
  GraphEvents(const GraphEvents&) = delete;
  GraphEvents& operator=(const GraphEvents&) = delete;

  // Makes the event handle; false when the platform gives none.
  bool Open();
  HANDLE Handle() const { return handle_; }

  // May throw std::bad_alloc (the event is then lost).
  void Notify(LONG code, LONG_PTR param1, LONG_PTR param2);
  // The oldest event, waiting up to `milliseconds` (negative: no limit) for
  // one; E_ABORT with zeros when none comes.
  HRESULT Next(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds);
  HRESULT WaitForCompletion(LONG milliseconds, LONG* code);

  // Only EC_COMPLETE has default handling; E_INVALIDARG for other codes.
  HRESULT SetDefaultHandling(LONG code, bool enabled);
  // E_INVALIDARG for flags other than 0 and AM_MEDIAEVENT_NONOTIFY.
  HRESULT SetFlags(LONG flags);
  LONG Flags();

  // The graph's state changes. Starting: a run begins (called before the
  // filters are paused out of the stopped state), which forgets the last
  // run's outcome. Run arms the count of completions for `renderers` and
  // forgets a completion, never an abort; Pause and Stop end the running that
  // WaitForCompletion waits in, and Stop disarms the count.
  void Starting();
  void Running(LONG renderers);
  void Paused();
  void Stopped();

 private:
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  // Both with lock_ held. CountCompletion: a renderer's EC_COMPLETE under
  // default handling.
  void CountCompletion(LONG_PTR renderer);
  void PassOn(const Event& event);

  std::mutex lock_;
  std::condition_variable changed_;
  HANDLE handle_ = nullptr;
  std::deque<Event> queue_;
  LONG flags_ = 0;
  bool completionHandled_ = true;
  LONG completionsAwaited_ = 0;
  std::vector<LONG_PTR> completedRenderers_;  // as they named themselves
  bool running_ = false;
  std::optional<LONG> abort_;  // since the run began
  bool completed_ = false;     // since the last Run
};

}  // namespace standin
