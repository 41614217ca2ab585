// --metrics ADDRESS:PORT and --metrics-allow CIDR, as every long-running
// front end takes them, and the endpoint they start.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "metrics/endpoint.h"
#include "metrics/registry.h"

namespace tavix::metrics {

struct MetricsOptions {
  std::string listen;  // empty: no endpoint
  std::vector<std::string> allow;
};

void AddMetricsOptions(CLI::App* cmd, MetricsOptions* o);

// Serves `registry` (which must outlive it) when --metrics was given, and
// says where through `say`; nothing otherwise. Throws host::Error (usage) for a
// wrong address or network, (error) when it cannot be bound.
std::unique_ptr<Endpoint> StartMetrics(
    const MetricsOptions& o, const Registry& registry,
    std::function<void(const std::string&)> say);

}  // namespace tavix::metrics
