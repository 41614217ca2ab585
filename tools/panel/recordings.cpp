/*
 * Turns start and stop requests into files written by recording::DeviceLog and remembers what
 * became of them. A Recording runs exactly as long as it holds a `log`; Finish drops the log and
 * fills in the end time, reason, files and sizes that ToJson and File then use. One mutex, mu_,
 * covers the list, so callers, the watcher thread and the destructor take turns. Start adds an
 * entry, which ends through Stop, through a limit or an end seen by Watch, or through the
 * destructor, whichever comes first.
 */
#include "panel/recordings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "host/time_text.h"
#include "panel/api.h"
#include "panel/bounds.h"
#include "panel/reply.h"
#include "recording/device_log.h"
#include "recording/rotation.h"

namespace tavix::panel {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kWatchTick = std::chrono::milliseconds(200);
// Files started within one second get _2, _3, ... (the logger's rule).
constexpr int kNameAttempts = 100;
// The panel's bound of a sweep interval (its schedule's, in seconds).
constexpr double kMaxIntervalSeconds = 3600;

// Makes `dir` and, when `parents`, the folders above it; throws
// std::runtime_error with the reason.
void MakeFolder(const std::string& dir, bool parents) {
  // For /a/b/c this makes /a, then /a/b. Failures are passed over, as a parent may well exist
  // already; one that matters shows in the mkdir of `dir` below.
  if (parents) {
    for (std::size_t at = dir.find('/', 1); at != std::string::npos;
         at = dir.find('/', at + 1)) {
      ::mkdir(dir.substr(0, at).c_str(), 0755);
    }
  }
  // EEXIST counts as success, so later recordings use the same folder. Without `parents`, a
  // missing parent ends here with ENOENT.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    const std::string why = "cannot make the recordings folder " + dir + ": " +
                            std::strerror(errno);
    // A full disk or a used-up quota gets its own type, so that the server can answer 507 instead
    // of 500.
    if (errno == ENOSPC || errno == EDQUOT) throw NoSpace(why);
    throw std::runtime_error(why);
  }
}

// The label as a file name's part: the device's short name, any byte but
// letters, digits, '.', '_' and '-' made '_'.
std::string SafeLabel(const std::string& label) {
  std::string s = label.empty() ? std::string("device") : label;
  for (char& c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) c = '_';
  }
  // A leading dot would make the file a hidden one.
  if (s.front() == '.') s.front() = '_';
  return s;
}

std::string BaseName(const std::string& path) {
  // Without a slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole path is
  // returned.
  return path.substr(path.find_last_of('/') + 1);
}

// Gives 0 for a file that cannot be looked up, so a missing file does not make a status reply
// fail.
std::uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size)
                                        : 0;
}

// The body of a start request, checked whole.
struct StartRequest {
  const recording::Format* format = &recording::kCsvFormat;
  // Empty when the request names no interval, and the schedule then keeps its own. That is not the
  // same as 0, which asks for as fast as the device answers.
  std::optional<double> interval;
  recording::Rotation rotation;
  std::string rotate;
};

// Start calls this before it takes the lock or touches the device, so a refused body changes
// nothing. Unknown fields are refused so that a misspelt one, such as "intervals", is not silently
// ignored.
StartRequest ParseStart(const json& body) {
  static const std::set<std::string> kFields = {"format", "interval_s",
                                                "rotate"};
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (kFields.count(it.key()) == 0) {
      throw BadRequest("'" + it.key() +
                       "' is not a field of a recording (it takes format, "
                       "interval_s, rotate)");
    }
  }
  StartRequest r;
  if (const auto f = body.find("format"); f != body.end()) {
    r.format =
        f->is_string() ? recording::FindFormat(f->get<std::string>()) : nullptr;
    if (r.format == nullptr) {
      throw BadRequest("'format' must be \"csv\" or \"hdf5\"");
    }
  }
  if (const auto i = body.find("interval_s"); i != body.end()) {
    // is_number has to come first: get<double> on text would throw the JSON library's own
    // exception, and the reply would be a 500 instead of a 400.
    if (!i->is_number() || !std::isfinite(i->get<double>()) ||
        i->get<double>() < 0 || i->get<double>() > kMaxIntervalSeconds) {
      throw BadRequest(
          "'interval_s' must be a number of seconds from 0 (as fast as the "
          "device answers) to 3600");
    }
    r.interval = i->get<double>();
  }
  if (const auto t = body.find("rotate"); t != body.end()) {
    if (!t->is_string()) {
      throw BadRequest("'rotate' must be text: 1h, 15min, 1min, 100MB, ...");
    }
    try {
      r.rotation = recording::ParseRotation(t->get<std::string>());
    } catch (const std::invalid_argument& e) {
      // Text that cannot be parsed is the request's mistake, so the parser's message goes out as a
      // 400.
      throw BadRequest(e.what());
    }
    r.rotate = t->get<std::string>();
  }
  return r;
}

}  // namespace

