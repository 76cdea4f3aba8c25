/*
 * Writes each failure as one stderr line headed with the program's name and returns 1, for callers
 * to pass on as the exit status.
 */
#include "tools/vellora_play/failure_report.h"

#include <cstdio>

#include "tools/common/result_names.h"

int Fail(const std::string& step, HRESULT code) {
  std::fprintf(stderr, "vellora-play: %s failed: %s\n", step.c_str(), ResultText(code).c_str());
  return 1;
}

int FailWith(const std::string& message) {
  std::fprintf(stderr, "vellora-play: %s\n", message.c_str());
  return 1;
}

int FailOnFile(const std::string& action, HRESULT code) {
  const std::string reason = ResultReason(code);
  // When ResultReason gives text, it comes first and the coded form follows in parentheses;
  // otherwise only the coded form is shown.
  const std::string why = reason.empty() ? ResultText(code) : reason + " (" + ResultText(code) + ")";
  return FailWith(action + ": " + why);
}
