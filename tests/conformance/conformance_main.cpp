// platform_conformance: the platform behaviour that the module relies on,
// checked on whichever runtime this was built for. Runs from any working
// directory; what it puts in the registry it removes again.
#include <cstdio>

#include "report.h"

int main() {
  conformance::Report report;
  std::printf("platform conformance checks on %s\n",
              conformance::kOnStandin ? "the stand-in" : (report.UnderWine() ? "Wine" : "Windows"));
  // First, while no thread of the process has initialised COM.
  conformance::CheckComBeforeInitialisation(report);
  conformance::CheckCom(report);
  conformance::CheckEvents(report);
  conformance::CheckThreads(report);
  conformance::CheckLoader(report);
  conformance::CheckRegistry(report);
  conformance::CheckMemoryAllocator(report);
  conformance::CheckFilterMappers(report);
  conformance::CheckWsprintf(report);
  conformance::CheckMultiByteToWideChar(report);
  conformance::CheckSystemClock(report);
  conformance::CheckGraphManager(report);
  conformance::CheckRenderers(report);
  return report.Finish();
}
