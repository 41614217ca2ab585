// The tool's manual page, tavix(1), made from the command line itself: every
// subcommand and option as CLI11 has them, the exit statuses from their
// table, and the environment and files the tool reads, so that the page
// cannot drift from the tool.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace tavix::cli {

// The page in roff (man(7)) for the tool whose command line is `root`;
// `version` goes in its header.
std::string ManualPage(const CLI::App& root, const std::string& version);

}  // namespace tavix::cli