std::string DefaultRecordDir() {
  // Only an absolute path is taken from either variable; an unset, empty or relative one falls
  // through to the next choice. The last result is relative to the working directory.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') {
    return std::string(data) + "/tavix/recordings";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/share/tavix/recordings";
  }
  return "tavix-recordings";
}

struct Recordings::Recording {
  unsigned long long id = 0;
  std::size_t device = 0;
  const recording::Format* format = nullptr;
  std::string rotate;
  double interval = 0;
  recording::WallClock::time_point startedWall;
  // Durations are measured on this steady clock, which a change of the system time does not move;
  // startedWall serves file names and UTC texts.
  Clock::time_point started;
  std::optional<recording::WallClock::time_point> endedWall;
  double seconds = 0;        // monotonic, when ended
  std::string endedBy;       // empty while it runs
  recording::Progress last;  // when ended
  // When ended: its files (a CSV file's metadata beside it) and sizes.
  std::vector<std::string> files;
  // sizes[k] belongs to files[k]. Both are filled once by Finish, so replies about a finished
  // recording need not ask the disk.
  std::vector<std::uint64_t> sizes;
  std::unique_ptr<recording::DeviceLog> log;  // while it runs
};

// watcher_ is the last member declared, so the mutex, the flag and the list exist before its
// thread runs Watch. It has to stay last.
Recordings::Recordings(std::vector<Device> devices,
                       const PanelChannels* channels, std::string dir,
                       bool create)
    : devices_(std::move(devices)),
      channels_(channels),
      dir_(std::move(dir)),
      create_(create),
      watcher_([this] { Watch(); }) {}

// With stopping_ set under the lock, a Start on another thread has either added its entry already,
// which is finished here, or throws Busy. The lock is released before the join, because Watch must
// take mu_ again to leave its wait; joining with it held would deadlock.
Recordings::~Recordings() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (auto& r : recordings_) {
      if (r->log) Finish(*r, "panel");
    }
  }
  wake_.notify_all();
  watcher_.join();
}

// The caller holds mu_, and since std::mutex is not recursive this must not lock it again. The
// check is worth something only while the caller keeps the lock for what it does next.
void Recordings::RefuseWhileRecording(std::size_t d) const {
  for (const auto& r : recordings_) {
    if (r->device == d && r->log) {
      throw Conflict("device " + std::to_string(d) + " is recording (id " +
                     std::to_string(r->id) + "); stop the recording first");
    }
  }
}

