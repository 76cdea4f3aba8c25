// ApplicationCallGate: what a worker thread passes through to run code of
// the application's own (a fill callback) from inside its production.
//
// That code may stop, pause or run the graph, release the graph and the
// filter, or wait for the graph's lock while another thread that holds it
// stops the filter. The gate lets the filter carry each of these out without
// ever waiting for the thread that is inside the call (see PushSourcePin).
//
// Threads: the worker only, one call at a time; each successful Enter is
// followed by exactly one Leave once the application's code has returned.
#pragma once

#include "platform.h"

class ApplicationCallGate {
 public:
  // Before the call. FALSE: make no call and fill nothing (the filter was
  // told to stop, or is being destroyed); the caller's buffer is dropped.
  virtual BOOL EnterApplicationCall() = 0;
  // After the call.
  virtual void LeaveApplicationCall() = 0;

 protected:
  ~ApplicationCallGate() = default;
};
