// Recordings on the server: a device's samples written by the recording
// room (tools/recording, the files of `tavix log`) into the panel's recordings
// folder, under names the panel makes (the device's label and the UTC
// start), started and stopped through the API and downloaded by id. The
// client never names a path. Bounds: bounds.h; docs/panel.md, "Recording".
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "panel/channel_view.h"
#include "service/device_service.h"

namespace tavix::panel {

// A request that clashes with what the device does now (409).
struct Conflict : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The recordings folder's disk is full (507 insufficient-storage).
struct NoSpace : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A bound reached (503 busy).
struct Busy : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The recordings folder: --record-dir, else $XDG_DATA_HOME/tavix/recordings,
// ~/.local/share/tavix/recordings, or ./tavix-recordings without a home.
std::string DefaultRecordDir();

// A file of a finished recording, to be sent.
struct RecordedFile {
  std::string path;  // in the recordings folder, written by the panel
  std::string name;  // its name there
  const char* type;  // the content type
};

class Recordings {
 public:
  struct Device {
    service::DeviceService* service;
    std::string label;  // names its files: "COM3", "ttyUSB0"
  };
  // The devices and the channels must outlive it. `dir` is created when the
  // first recording starts (with its parents when `create`), else it must
  // exist.
  Recordings(std::vector<Device> devices, const PanelChannels* channels,
             std::string dir, bool create);
  ~Recordings();  // stops every recording, its files closed whole
  Recordings(const Recordings&) = delete;
  Recordings& operator=(const Recordings&) = delete;

  // {"format": "csv"|"hdf5", "interval_s": S, "rotate": "1h"|"100MB"...}:
  // starts recording device `d` with its schedule. Throws BadRequest,
  // Conflict (it records already), Busy (bounds.h).
  nlohmann::json Start(std::size_t d, const nlohmann::json& body);
  // Stops device `d`'s recording and replies with it (Conflict when none
  // runs).
  nlohmann::json Stop(std::size_t d);
  // Device `d`'s recording now, or its last one, or null.
  nlohmann::json Of(std::size_t d) const;
  // Every recording kept, the latest last.
  nlohmann::json List() const;
  // File `k` of finished recording `id`; NotFound for any other.
  RecordedFile File(unsigned long long id, unsigned long long k) const;
  // Runs `change` (a new schedule) unless device `d` records: a recording's
  // columns are its schedule's (Conflict).
  template <typename F>
  void UnlessRecording(std::size_t d, F&& change) {
    std::lock_guard<std::mutex> lock(mu_);
    RefuseWhileRecording(d);
    change();
  }

 private:
  struct Recording;

  void RefuseWhileRecording(std::size_t d) const;
  void Watch();
  // Stops `r` (mu_ held) and records why.
  void Finish(Recording& r, const std::string& endedBy);
  nlohmann::json ToJson(const Recording& r) const;

  const std::vector<Device> devices_;
  const PanelChannels* channels_;
  const std::string dir_;
  const bool create_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  unsigned long long nextId_ = 1;
  std::vector<std::unique_ptr<Recording>> recordings_;  // oldest first
  std::thread watcher_;
};

}  // namespace tavix::panel
