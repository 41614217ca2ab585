// The front ends' safe states: every device's declared safe values
// (service::Options::safe, from the channel file) written at once, on a
// loss of control that the front end notices (deadlines.h), and when it is
// stopped by SIGINT or SIGTERM (Ctrl-C) unless told to keep the outputs
// (--on-exit keep, tools/options/exit_option.h). SIGKILL cannot be caught
// and the device has no watchdog: a killed process leaves the outputs as
// they are.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/device_service.h"

namespace tavix::host {

using Services = std::vector<std::unique_ptr<service::DeviceService>>;
using ServiceList = std::vector<service::DeviceService*>;
using Say = std::function<void(const std::string&)>;

enum class OnExit { kSafe, kKeep };

// The safe-state event's cause on a stop.
inline constexpr const char* kStopCause =
    "the tool was stopped (SIGINT/SIGTERM)";
// How long a safe state is waited for, at most.
inline constexpr std::chrono::seconds kSafeWait{10};

// "2 s", "0.5 s": a front end's setting in a cause.
std::string SecondsPhrase(double seconds);

// Every service with declared safe values gets them, all at once; each
// device's outcome goes to `say` ("COM3: safe state: ..."). Returns when all
// are done or after kSafeWait. False when no service declares any.
bool GoSafeAll(const ServiceList& services, const std::string& cause,
               const Say& say);
bool GoSafeAll(const Services& services, const std::string& cause,
               const Say& say);

// On a stop: GoSafeAll with kStopCause, unless `onExit` is kKeep.
void SafeOnExit(const ServiceList& services, OnExit onExit, const Say& say);
void SafeOnExit(const Services& services, OnExit onExit, const Say& say);

}  // namespace tavix::host
