// The bridge's readings on the broker as they travel: the topics and the
// JSON keys that the bridge writes (tools/bridge) and the log from a broker
// reads (tools/logger), in one place (docs/bridge.md, "Topics").
#pragma once

namespace tavix::mqtt::wire {

// Every topic of a device: kRoot + <name> + "/" + one of those below.
inline constexpr const char* kRoot = "tavix/";
inline constexpr const char* kStatus = "status";  // kOnline or kOffline
inline constexpr const char* kInfo = "info";
inline constexpr const char* kAnalogInput = "ai/";  // ai/<channel>
inline constexpr const char* kDigitalInputs = "di";

inline constexpr const char* kOnline = "online";  // as Home Assistant says it
inline constexpr const char* kOffline = "offline";

// A reading's payload: {"time":..,"seq":..,"code":..,"range":..,
// "millivolts":..,"run":..}, the digital inputs' with "value" for "code",
// a failed one's with "error" and "message".
inline constexpr const char* kTime = "time";  // seconds since 1970 UTC
inline constexpr const char* kSeq = "seq";    // from 1, per input and run
inline constexpr const char* kCode = "code";
inline constexpr const char* kRange = "range";
inline constexpr const char* kMillivolts = "millivolts";
inline constexpr const char* kValue = "value";
inline constexpr const char* kError = "error";  // "no-reply", "refused", ...
inline constexpr const char* kMessage = "message";
inline constexpr const char* kRun = "run";  // the bridge's run, as in info
// A channel file's input adds its name, unit and decimals, its value in the
// unit as kValue, and of an averaged input the least and the greatest of
// the conversions it averaged.
inline constexpr const char* kName = "name";
inline constexpr const char* kUnit = "unit";
inline constexpr const char* kDecimals = "decimals";
inline constexpr const char* kMin = "min";
inline constexpr const char* kMax = "max";

// The first good reading of each input after its device was away carries
// when and why: {"gap": {"start":..,"end":..,"reason":..}}, in seconds
// since 1970 UTC (the readings' seq runs on across it).
inline constexpr const char* kGap = "gap";
inline constexpr const char* kGapStart = "start";
inline constexpr const char* kGapEnd = "end";
inline constexpr const char* kGapReason = "reason";

// The info's keys that explain a gap in the readings.
inline constexpr const char* kHost = "host";
inline constexpr const char* kDropped = "dropped";  // readings the queue lost
inline constexpr const char* kLink = "link";  // "opening", "up", kLinkLost
inline constexpr const char* kLinkLost = "lost";
// The runs of the readings a restarted bridge found in its spool and still
// publishes, oldest first, at most kSpooledRunsMax of them.
inline constexpr const char* kSpooledRuns = "spooled_runs";
inline constexpr int kSpooledRunsMax = 4;

}  // namespace tavix::mqtt::wire
