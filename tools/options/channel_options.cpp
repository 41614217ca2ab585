/*
 * Registers the options that name analog inputs and turns what was parsed into one channel list. A
 * spec passes ParseChannelSpec() twice: while the command line is read, for its error text alone,
 * and again in BuildChannelList(), which keeps the result. CLI11 writes into ChannelOptions by
 * reference, so it must outlive the parse.
 */
#include "options/channel_options.h"

#include "host/doc_path.h"
#include "host/exit_codes.h"

namespace tavix::host {

CLI::Option* AddChannelFileOption(CLI::App* cmd, std::string* file) {
  return cmd->add_option("--channels", *file,
                         "channel file (JSON, " + DocPath("channels.md") +
                             "): names, ranges, units, scales, decimals and "
                             "averaging of the inputs");
}

void AddChannelOptions(CLI::App* cmd, ChannelOptions* o,
                       const std::string& channelFlags,
                       const std::string& channelHelp) {
  // Has to come first: excludes("--channels") below looks the option up by name and throws if it
  // is not there yet.
  AddChannelFileOption(cmd, &o->file);
  // The last name is the one used in messages: "-c,--channel" gives "--channel". Without a comma
  // rfind() is npos, and npos + 1 wraps to 0, which keeps the whole string.
  const std::string option = channelFlags.substr(channelFlags.rfind(',') + 1);
  cmd->add_option(channelFlags, o->specs, channelHelp)
      ->check(CLI::Validator(
          [option](std::string& s) {
            try {
              ParseChannelSpec(option, s);
            } catch (const Error& e) {
              // CLI11 puts the option's name before the message itself:
              // "--channel: 256 is ...", "--channel: range: 4 is ...".
              std::string m = e.message;
              if (m.rfind(option, 0) == 0) m.erase(0, option.size());
              if (m.rfind(": ", 0) == 0) m.erase(0, 2);
              if (m.rfind(' ', 0) == 0) m.erase(0, 1);
              return m;
            }
            return std::string();
          },
          "C[:RANGE]", ""))
      ->excludes("--channels");
}

ChannelList BuildChannelList(const ChannelOptions& o,
                             const InputChannel& defaults) {
  if (!o.file.empty()) return ReadChannelFile(o.file);
  ChannelList list;
  for (const std::string& given : o.specs) {
    const InputChannel parsed = ParseChannelSpec("--channel", given);
    InputChannel in = defaults;
    in.analog.channel = parsed.analog.channel;
    in.name = parsed.name;
    // A spec without a range keeps the one from `defaults`.
    if (parsed.analog.range) in.analog.range = parsed.analog.range;
    list.inputs.push_back(in);
  }
  return list;
}

}  // namespace tavix::host
