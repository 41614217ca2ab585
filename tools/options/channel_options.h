// --channels FILE and --channel C[:RANGE], the same in every front end that
// reads analog inputs: both build one channel list (channels.h).
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "host/channels.h"

namespace tavix::host {

struct ChannelOptions {
  std::string file;
  std::vector<std::string> specs;  // "C" or "C:RANGE", in order
};

// Adds --channels FILE alone, for a front end that lists its inputs in a
// syntax of its own.
CLI::Option* AddChannelFileOption(CLI::App* cmd, std::string* file);

// Adds --channels FILE and `channelFlags` ("-c,--channel"), repeatable,
// checked as they are read.
void AddChannelOptions(CLI::App* cmd, ChannelOptions* o,
                       const std::string& channelFlags,
                       const std::string& channelHelp);

// The file's list when --channels is given (refused together with
// --channel); otherwise one input per --channel, with what `defaults` says
// (setting, flag, count, and the range when the channel gives none).
// Throws Error (usage) on a bad file. Empty when neither is given.
ChannelList BuildChannelList(const ChannelOptions& o,
                             const InputChannel& defaults);

}  // namespace tavix::host
