// The conformance checks' own small harness: each check has a name, a
// failure is printed with what was seen, and Finish prints the closing count
// and gives the exit code. No test framework, so that the same program runs
// on the stand-in and under Wine.
//
// Where Wine departs from the platform's documented behaviour, the check
// still holds the documented behaviour and is made with WineDeparts(): under
// Wine its failure is counted as a known departure, anywhere else (the
// stand-in, Windows itself) as a failure.
#pragma once

#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "platform.h"

namespace conformance {

// True when this program was built against the stand-in; false on Windows
// (and under Wine). For the few checks whose answer differs by design.
#ifdef _WIN32
constexpr bool kOnStandin = false;
#else
constexpr bool kOnStandin = true;
#endif

// Text for a value in a failure message: integers in decimal and hex, text
// quoted.
template <typename T>
std::string Shown(const T& value) {
  std::ostringstream text;
  if constexpr (std::is_same_v<T, bool>) {
    text << (value ? "true" : "false");
  } else if constexpr (std::is_integral_v<T>) {
    text << +value << " (0x" << std::hex << std::uppercase << +static_cast<std::make_unsigned_t<T>>(value) << ")";
  } else if constexpr (std::is_convertible_v<T, const char*>) {
    const char* given = value;
    text << (given == nullptr ? std::string("(none)") : '"' + std::string(given) + '"');
  } else if constexpr (std::is_pointer_v<T>) {
    text << static_cast<const void*>(value);
  } else {
    text << '"' << value << '"';
  }
  return text.str();
}

class Report {
 public:
  Report();

  bool UnderWine() const { return underWine_; }

  // A check that every runtime must pass.
  void Check(const std::string& name, bool passed, const std::string& seen = {});
  // A check whose documented answer Wine does not give.
  void WineDeparts(const std::string& name, bool passed, const std::string& seen = {});
  // A documented check that is not run under Wine because Wine's answer
  // would crash this program or hang it; `why` says what Wine does. The
  // caller runs the check itself only when this returns false.
  bool SkipUnderWine(const std::string& name, const char* why);
  // Not a check: what the runtime answered where the platform leaves the
  // value open (a delay, a choice), printed for the record.
  void Note(const std::string& name, const std::string& seen) const;

  template <typename T, typename U>
  void Equal(const std::string& name, const T& got, const U& expected) {
    Check(name, got == static_cast<T>(expected), "got " + Shown(got) + ", expected " + Shown(static_cast<T>(expected)));
  }
  template <typename T, typename U>
  void EqualWineDeparts(const std::string& name, const T& got, const U& expected) {
    WineDeparts(name, got == static_cast<T>(expected),
                "got " + Shown(got) + ", expected " + Shown(static_cast<T>(expected)));
  }

  // Prints the closing line; the program's exit code.
  int Finish() const;

 private:
  bool underWine_;
  int passed_ = 0;
  int failed_ = 0;
  int departures_ = 0;
};

// A group of checks that share a subject ("event", "registry", ...).
class Group {
 public:
  Group(Report& report, std::string subject) : report_(report), subject_(std::move(subject)) {}

  Report& report() { return report_; }
  bool UnderWine() const { return report_.UnderWine(); }

  std::string Name(const std::string& what) const { return subject_ + ": " + what; }

  void Check(const std::string& what, bool passed, const std::string& seen = {}) {
    report_.Check(Name(what), passed, seen);
  }
  void WineDeparts(const std::string& what, bool passed, const std::string& seen = {}) {
    report_.WineDeparts(Name(what), passed, seen);
  }
  bool SkipUnderWine(const std::string& what, const char* why) { return report_.SkipUnderWine(Name(what), why); }
  void Note(const std::string& what, const std::string& seen) const { report_.Note(Name(what), seen); }
  template <typename T, typename U>
  void Equal(const std::string& what, const T& got, const U& expected) {
    report_.Equal(Name(what), got, expected);
  }
  template <typename T, typename U>
  void EqualWineDeparts(const std::string& what, const T& got, const U& expected) {
    report_.EqualWineDeparts(Name(what), got, expected);
  }

 private:
  Report& report_;
  std::string subject_;
};

// The groups of checks, one function per subject.
void CheckComBeforeInitialisation(Report& report);
void CheckCom(Report& report);
void CheckEvents(Report& report);
void CheckThreads(Report& report);
void CheckLoader(Report& report);
void CheckRegistry(Report& report);
void CheckMemoryAllocator(Report& report);
void CheckFilterMappers(Report& report);
void CheckWsprintf(Report& report);
void CheckMultiByteToWideChar(Report& report);
void CheckSystemClock(Report& report);
void CheckGraphManager(Report& report);
void CheckRenderers(Report& report);

}  // namespace conformance
