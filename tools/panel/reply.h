// Every JSON reply of the panel, errors included, written so that no value
// (a path or header that is not UTF-8) can make the writing throw.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace tavix::panel {

// Nothing at the address a request names: the server replies 404 with its
// message.
struct NotFound : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The JSON text, with bytes that are not UTF-8 replaced by U+FFFD.
std::string JsonText(const nlohmann::json& body);
// {"error": KIND, "message": MESSAGE} as text.
std::string ErrorText(const std::string& kind, const std::string& message);

void Reply(httplib::Response& res, int status, const nlohmann::json& body);
void Error(httplib::Response& res, int status, const std::string& kind,
           const std::string& message);

}  // namespace tavix::panel
