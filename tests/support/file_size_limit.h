// Holds the process's file size limit (RLIMIT_FSIZE) at `bytes` for as long
// as it lives, then puts the earlier limit back. A write past the limit
// raises SIGXFSZ, which ends a program unless it ignores the signal; where
// it is ignored the write fails with EFBIG. With `ignoreSignal` this process
// ignores it meanwhile (for writes made here); programs started meanwhile
// inherit the limit, and the disposition.
#pragma once

#include <signal.h>
#include <sys/resource.h>

class FileSizeLimit {
 public:
  FileSizeLimit(rlim_t bytes, bool ignoreSignal) : ignoreSignal_(ignoreSignal) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    if (ignoreSignal_) {
      previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    }
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    if (ignoreSignal_) {
      signal(SIGXFSZ, previousHandler_);
    }
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  const bool ignoreSignal_;
  rlimit previous_{};
  sighandler_t previousHandler_ = SIG_DFL;
};
