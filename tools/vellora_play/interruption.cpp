#include "tools/vellora_play/interruption.h"

#include <signal.h>

namespace {

volatile sig_atomic_t Caught = 0;

void Catch(int signal) { Caught = signal; }

}  // namespace

void CatchInterruptions() {
  struct sigaction action {};
  action.sa_handler = &Catch;
  sigemptyset(&action.sa_mask);
  // The second one takes the default action: a program that no longer
  // stops can still be ended.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int Interruption() { return Caught; }

const char* InterruptionName(int signal) { return signal == SIGTERM ? "SIGTERM" : "SIGINT"; }