json Recordings::Start(std::size_t d, const json& body) {
  const StartRequest req = ParseStart(body);
  service::DeviceService& s = *devices_.at(d).service;
  // Held to the end, so that no other start can slip in between the checks and push_back, and no
  // schedule change made through UnlessRecording can alter the columns meanwhile.
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) throw Busy("the panel is stopping");
  RefuseWhileRecording(d);
  std::size_t running = 0;
  for (const auto& r : recordings_) running += r->log ? 1 : 0;
  if (running >= bounds::kRecordings) {
    throw Busy("the panel records " + std::to_string(bounds::kRecordings) +
               " devices at most at once; stop one first");
  }
  service::Schedule schedule = s.schedule();
  if (schedule.analog.empty() && !schedule.digitalInputs) {
    throw BadRequest("device " + std::to_string(d) +
                     " samples nothing: schedule an input first");
  }
  // The inputs as the schedule reads them, an averaging one's conversions
  // one reading: the columns of tavix log on the same channel file.
  const std::vector<host::InputChannel> inputs = channels_->For(schedule);
  std::set<int> seen;
  for (const host::InputChannel& in : inputs) {
    // insert tells whether the channel was new: inputs on channels 0, 1 and 0 are refused at the
    // third.
    if (!seen.insert(in.analog.channel).second) {
      throw BadRequest("the schedule reads channel " +
                       std::to_string(in.analog.channel) +
                       " twice: a recording has one column per channel");
    }
  }
  // The interval is rounded to whole microseconds, so 0.5 s becomes 500000. It goes to the device
  // service itself; without one in the request the schedule is not set again.
  if (req.interval) {
    schedule.interval =
        std::chrono::microseconds(std::llround(*req.interval * 1e6));
    s.SetSchedule(schedule);
  }
  MakeFolder(dir_, create_);

  auto r = std::make_unique<Recording>();
  r->id = nextId_;
  r->device = d;
  r->format = req.format;
  r->rotate = req.rotate;
  // Read back from the schedule, so replies and metadata show the rounded interval in use, whether
  // it came from the request or was there before.
  r->interval = std::chrono::duration<double>(schedule.interval).count();
  r->started = Clock::now();
  r->startedWall = recording::WallClock::now();

  recording::DeviceLogSettings ds;
  for (const host::InputChannel& in : inputs) {
    ds.channels.analog.push_back(in.analog);
  }
  ds.channels.inputs = inputs;
  ds.channels.named = channels_->named;
  ds.channels.digitalInputs = schedule.digitalInputs;
  ds.interval = r->interval;
  ds.layout.device = SafeLabel(devices_[d].label);
  ds.layout.values = recording::ColumnsOf(ds.channels);
  ds.layout.metadata = recording::RunMetadata(s, s.status(), ds.channels,
                                              r->interval, r->startedWall);
  // These two tie the service's time to the recording's. If the service started 12.5 s before this
  // recording, serviceToLogger is -12.5, so a sample at service time 12.5 falls at 0.
  ds.time.serviceWall = s.startedWall();
  ds.time.serviceToLogger =
      -std::chrono::duration<double>(r->started - s.started()).count();
  ds.from = s.history().next();
  const std::string base =
      dir_ + "/" + ds.layout.device + req.format->extension;
  ds.output.format = req.format;
  ds.output.rotation = req.rotation;
  for (int attempt = 1;; ++attempt) {
    // A rotation names each of its files itself, by the same rule.
    ds.output.path =
        req.rotation.kind != recording::Rotation::Kind::kNone
            ? base
            : recording::RotatedName(base, host::FileStamp(r->startedWall),
                                     *req.format, attempt);
    // Only a refused name without rotation leads to another try, with the next attempt number. Any
    // other cause, or a refusal at attempt 100, ends the start; a full disk leaves as NoSpace.
    try {
      r->log = std::make_unique<recording::DeviceLog>(&s, ds);
      break;
    } catch (const recording::LogError& e) {
      if (e.cause != recording::LogError::Cause::kRefused ||
          req.rotation.kind != recording::Rotation::Kind::kNone ||
          attempt >= kNameAttempts) {
        if (e.cause == recording::LogError::Cause::kDiskFull) {
          throw NoSpace(e.what());
        }
        throw std::runtime_error(e.what());
      }
    }
  }
  // Reached only once the log is open, so a failed start uses up no id and leaves no entry.
  ++nextId_;
  recordings_.push_back(std::move(r));
  // Forget the oldest finished ones beyond the bound; their files stay.
  std::size_t finished = 0;
  for (const auto& k : recordings_) finished += k->log ? 0 : 1;
  // Goes from the oldest and steps over running ones: with three finished and a bound of two, the
  // first finished one is dropped and the loop ends. The new entry is running, so it is still at
  // the back for the reply below.
  for (auto it = recordings_.begin();
       finished > bounds::kRecordingsKept && it != recordings_.end();) {
    if ((*it)->log) {
      ++it;
      continue;
    }
    it = recordings_.erase(it);
    --finished;
  }
  return ToJson(*recordings_.back());
}

json Recordings::Stop(std::size_t d) {
  std::lock_guard<std::mutex> lock(mu_);
  // At most one entry can match, as Start refuses a second recording of the same device.
  for (auto& r : recordings_) {
    if (r->device == d && r->log) {
      Finish(*r, "request");
      return ToJson(*r);
    }
  }
  throw Conflict("device " + std::to_string(d) + " is not recording");
}

// Needs mu_ held and a running log. Stop comes before progress() so that the counts and the file
// list are final, and the reset comes after it because progress() is read from the log.
void Recordings::Finish(Recording& r, const std::string& endedBy) {
  r.log->Stop();
  r.last = r.log->progress();
  r.log.reset();
  r.endedWall = recording::WallClock::now();
  r.seconds = std::chrono::duration<double>(Clock::now() - r.started).count();
  // An error of the log outranks the caller's reason: a recording that had failed when the stop
  // request came is kept as "error".
  r.endedBy = r.last.error.empty() ? endedBy : "error";
  for (const std::string& f : r.last.files) {
    r.files.push_back(f);
    // Two CSV files a and b are listed as a, a.json, b, b.json. These positions are the file
    // numbers a download asks for.
    if (r.format == &recording::kCsvFormat) r.files.push_back(f + ".json");
  }
  for (const std::string& f : r.files) r.sizes.push_back(FileSize(f));
}

