// Where line protocol is written: an HTTP write endpoint, InfluxDB 1.x's
// /write as InfluxDB and VictoriaMetrics serve it.
#pragma once

#include <string>

namespace tavix::influx {

struct Endpoint {
  std::string host;          // a name, or an address ("::1" without brackets)
  int port = 8086;           // InfluxDB's
  std::string target;        // path and query: "/write?db=tavix"
  std::string Text() const;  // "http://host:port/target", for messages
};

// "http://HOST[:PORT][/PATH][?QUERY]"; the path defaults to /write. Throws
// std::invalid_argument naming the text and why (https is not built in:
// a TLS proxy on the host, e.g. stunnel, serves it).
Endpoint ParseEndpoint(const std::string& url);

}  // namespace tavix::influx
