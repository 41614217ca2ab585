/*
 * Registers the two metrics options and turns their parsed values into a running endpoint,
 * translating exceptions into the host's exit codes on the way.
 */
#include "metrics/metrics_option.h"

#include <stdexcept>

#include "host/exit_codes.h"

namespace tavix::metrics {

void AddMetricsOptions(CLI::App* cmd, MetricsOptions* o) {
  // CLI11 keeps references to the fields of `o`, so it must outlive the parsing.
  cmd->add_option("--metrics", o->listen,
                  "ADDRESS:PORT to serve Prometheus metrics on, at /metrics "
                  "(port 0: a free one); other than loopback it needs "
                  "--metrics-allow");
  cmd->add_option("--metrics-allow", o->allow,
                  "CIDR that may read the metrics (repeatable); needed to "
                  "serve them beyond loopback");
}

std::unique_ptr<Endpoint> StartMetrics(
    const MetricsOptions& o, const Registry& registry,
    std::function<void(const std::string&)> say) {
  if (o.listen.empty()) {
    // Networks without an address are refused, not ignored.
    if (!o.allow.empty()) {
      throw host::Error{host::kExitUsage, "--metrics-allow needs --metrics"};
    }
    return nullptr;
  }
  EndpointSettings settings;
  try {
    settings = ParseListen("--metrics", o.listen);
    for (const std::string& a : o.allow) {
      settings.allow.push_back(host::ParseNetwork(a));
    }
  } catch (const std::invalid_argument& e) {
    throw host::Error{host::kExitUsage, e.what()};
  }
  std::unique_ptr<Endpoint> endpoint;
  try {
    // The lambda holds a reference and runs on the endpoint's thread. `say` is also its log, so it
    // may be called from that thread as well as from this one.
    endpoint = std::make_unique<Endpoint>(
        settings, [&registry] { return registry.Render(); }, say);
  } catch (const std::invalid_argument& e) {
    throw host::Error{host::kExitUsage, e.what()};
  } catch (const std::runtime_error& e) {
    throw host::Error{host::kExitError, e.what()};
  }
  say("metrics at " + endpoint->url());
  return endpoint;
}

}  // namespace tavix::metrics
