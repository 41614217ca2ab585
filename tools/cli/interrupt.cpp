/*
 * Turns SIGINT and SIGTERM into a flag that is polled, and keeps the earlier handlers in globals,
 * so one watch may exist at a time.
 */
#include "interrupt.h"

#include <signal.h>

#include <atomic>

namespace tavix::cli {
namespace {

std::atomic<bool> gRequested{false};
struct sigaction gOldInt {};
struct sigaction gOldTerm {};

extern "C" void OnInterrupt(int) { gRequested.store(true); }

}  // namespace

InterruptWatch::InterruptWatch() {
  // Cleared before the handlers go in, so that a signal arriving during setup is not lost.
  gRequested.store(false);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &gOldInt);
  sigaction(SIGTERM, &action, &gOldTerm);
}

InterruptWatch::~InterruptWatch() {
  sigaction(SIGINT, &gOldInt, nullptr);
  sigaction(SIGTERM, &gOldTerm, nullptr);
}

bool InterruptWatch::Requested() { return gRequested.load(); }

}  // namespace tavix::cli
