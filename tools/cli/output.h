// How the tool prints results and failures.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "host/exit_codes.h"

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

// Prints `j` under --json, else `human`, a line each, and checks that
// standard output took it.
void Print(const Output& out, const nlohmann::json& j,
           const std::string& human);

// `j` as one line of JSON. Text that is not valid UTF-8 (a path, say) is
// carried with U+FFFD in place of each invalid byte, never an abort.
std::string Dump(const nlohmann::json& j);

// Writes `line` and a line end to standard output at once (not held back
// when piped) and checks that it went out.
void WriteLine(const std::string& line);

// Throws Failure (exit 1) when a write to standard output has failed (a
// full disk, a closed descriptor).
void CheckStdout();

// Flushes standard output and reports a failed write on stderr; false then.
bool FinishStdout();

// Checked as the printf it calls: with MinGW, MinGW's own C99 one (the build
// defines __USE_MINGW_ANSI_STDIO), not msvcrt's.
#ifdef __MINGW_PRINTF_FORMAT
#define TAVIX_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define TAVIX_PRINTF_FORMAT printf
#endif
std::string Format(const char* fmt, ...)
    __attribute__((format(TAVIX_PRINTF_FORMAT, 1, 2)));

// 0x1234
std::string Hex4(int v);

// A 16-bit word as the EEPROM subcommands show addresses and values alike:
// decimal, or 0x1234 with --hex.
std::string Word(int v, bool hex);

// --hex for the subcommands that show words.
void AddHex(CLI::App* cmd, bool* hex);

// The `width` low bits of v, most significant first, grouped by four.
std::string Bits(int v, int width);

// The input range's name: "0 V to 5 V" for range 0, ...
const char* RangeName(int range);

}  // namespace tavix::cli