void Recordings::Watch() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    // The wait gives up mu_, so requests get their turn, and holds it again on return. An early
    // wake-up does no harm: the pass only looks at the current state.
    wake_.wait_for(lock, kWatchTick);
    for (auto& r : recordings_) {
      if (!r->log) continue;
      const recording::Progress p = r->log->progress();
      // The first test that holds names the reason. Limits are noticed at a tick, so a recording
      // can pass one by what is written in between.
      if (p.done) {
        Finish(*r, "done");
      } else if (p.bytes >= bounds::kRecordingBytes) {
        Finish(*r, "size");
      } else if (p.files.size() >= bounds::kRecordingFiles) {
        Finish(*r, "files");
      } else if (Clock::now() - r->started >= bounds::kRecordingTime) {
        Finish(*r, "time");
      }
    }
  }
}

// Called with mu_ held, so that the log cannot be dropped halfway through.
json Recordings::ToJson(const Recording& r) const {
  const bool running = r.log != nullptr;
  // One snapshot serves the whole reply, so rows, gaps and files belong to the same moment.
  const recording::Progress p = running ? r.log->progress() : r.last;
  json files = json::array();
  std::uint64_t onDisk = 0;  // what the files take, as the folder shows
  for (std::size_t k = 0; k < (running ? p.files : r.files).size(); ++k) {
    const std::string& path = (running ? p.files : r.files)[k];
    json f = {{"index", k}, {"name", BaseName(path)}};
    if (!running) f["bytes"] = r.sizes[k];
    // While it runs, each call asks the disk for the sizes; afterwards the stored ones are added
    // up, CSV metadata included.
    onDisk += running ? FileSize(path) : r.sizes[k];
    files.push_back(f);
  }
  const double seconds =
      running ? std::chrono::duration<double>(Clock::now() - r.started).count()
              : r.seconds;
  return {{"id", r.id},
          {"device", r.device},
          {"state", running                ? "recording"
                    : r.last.error.empty() ? "finished"
                                           : "failed"},
          {"format", r.format->name},
          {"interval_s", r.interval},
          {"rotate", r.rotate.empty() ? json(nullptr) : json(r.rotate)},
          {"started_utc", host::IsoUtc(r.startedWall)},
          {"ended_utc",
           r.endedWall ? json(host::IsoUtc(*r.endedWall)) : json(nullptr)},
          {"seconds", seconds},
          {"rows", p.rows},
          {"gaps", p.gaps},
          {"events", p.events},
          {"bytes", onDisk},
          {"file", BaseName(p.file)},
          {"files", files},
          {"link", p.connection},
          {"ended_by", r.endedBy.empty() ? json(nullptr) : json(r.endedBy)},
          {"error", p.error.empty() ? json(nullptr) : json(p.error)}};
}

json Recordings::Of(std::size_t d) const {
  std::lock_guard<std::mutex> lock(mu_);
  // The list is oldest first, so the first match from the back is the running recording or else
  // the latest one.
  for (auto it = recordings_.rbegin(); it != recordings_.rend(); ++it) {
    if ((*it)->device == d) return ToJson(**it);
  }
  return nullptr;
}

json Recordings::List() const {
  std::lock_guard<std::mutex> lock(mu_);
  json list = json::array();
  for (const auto& r : recordings_) list.push_back(ToJson(*r));
  return list;
}

RecordedFile Recordings::File(unsigned long long id,
                              unsigned long long k) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& r : recordings_) {
    if (r->id != id) continue;
    if (r->log) {
      throw Conflict("recording " + std::to_string(id) +
                     " is still running: stop it first");
    }
    // A CSV recording of one file has 0 for the data and 1 for its metadata; 2 leaves the loop and
    // ends in the same NotFound as an unknown id.
    if (k >= r->files.size()) break;
    const std::string& path = r->files[k];
    // The length test keeps size() - 5 from wrapping around on a short path.
    const bool metadata =
        path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0;
    return {path, BaseName(path),
            metadata                              ? "application/json"
            : r->format == &recording::kCsvFormat ? "text/csv"
                                                  : "application/x-hdf5"};
  }
  throw NotFound("no file " + std::to_string(k) + " of a recording " +
                 std::to_string(id) + " here");
}

}  // namespace tavix::panel
