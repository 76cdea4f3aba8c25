/*
 * Counts the outcome of each check and prints every failure or Wine departure as it happens, while
 * Finish prints the totals and turns them into the exit code. Whether the program runs under Wine
 * is settled once, when the Report is built. WineDeparts sends a check through Check unless it
 * failed under Wine, and SkipUnderWine counts a departure without running anything.
 */
#include "report.h"

#include <cstdio>

namespace conformance {

namespace {

// Wine's ntdll exports wine_get_version; the platform's does not, and the
// stand-in has no ntdll at all.
bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void Print(const char* label, const std::string& name, const std::string& seen) {
  // An empty `seen` drops the colon, so a failure prints as "FAILED registry: name" with nothing
  // after it.
  std::printf("%s %s%s%s\n", label, name.c_str(), seen.empty() ? "" : ": ", seen.c_str());
  // Flushing each line keeps what was printed before a later check crashes or hangs the program.
  std::fflush(stdout);
}

}  // namespace

Report::Report() : underWine_(RunningUnderWine()) {}

void Report::Check(const std::string& name, bool passed, const std::string& seen) {
  if (passed) {
    ++passed_;
    return;
  }
  ++failed_;
  Print("FAILED", name, seen);
}

void Report::WineDeparts(const std::string& name, bool passed, const std::string& seen) {
  if (passed || !underWine_) {
    Check(name, passed, seen);
    return;
  }
  ++departures_;
  Print("KNOWN DEPARTURE UNDER WINE", name, seen);
}

bool Report::SkipUnderWine(const std::string& name, const char* why) {
  if (!underWine_) {
    return false;
  }
  ++departures_;
  Print("KNOWN DEPARTURE UNDER WINE (not run)", name, why);
  return true;
}

void Report::Note(const std::string& name, const std::string& seen) const { Print("note:", name, seen); }

int Report::Finish() const {
  if (underWine_) {
    std::printf("%d passed, %d failed, %d known departures under Wine\n", passed_, failed_, departures_);
  } else {
    std::printf("%d passed, %d failed\n", passed_, failed_);
  }
  std::fflush(stdout);
  // Only failures set exit code 1; departures and notes leave it 0.
  return failed_ == 0 ? 0 : 1;
}

}  // namespace conformance
