// Options and positionals that take numbers, for every front end's command
// line: read by the host layer's reader (number.h), so "010" is ten here as
// in a topic, and checked against the host layer's ranges (limits.h).
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/argument_ranges.h"

namespace tavix::host {

// An integer option or positional, decimal or 0x hexadecimal, in range.
CLI::Option* Number(CLI::App* cmd, const std::string& name, int* v,
                    const std::string& help, Range range);

// The same for a number that may be absent (left empty when not given).
CLI::Option* Number(CLI::App* cmd, const std::string& name,
                    std::optional<int>* v, const std::string& help,
                    Range range);

// The same, repeatable (or a list with a delimiter the caller sets).
CLI::Option* Numbers(CLI::App* cmd, const std::string& name,
                     std::vector<int>* v, const std::string& help, Range range);

// The syntax check of Number(), for options Number() does not fit.
const CLI::Validator& NumberText();

// Refuses an interval that is no finite number ("nan", "inf", "1s").
const CLI::Validator& FiniteSeconds();

}  // namespace tavix::host
