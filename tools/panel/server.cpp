#include "server.h"

#include <httplib.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "api.h"
#include "assets.h"

namespace tavix::panel {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kServerThreads = 32;  // each stream holds one
constexpr long long kEepromWordsPerRequest = 256;
constexpr long long kMaxBuckets = 8000;

void Reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json");
}

void Error(httplib::Response& res, int status, const std::string& kind,
           const std::string& message) {
  Reply(res, status, {{"error", kind}, {"message", message}});
}

std::optional<std::string> Header(const httplib::Request& req,
                                  const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

// The token cookie's name: one per port, so that two panels on one host
// keep theirs apart.
std::string CookieName(int port) {
  return "tavix_panel_" + std::to_string(port);
}

std::optional<std::string> CookieToken(const httplib::Request& req,
                                       const std::string& name) {
  const auto cookies = Header(req, "Cookie");
  if (!cookies) return std::nullopt;
  const std::string key = name + "=";
  std::size_t at = 0;
  while (at < cookies->size()) {
    while (at < cookies->size() && (*cookies)[at] == ' ') ++at;
    std::size_t end = cookies->find(';', at);
    if (end == std::string::npos) end = cookies->size();
    if (cookies->compare(at, key.size(), key) == 0) {
      return cookies->substr(at + key.size(), end - at - key.size());
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
    return name;
  }
  return "localhost";
}

}  // namespace

Server::Server(std::vector<service::DeviceService*> devices,
               ServerSettings settings)
    : devices_(std::move(devices)), settings_(std::move(settings)) {}

Server::~Server() { Stop(); }

std::string Server::url() const {
  std::string host = settings_.address;
  if (host == "0.0.0.0" || host == "::") host = HostName();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string u = "http://" + host + ":" + std::to_string(port_) + "/";
  if (!guard_.token.empty()) u += "?token=" + guard_.token;
  return u;
}

void Server::Start() {
  http_ = std::make_unique<httplib::Server>();
  http_->new_task_queue = [] {
    return new httplib::ThreadPool(kServerThreads);
  };
  if (settings_.requireToken || !IsLoopback(settings_.address)) {
    guard_.token = NewToken();
  }
  if (settings_.port == 0) {
    port_ = http_->bind_to_any_port(settings_.address);
  } else {
    port_ = http_->bind_to_port(settings_.address, settings_.port)
                ? settings_.port
                : -1;
  }
  if (port_ <= 0) {
    throw std::runtime_error("cannot listen on " + settings_.address + ":" +
                             std::to_string(settings_.port) +
                             " (in use, or not an address of this host)");
  }
  guard_.hosts = OwnHosts(settings_.address, port_, settings_.allowHosts);
  Routes();
  listener_ = std::thread([this] { http_->listen_after_bind(); });
}

void Server::Stop() {
  if (!http_) return;
  stopping_.store(true);
  http_->stop();
  if (listener_.joinable()) listener_.join();
  http_.reset();
}

void Server::Routes() {
  httplib::Server& h = *http_;
  const std::string cookie = CookieName(port_);

  h.set_pre_routing_handler([this, cookie](const httplib::Request& req,
                                           httplib::Response& res) {
    Request r;
    r.host = Header(req, "Host");
    r.origin = Header(req, "Origin");
    if (req.has_param("token")) {
      r.token = req.get_param_value("token");
    } else if (auto t = Header(req, "X-Tavix-Token")) {
      r.token = t;
    } else {
      r.token = CookieToken(req, cookie);
    }
    const std::string refusal = Refusal(guard_, r);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data:; "
                   "frame-ancestors 'none'");
    res.set_header("Referrer-Policy", "no-referrer");
    if (!refusal.empty()) {
      Error(res, 403, "forbidden", refusal);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "POST" &&
        req.get_header_value("Content-Type").rfind("application/json", 0) !=
            0) {
      Error(res, 415, "bad-request",
            "a POST needs a JSON body (Content-Type: application/json)");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!guard_.token.empty() && req.has_param("token")) {
      // The page's later requests carry the token as a cookie that other
      // sites cannot send.
      res.set_header("Set-Cookie", cookie + "=" + guard_.token +
                                       "; Path=/; HttpOnly; SameSite=Strict");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  h.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                             std::exception_ptr ep) {
    try {
      std::rethrow_exception(ep);
    } catch (const BadRequest& e) {
      Error(res, 400, "bad-request", e.what());
    } catch (const std::exception& e) {
      Error(res, 500, "internal", e.what());
    }
  });

  h.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (res.status == 404 && res.body.empty()) {
      Error(res, 404, "not-found", "nothing at " + req.path);
    }
  });

  h.Get(R"(/|/[A-Za-z0-9._-]+)", [](const httplib::Request& req,
                                    httplib::Response& res) {
    const Asset* a = FindAsset(req.path);
    if (a == nullptr) {
      Error(res, 404, "not-found", "nothing at " + req.path);
      return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_content(reinterpret_cast<const char*>(a->data), a->size, a->type);
  });

  // The device a path names, or an error reply.
  auto device = [this](const httplib::Request& req,
                       httplib::Response& res) -> service::DeviceService* {
    const long long i =
        QueryNumber(req.matches[1], "device", 0,
                    static_cast<long long>(devices_.size()) - 1);
    (void)res;
    return devices_[static_cast<std::size_t>(i)];
  };

  h.Get("/api/limits", [](const httplib::Request&, httplib::Response& res) {
    Reply(res, 200, Limits());
  });

  h.Get("/api/devices",
        [this](const httplib::Request&, httplib::Response& res) {
          json list = json::array();
          for (std::size_t i = 0; i < devices_.size(); ++i) {
            list.push_back({{"index", i},
                            {"status", ToJson(devices_[i]->status())},
                            {"schedule", ToJson(devices_[i]->schedule())}});
          }
          Reply(res, 200, {{"devices", list}, {"version", Tavix_Version()}});
        });

  h.Get(R"(/api/devices/(\d+))",
        [device](const httplib::Request& req, httplib::Response& res) {
          service::DeviceService* d = device(req, res);
          const service::Schedule schedule = d->schedule();
          Reply(res, 200,
                {{"status", ToJson(d->status())},
                 {"schedule", ToJson(schedule)},
                 {"scale", Scale(schedule)}});
        });

  h.Post(R"(/api/devices/(\d+)/schedule)",
         [device](const httplib::Request& req, httplib::Response& res) {
           service::DeviceService* d = device(req, res);
           d->SetSchedule(ParseSchedule(ParseBody(req.body)));
           Reply(res, 200, {{"schedule", ToJson(d->schedule())}});
         });

  h.Post(R"(/api/devices/(\d+)/command)",
         [device](const httplib::Request& req, httplib::Response& res) {
           service::DeviceService* d = device(req, res);
           const service::Command c = ParseCommand(ParseBody(req.body));
           const service::Result r = d->Submit(c).get();
           json body = ToJson(r, c);
           if (r.outcome != service::Outcome::kOk) {
             body["error"] = service::OutcomeName(r.outcome);
             body["message"] = Explain(r.outcome, c, d->name());
           }
           Reply(res, HttpStatus(r.outcome), body);
         });

  h.Get(R"(/api/devices/(\d+)/eeprom)", [device](const httplib::Request& req,
                                                 httplib::Response& res) {
    service::DeviceService* d = device(req, res);
    const long long start =
        QueryNumber(req.get_param_value("start"), "start", 0, 65535);
    const long long count =
        req.has_param("count") ? QueryNumber(req.get_param_value("count"),
                                             "count", 1, kEepromWordsPerRequest)
                               : 64;
    if (start + count > 65536) {
      throw BadRequest("'start' + 'count' must not pass 65536");
    }
    std::vector<std::future<service::Result>> reads;
    for (long long a = start; a < start + count; ++a) {
      service::Command c;
      c.op = service::Op::kEepRead;
      c.address = static_cast<std::int32_t>(a);
      reads.push_back(d->Submit(c));
    }
    json words = json::array();
    json error = nullptr;
    for (std::size_t k = 0; k < reads.size(); ++k) {
      const service::Result r = reads[k].get();
      if (r.outcome == service::Outcome::kOk) {
        words.push_back(r.value);
        continue;
      }
      words.push_back(nullptr);
      if (error.is_null()) {
        service::Command c;
        c.op = service::Op::kEepRead;
        error = {{"address", start + static_cast<long long>(k)},
                 {"error", service::OutcomeName(r.outcome)},
                 {"message", Explain(r.outcome, c, d->name())}};
      }
    }
    Reply(res, error.is_null() ? 200 : 502,
          {{"start", start}, {"words", words}, {"error", error}});
  });

  h.Get(R"(/api/devices/(\d+)/history)", [device](const httplib::Request& req,
                                                  httplib::Response& res) {
    service::DeviceService* d = device(req, res);
    const long long window =
        req.has_param("window_ms")
            ? QueryNumber(req.get_param_value("window_ms"), "window_ms", 1,
                          24LL * 3600 * 1000)
            : 60000;
    const long long buckets = req.has_param("buckets")
                                  ? QueryNumber(req.get_param_value("buckets"),
                                                "buckets", 1, kMaxBuckets)
                                  : 600;
    const std::uint64_t next = d->history().next();
    const double now =
        std::chrono::duration<double>(Clock::now() - d->started()).count();
    const double from = now - static_cast<double>(window) / 1000.0;
    const service::Schedule schedule = d->schedule();
    const auto b =
        d->history().Downsample(from, now, static_cast<std::size_t>(buckets));
    const std::size_t channels = b.empty() ? 0 : b[0].analog.size();
    json j = ToJson(b, channels);
    j["epoch"] = d->history().epoch();
    j["next"] = next;
    j["now"] = now;
    j["from"] = from;
    j["schedule"] = ToJson(schedule);
    j["scale"] = Scale(schedule);
    Reply(res, 200, j);
  });

  h.Get(R"(/api/devices/(\d+)/stream)",
        [this, device](const httplib::Request& req, httplib::Response& res) {
          service::DeviceService* d = device(req, res);
          std::uint64_t from = d->history().next();
          if (req.has_header("Last-Event-ID")) {
            from = static_cast<std::uint64_t>(QueryNumber(
                req.get_header_value("Last-Event-ID"), "Last-Event-ID", 0,
                std::numeric_limits<long long>::max()));
          } else if (req.has_param("from")) {
            from = static_cast<std::uint64_t>(
                QueryNumber(req.get_param_value("from"), "from", 0,
                            std::numeric_limits<long long>::max()));
          }
          auto next = std::make_shared<std::uint64_t>(from);
          auto last = std::make_shared<Clock::time_point>(Clock::now());
          res.set_header("Cache-Control", "no-store");
          res.set_chunked_content_provider(
              "text/event-stream",
              [this, d, next, last](std::size_t, httplib::DataSink& sink) {
                // One block per frame: whatever arrived since the last one.
                const Clock::time_point due = *last + settings_.frame;
                while (!stopping_.load() && Clock::now() < due) {
                  std::this_thread::sleep_for(std::min<Clock::duration>(
                      due - Clock::now(), std::chrono::milliseconds(50)));
                }
                if (stopping_.load()) {
                  sink.done();
                  return false;
                }
                const service::Block b = d->history().ReadFrom(
                    *next, 100000, std::chrono::milliseconds(250));
                *last = Clock::now();
                *next = b.next;
                json j = ToJson(b);
                j["status"] = ToJson(d->status());
                const std::string event =
                    "id: " + std::to_string(b.next) +
                    "\nevent: samples\ndata: " + j.dump() + "\n\n";
                if (!sink.is_writable() ||
                    !sink.write(event.data(), event.size())) {
                  return false;
                }
                return true;
              });
        });
}

}  // namespace tavix::panel
