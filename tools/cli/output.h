// How the tool prints results and failures.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "exit_codes.h"

namespace tavix::cli {

struct Output {
  bool json = false;
};

// A failure the user meets: its exit status (whose kind names it in JSON),
// the message, and details for the JSON object.
struct Failure {
  int exitCode;
  std::string message;
  nlohmann::json details = nlohmann::json::object();
};

// Prints `j` under --json, else `human`, a line each.
void Print(const Output& out, const nlohmann::json& j,
           const std::string& human);

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// 0x1234
std::string Hex4(int v);

// The `width` low bits of v, most significant first, grouped by four.
std::string Bits(int v, int width);

// The input range's name: "0 V to 5 V" for range 0, ...
const char* RangeName(int range);

}  // namespace tavix::cli
