// What the hosts that use vellora.dll unregistered share: the module loaded
// from beside the program with its class factory, and one Vellora filter
// made by that factory streaming into a RecordingSink in a graph of the
// platform's graph manager. Every step is checked.
#pragma once

#include <utility>
#include <vector>

#include "tests/windows/host_support.h"
#include "tests/windows/recording_sink.h"

inline unsigned long Code(HRESULT hr) { return static_cast<unsigned long>(hr); }

// The first byte at which `recorded` differs from `expected` (either's
// length when one is a beginning of the other); -1 when they are equal.
long FirstDifference(const std::vector<BYTE>& recorded, const std::vector<BYTE>& expected);

// The module, loaded with LoadLibrary from this program's folder, and its
// class factory for Vellora.
class BesideModule {
 public:
  explicit BesideModule(Checks& checks);
  ~BesideModule();
  BesideModule(const BesideModule&) = delete;
  BesideModule& operator=(const BesideModule&) = delete;

  bool Ready() const { return Factory && Configure != nullptr; }
  // Takes the module's class factory for Vellora into Factory (again, after
  // a test let it go to see the module's objects go).
  bool FetchFactory(Checks& checks);
  // DllCanUnloadNow's answer; E_NOINTERFACE without the export.
  HRESULT CanUnloadNow() const;

  // Lets go of the factory, asks the module whether it can be unloaded (once
  // a callback that a Stop left under way has returned), and unloads it:
  // nothing may keep it loaded after that.
  void Unload(Checks& checks);

  char Path[MAX_PATH] = "";
  HMODULE Handle = nullptr;
  ConfigAudioPlayRoutine Configure = nullptr;
  Ref<IClassFactory> Factory;
};

// One Vellora filter made by the factory, connected to a recording sink in
// a graph of the platform's graph manager; each step checked.
class FeedGraph {
 public:
  FeedGraph(Checks& checks, IClassFactory* factory, const char* name);
  ~FeedGraph();
  FeedGraph(const FeedGraph&) = delete;
  FeedGraph& operator=(const FeedGraph&) = delete;

  bool Ready() const { return Control && Events; }

  // What the application got from the graph's IMediaEventEx: the events
  // (code and first parameter) up to and including the one waited for, and
  // what the last GetEvent answered.
  struct EventLog {
    std::vector<std::pair<LONG, LONG_PTR>> Events;
    HRESULT Last = S_OK;
    char Text[160] = "";

    bool Ended(LONG code) const { return !Events.empty() && Events.back().first == code; }
    bool Saw(LONG code) const;
  };

  // Reads events until the first `code`, waiting up to `milliseconds` in
  // all for it. The platform's GetEvent may answer E_ABORT well before its
  // time is up (seen after it handed out the queue's last event), so that
  // answer only means "none yet".
  EventLog EventsUntil(LONG code, DWORD milliseconds);

  // Checks what the sink recorded in the last run: the bytes expected, each
  // sample timed back to back from 0, one end of stream after the last and
  // nothing after it (when `ended`).
  void CheckRecording(Checks& checks, const std::vector<BYTE>& expected, bool ended);
  void CheckStream(Checks& checks, bool ended);

  VelloraStatistics Statistics();

  const char* Name;
  Ref<IBaseFilter> Filter;
  Ref<IVelloraSource> Source;
  Ref<IGraphBuilder> Graph;
  Ref<RecordingSink> Sink;
  Ref<IMediaControl> Control;
  Ref<IMediaEventEx> Events;
};
