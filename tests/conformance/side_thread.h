// SideThread: a body run on a thread made by CreateThread. The owner waits for
// it with a time-out, so that a check whose wake-up never comes fails instead
// of hanging the run; the destructor always waits it out.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "platform.h"

namespace conformance {

class SideThread {
 public:
  explicit SideThread(std::function<DWORD()> body) : body_(std::move(body)) {
    handle_ = CreateThread(nullptr, 0, &SideThread::Run, this, 0, &id_);
  }
  ~SideThread() { Join(INFINITE); }
  SideThread(const SideThread&) = delete;
  SideThread& operator=(const SideThread&) = delete;

  bool Started() const { return handle_ != nullptr; }
  HANDLE handle() const { return handle_; }
  DWORD id() const { return id_; }

  // True once the thread has ended (and its handle is closed).
  bool Join(DWORD milliseconds) {
    if (handle_ == nullptr) {
      return true;
    }
    if (WaitForSingleObject(handle_, milliseconds) != WAIT_OBJECT_0) {
      return false;
    }
    CloseHandle(handle_);
    handle_ = nullptr;
    return true;
  }

 private:
  static DWORD WINAPI Run(LPVOID self) { return static_cast<SideThread*>(self)->body_(); }

  std::function<DWORD()> body_;
  HANDLE handle_ = nullptr;
  DWORD id_ = 0;
};

// Long enough for a thread that has been started to reach its blocking call.
inline void LetOthersRun() { Sleep(150); }

inline long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace conformance
