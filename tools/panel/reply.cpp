/*
 * Writes JSON replies and errors through one serialiser, each marked so that no cache keeps it.
 */
#include "panel/reply.h"

namespace tavix::panel {

std::string JsonText(const nlohmann::json& body) {
  // -1 gives compact text on one line, and false leaves valid UTF-8 unescaped. The library's
  // default handler, strict, would throw on a bad byte.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ErrorText(const std::string& kind, const std::string& message) {
  return JsonText({{"error", kind}, {"message", message}});
}

void Reply(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(JsonText(body), "application/json");
}

void Error(httplib::Response& res, int status, const std::string& kind,
           const std::string& message) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(ErrorText(kind, message), "application/json");
}

}  // namespace tavix::panel
