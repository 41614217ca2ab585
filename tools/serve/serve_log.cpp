/*
 * Starts one recording::DeviceLog for each served device and stops them all on destruction. The
 * constructor settles the format, waits a while for the device to open, fills in columns, metadata
 * and time base, and hands these to the log with a plain pointer to the service. The services must
 * therefore outlive this object.
 */
#include "serve/serve_log.h"

#include <chrono>

#include "host/exit_codes.h"
#include "host/port.h"
#include "recording/log_files.h"
#include "recording/writer.h"

namespace tavix::serve {
namespace {

constexpr auto kOpenWait = std::chrono::milliseconds(3000);

}  // namespace

ServeLog::ServeLog(const std::string& output, const std::string& format,
                   const std::vector<host::InputChannel>& inputs, bool named,
                   double interval, const host::ServedDevices& devices) {
  const recording::Format* f = recording::FindFormat(format);
  if (f == nullptr) {
    throw host::Error{host::kExitUsage, "--log-format: " + format +
                                            ": not one this build writes"};
  }
  // Both clocks are read once, ahead of the loop, so the files share one start even if a device
  // takes seconds to open.
  const auto startedWall = recording::WallClock::now();
  const auto started = std::chrono::steady_clock::now();
  for (const host::ServedDevice& d : devices) {
    service::DeviceService& s = *d.service;
    // The identity goes into the file's metadata: wait for the first open,
    // as tavix log does (3 s at most).
    service::Status st = s.status();
    const auto until = std::chrono::steady_clock::now() + kOpenWait;
    // A device still opening at the deadline gets its log all the same, with the status it has by
    // then.
    while (st.connection == service::Connection::kOpening &&
           std::chrono::steady_clock::now() < until) {
      st = s.WaitForChange(st.generation, std::chrono::milliseconds(200));
    }
    recording::DeviceLogSettings ds;
    for (const host::InputChannel& in : inputs) {
      ds.channels.analog.push_back(in.analog);
    }
    ds.channels.inputs = inputs;
    ds.channels.named = named;
    ds.channels.digitalInputs = true;
    ds.interval = interval;
    ds.layout.device = host::ShortName(d.where);
    ds.layout.values = recording::ColumnsOf(ds.channels);
    ds.layout.metadata =
        recording::RunMetadata(s, st, ds.channels, interval, startedWall);
    ds.time.serviceWall = s.startedWall();
    // Negative when the service started first: 2.5 s before the logger gives -2.5.
    ds.time.serviceToLogger =
        -std::chrono::duration<double>(started - s.started()).count();
    ds.from = s.history().next();
    // Several devices cannot share one path, so each gets its label in the name.
    ds.output.path = devices.size() > 1
                         ? recording::WithLabel(output, ds.layout.device)
                         : output;
    ds.output.format = f;
    try {
      logs_.push_back(std::make_unique<recording::DeviceLog>(&s, ds));
    } catch (const recording::LogError& e) {
      throw host::Error{host::kExitError, e.what()};
    }
  }
}

ServeLog::~ServeLog() {
  for (auto& l : logs_) l->Stop();
}

std::vector<std::string> ServeLog::Files() const {
  std::vector<std::string> files;
  for (const auto& l : logs_) files.push_back(l->progress().file);
  return files;
}

}  // namespace tavix::serve
