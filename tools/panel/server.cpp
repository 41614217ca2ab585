/*
 * Puts the panel together and guards its door. Start opens the listening socket, builds the
 * recordings and the routes' shared data, and only then lets requests in; Stop takes this down
 * with the front first. Each request passes the checks set in Guard before a route sees it, and an
 * exception from a handler becomes a JSON error with a matching status.
 */
#include "panel/server.h"

#include <httplib.h>
#include <unistd.h>

#include "host/host_name.h"
#include "panel/api.h"
#include "panel/front.h"
#include "panel/guard.h"
#include "panel/handlers.h"
#include "panel/recordings.h"
#include "panel/reply.h"

namespace tavix::panel {

using host::HostName;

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
  front_ = std::make_unique<Front>();
  // The token stays empty on a loopback address unless one is required, and url() then leaves it
  // out.
  if (settings_.requireToken || !IsLoopback(settings_.address)) {
    guard_.token = NewToken();
  }
  // Listen's result is kept because a port setting of 0 means a free one; the allowed host names
  // below are built from the real port.
  port_ = front_->Listen(settings_.address, settings_.port);
  guard_.hosts = OwnHosts(settings_.address, port_, settings_.allowHosts);
  std::vector<Recordings::Device> recorded;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    recorded.push_back({devices_[i], i < settings_.labels.size()
                                         ? settings_.labels[i]
                                         : "device" + std::to_string(i)});
  }
  // An empty setting decides two things: the default folder is used, and its parents may be made.
  // A folder named in the settings gets no parents.
  const bool defaultDir = settings_.recordDir.empty();
  recordings_ = std::make_unique<Recordings>(
      std::move(recorded), &settings_.channels,
      defaultDir ? DefaultRecordDir() : settings_.recordDir, defaultDir);
  // The routes hold pointers into front_, settings_ and recordings_, so all of these must exist by
  // now and outlive the serving.
  routes_ = std::make_unique<Devices>(
      Devices{devices_, settings_.frame, &front_->stopping(),
              &settings_.channels, recordings_.get(), settings_.watch});
  Guard(*front_);
  AddRoutes(*front_, *routes_);
  front_->Start();
}

// May be called twice, as the destructor calls it too; without a front there is nothing to do. The
// front goes first, so that no handler is still using recordings_ when it is destroyed.
void Server::Stop() {
  if (!front_) return;
  front_->Stop();
  front_.reset();
  recordings_.reset();  // every file closed whole
}

void Server::Guard(httplib::Server& h) {
  h.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) {
        // Set before the checks, so that refusals carry these headers too.
        SetSafetyHeaders(res);
        const std::string refusal = Refusal(guard_, GuardView(req));
        if (!refusal.empty()) {
          Error(res, 403, "forbidden", refusal);
          return httplib::Server::HandlerResponse::Handled;
        }
        // Exactly one Content-Type is accepted: with none or with two, the body's type would be
        // missing or ambiguous.
        if (req.method == "POST" &&
            (req.get_header_value_count("Content-Type") != 1 ||
             !IsJsonType(req.get_header_value("Content-Type")))) {
          Error(res, 415, "bad-request",
                "a POST needs a JSON body (Content-Type: application/json)");
          return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
      });

  h.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                             std::exception_ptr ep) {
    // std::exception has to stay below the named types: NotFound, Conflict, Busy and NoSpace
    // derive from it, and would all become 500 if it came first.
    try {
      std::rethrow_exception(ep);
    } catch (const BadRequest& e) {
      Error(res, 400, "bad-request", e.what());
    } catch (const NotFound& e) {
      Error(res, 404, "not-found", e.what());
    } catch (const Conflict& e) {
      Error(res, 409, "conflict", e.what());
    } catch (const Busy& e) {
      Error(res, 503, "busy", e.what());
    } catch (const NoSpace& e) {
      Error(res, 507, "insufficient-storage", e.what());
    } catch (const std::exception& e) {
      Error(res, 500, "internal", e.what());
    } catch (...) {
      Error(res, 500, "internal", "the request failed");
    }
  });

  // Also for what the HTTP library answers itself (an unknown address, a
  // request it cannot parse).
  h.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    // A 404 that already has a body was written by a handler and keeps its own message, such as
    // the one for an unknown file.
    if (res.status == 404 && res.body.empty()) {
      Error(res, 404, "not-found", "nothing at " + req.path);
    }
  });
}

}  // namespace tavix::panel
