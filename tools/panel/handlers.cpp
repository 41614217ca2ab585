/*
 * Maps the panel's HTTP routes to calls on the device services and answers with JSON, page files
 * or event streams. AddRoutes binds each handler to the shared Devices, and the first number in a
 * device's path picks the service it talks to. Bad input leaves a handler as a NotFound or
 * BadRequest exception, while a command's failure is reported in the reply itself. Handlers that
 * wait for a device or for the next frame do so in short steps and give up once `stopping` is set.
 * Streams of one device share a StreamEvents object, made when the routes are added.
 */
#include "panel/handlers.h"

#include <httplib.h>

#include <future>
#include <limits>
#include <optional>
#include <thread>

#include "panel/api.h"
#include "panel/assets.h"
#include "panel/bounds.h"
#include "panel/intake.h"
#include "panel/page_watch.h"
#include "panel/recording_handlers.h"
#include "panel/recordings.h"
#include "panel/reply.h"
#include "panel/stream.h"

namespace tavix::panel {

std::size_t DeviceIndex(const Devices& d, const httplib::Request& req) {
  const std::string text = req.matches[1];
  // Text of ten digits or more is turned down unparsed, so the number stays within the range
  // passed on; this holds for leading zeros too, so "0000000001" names no device.
  const long long i =
      text.size() > 9 ? -1 : QueryNumber(text, "device", 0, 999999999);
  if (i < 0 || i >= static_cast<long long>(d.services.size())) {
    throw NotFound("no device " + text + ": this panel serves devices 0 to " +
                   std::to_string(d.services.size() - 1));
  }
  return static_cast<std::size_t>(i);
}

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Request = httplib::Request;
using Response = httplib::Response;

constexpr long long kEepromWordsPerRequest = 256;
constexpr long long kMaxBuckets = 8000;
// How often a handler waiting for a device looks whether the panel stops.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

service::DeviceService* DeviceOf(const Devices& d, const Request& req) {
  return d.services[DeviceIndex(d, req)];
}

// The command's result, or kStopped when the panel stops first.
service::Result Await(const Devices& d, std::future<service::Result>& f) {
  // Waiting in steps of kStopCheck lets the handler's thread end soon after the panel stops.
  // Leaving early does not cancel the command, which the service may still carry out.
  while (f.wait_for(kStopCheck) != std::future_status::ready) {
    if (d.stopping->load()) return {};
  }
  return f.get();
}

void GetAsset(const Request& req, Response& res) {
  const Asset* a = FindAsset(req.path);
  if (a == nullptr) throw NotFound("nothing at " + req.path);
  // "no-cache" lets a browser keep the file but makes it ask again before using it.
  res.set_header("Cache-Control", "no-cache");
  res.set_content(reinterpret_cast<const char*>(a->data), a->size, a->type);
}

void GetLimits(const Request&, Response& res) {
  // The panel's own bounds go under "panel", beside the limits that Limits() gives, so a client
  // can read the values this program was built with.
  json limits = Limits();
  limits["panel"] = {{"request_line", bounds::kRequestLine},
                     {"header_line", bounds::kHeaderLine},
                     {"header_count", bounds::kHeaderCount},
                     {"head", bounds::kHead},
                     {"body", bounds::kBody},
                     {"streams", bounds::kStreams},
                     {"samples_per_event", bounds::kSamplesPerEvent},
                     {"values_per_event", bounds::kEventValues},
                     {"kept_event_bytes", bounds::kKeptEventBytes},
                     {"changes_per_reply", bounds::kChangesPerReply},
                     {"recordings", bounds::kRecordings},
                     {"recording_seconds",
                      std::chrono::seconds(bounds::kRecordingTime).count()},
                     {"recording_bytes", bounds::kRecordingBytes},
                     {"recording_files", bounds::kRecordingFiles},
                     {"recordings_kept", bounds::kRecordingsKept}};
  Reply(res, 200, limits);
}

void ListDevices(const Devices& d, const Request&, Response& res) {
  json list = json::array();
  for (std::size_t i = 0; i < d.services.size(); ++i) {
    // "index" is the number to put in the /api/devices/N paths.
    list.push_back({{"index", i},
                    {"status", ToJson(d.services[i]->status())},
                    {"schedule", ToJson(d.services[i]->schedule())}});
  }
  Reply(res, 200,
        {{"devices", list},
         {"version", Tavix_Version()},
         {"names", NamesJson(d.channels->list)}});
}

void GetDevice(const Devices& d, const Request& req, Response& res) {
  service::DeviceService* s = DeviceOf(d, req);
  // The schedule is read once, so that "schedule", "scale" and "channels" describe the same layout
  // even if another request changes it meanwhile.
  const service::Schedule schedule = s->schedule();
  Reply(res, 200,
        {{"status", ToJson(s->status())},
         {"schedule", ToJson(schedule)},
         {"scale", Scale(schedule)},
         {"channels", ToJson(d.channels->For(schedule))}});
}

void PostSchedule(const Devices& d, const Request& req, Response& res) {
  const std::size_t i = DeviceIndex(d, req);
  service::DeviceService* s = d.services[i];
  // The body is parsed before UnlessRecording is entered, so a malformed schedule fails without
  // touching the device.
  const service::Schedule schedule = ParseSchedule(ParseBody(req.body));
  d.recordings->UnlessRecording(i, [&] { s->SetSchedule(schedule); });
  // The reply shows the schedule read back from the service, not an echo of the request.
  const service::Schedule now = s->schedule();
  Reply(
      res, 200,
      {{"schedule", ToJson(now)}, {"channels", ToJson(d.channels->For(now))}});
}

void PostCommand(const Devices& d, const Request& req, Response& res) {
  service::DeviceService* s = DeviceOf(d, req);
  json body = ParseBody(req.body);
  // Calibration changes the device for good: the API, like the page, wants
  // it confirmed.
  const std::string cal = service::OpName(service::Op::kCAL);
  // A missing "op" compares as null and falls through to ParseCommand. "confirm" must be the JSON
  // boolean true: the string "true" or the number 1 is refused.
  if (body.value("op", json()) == cal) {
    if (body.value("confirm", json()) != true) {
      throw BadRequest("'" + cal +
                       "' changes the device's calibration: send "
                       "\"confirm\": true with it");
    }
    // The confirmation is for this handler alone and is taken out before the command is parsed.
    body.erase("confirm");
  }
  const service::Command c = ParseCommand(body);
  std::future<service::Result> pending = s->Submit(c);
  const service::Result r = Await(d, pending);
  // These operations set outputs. The watch is told of them only after the device has carried them
  // out, so a failed or abandoned command does not count.
  const bool drives = c.op == service::Op::kDO || c.op == service::Op::kDA ||
                      c.op == service::Op::kDAUpdate;
  if (d.watch && drives && r.outcome == service::Outcome::kOk) {
    d.watch->Commanded(DeviceIndex(d, req));
  }
  // A failed command still gets the normal result members, with "error" and "message" added and
  // the HTTP status chosen from the outcome.
  json out = ToJson(r, c);
  if (r.outcome != service::Outcome::kOk) {
    out["error"] = service::OutcomeName(r.outcome);
    out["message"] = Explain(r.outcome, c, s->name());
  }
  Reply(res, HttpStatus(r.outcome), out);
}

void GetEeprom(const Devices& d, const Request& req, Response& res) {
  service::DeviceService* s = DeviceOf(d, req);
  const long long start =
      QueryNumber(req.get_param_value("start"), "start", 0, 65535);
  const long long count = req.has_param("count")
                              ? QueryNumber(req.get_param_value("count"),
                                            "count", 1, kEepromWordsPerRequest)
                              : 64;
  // Keeps the last address at 65535 or below: start 65535 with count 1 passes, with count 2 it
  // makes 65537 and is refused.
  if (start + count > 65536) {
    throw BadRequest("'start' + 'count' must not pass 65536");
  }
  std::vector<std::future<service::Result>> reads;
  service::Command c;
  c.op = service::Op::kEepRead;
  // The reads are all submitted before the first is awaited, so the service has the whole batch
  // queued while this handler waits.
  for (long long a = start; a < start + count; ++a) {
    c.address = static_cast<std::int32_t>(a);
    reads.push_back(s->Submit(c));
  }
  json words = json::array();
  json error = nullptr;
  // Results are taken in the order of submission, so words[k] belongs to address start + k. A
  // failed read leaves null in its place, which keeps the later words aligned.
  for (std::size_t k = 0; k < reads.size(); ++k) {
    const service::Result r = Await(d, reads[k]);
    if (r.outcome == service::Outcome::kOk) {
      words.push_back(r.value);
      continue;
    }
    words.push_back(nullptr);
    // Only the first failure is described; later ones show as null words.
    if (error.is_null()) {
      error = {{"address", start + static_cast<long long>(k)},
               {"error", service::OutcomeName(r.outcome)},
               {"message", Explain(r.outcome, c, s->name())}};
    }
  }
  // One failed word makes the status 502, yet the words that were read are still in the reply.
  Reply(res, error.is_null() ? 200 : 502,
        {{"start", start}, {"words", words}, {"error", error}});
}

void GetHistory(const Devices& d, const Request& req, Response& res) {
  service::DeviceService* s = DeviceOf(d, req);
  const long long window = req.has_param("window_ms")
                               ? QueryNumber(req.get_param_value("window_ms"),
                                             "window_ms", 1, 24LL * 3600 * 1000)
                               : 60000;
  const long long buckets = req.has_param("buckets")
                                ? QueryNumber(req.get_param_value("buckets"),
                                              "buckets", 1, kMaxBuckets)
                                : 600;
  // Taken before the samples are read: one that arrives in between may appear both here and in a
  // stream started from "next", but is not lost between the two. Reading it afterwards could leave
  // a gap.
  const std::uint64_t next = s->history().next();
  const double now =
      std::chrono::duration<double>(Clock::now() - s->started()).count();
  // Times are in seconds since the service started: at 100 s a window of 60000 ms begins at 40.
  // Soon after the start `from` can be negative.
  const double from = now - static_cast<double>(window) / 1000.0;
  const service::Schedule schedule = s->schedule();
  const auto b =
      s->history().Downsample(from, now, static_cast<std::size_t>(buckets));
  // The first bucket tells the number of channels; with no buckets there is none to ask and it is
  // 0.
  const std::size_t channels = b.empty() ? 0 : b[0].analog.size();
  json j = ToJson(b, channels);
  j["epoch"] = s->history().epoch();
  j["next"] = next;
  j["now"] = now;
  j["from"] = from;
  j["schedule"] = ToJson(schedule);
  j["scale"] = Scale(schedule);
  j["channels"] = ToJson(d.channels->For(schedule));
  Reply(res, 200, j);
}

// Where a stream starts: Last-Event-ID (a browser resuming), ?from=, or the
// next sample.
std::uint64_t StreamStart(const service::DeviceService& s, const Request& req) {
  // The largest signed value is the limit because QueryNumber works in long long; the cast to
  // unsigned then keeps every number from 0 up.
  constexpr long long kLast = std::numeric_limits<long long>::max();
  // Looked at before ?from=, because a browser that reconnects repeats the original address, whose
  // position is out of date by then.
  if (req.has_header("Last-Event-ID")) {
    return static_cast<std::uint64_t>(QueryNumber(
        req.get_header_value("Last-Event-ID"), "Last-Event-ID", 0, kLast));
  }
  if (req.has_param("from")) {
    return static_cast<std::uint64_t>(
        QueryNumber(req.get_param_value("from"), "from", 0, kLast));
  }
  return s.history().next();
}

// Waits until a frame after `last`; false when the panel stops first.
bool AwaitFrame(const Devices& d, Clock::time_point last) {
  // The frame time counts from `last`, so time already spent sending shortens the wait, and a
  // `last` older than a frame gives none. Each sleep is at most kStopCheck, so that a stop is
  // noticed during a long frame.
  const Clock::time_point due = last + d.frame;
  while (!d.stopping->load() && Clock::now() < due) {
    std::this_thread::sleep_for(
        std::min<Clock::duration>(due - Clock::now(), kStopCheck));
  }
  return !d.stopping->load();
}

void GetStream(const Devices& d, StreamEvents& events, const Request& req,
               Response& res) {
  service::DeviceService* s = DeviceOf(d, req);
  // The provider below is called again and again after this function has returned, so its position
  // and time live on the heap and are shared with it. `following` is captured for the same reason:
  // it is released when the library lets go of the provider. `d` and `events` are captured by
  // reference and must outlast the stream.
  auto next = std::make_shared<std::uint64_t>(StreamStart(*s, req));
  auto last = std::make_shared<Clock::time_point>(Clock::now());
  // Counts as a page following the device while the stream lasts.
  std::shared_ptr<void> following =
      d.watch ? d.watch->Following(DeviceIndex(d, req)) : nullptr;
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream", [&d, &events, next, last, following](
                               std::size_t, httplib::DataSink& sink) {
        // One block per frame: whatever arrived since the last one, at
        // most a page of it.
        if (!AwaitFrame(d, *last)) {
          // done() finishes the chunked reply properly; false alone would break it off.
          sink.done();
          return false;
        }
        // The event can be shared with other streams of the device; what belongs to this one is
        // the position, which moves on to e->next.
        const std::shared_ptr<const StreamEvent> e = events.Next(
            *next, bounds::kSamplesPerEvent, std::chrono::milliseconds(250));
        *last = Clock::now();
        *next = e->next;
        // A client that has gone makes this false, which ends the stream.
        return sink.is_writable() && sink.write(e->text.data(), e->text.size());
      });
}

// Several devices on one stream (GET /api/stream?devices=0,1:3430): where
// each starts comes from Last-Event-ID (a browser resuming) or ?devices=.
void GetDevicesStream(const Devices& d,
                      const std::vector<StreamEvents*>& events,
                      const Request& req, Response& res) {
  // A resuming browser repeats its ?devices= as well, so the positions in the header must win or
  // samples would be sent again.
  const bool resuming = req.has_header("Last-Event-ID");
  const std::string text = resuming ? req.get_header_value("Last-Event-ID")
                                    : req.get_param_value("devices");
  const auto start = ParsePositions(text, events.size());
  // Checked before the reply is set up, so a bad list gets an ordinary error and not a broken
  // stream.
  if (!start) {
    throw BadRequest(std::string(resuming ? "Last-Event-ID" : "'devices'") +
                     " must list devices 0 to " +
                     std::to_string(events.size() - 1) +
                     ", each once, with a sequence number or none: "
                     "\"0,1:3430\"");
  }
  auto stream = std::make_shared<DevicesStream>(events, *start);
  auto last = std::make_shared<Clock::time_point>(Clock::now());
  // Shared like the rest, since the provider's own captures are const and could not remember that
  // the first call is over.
  auto begun = std::make_shared<bool>(false);
  auto following = std::make_shared<std::vector<std::shared_ptr<void>>>();
  // One handle for each listed device, held until the provider is released.
  for (const StreamPosition& p : *start) {
    if (d.watch) following->push_back(d.watch->Following(p.device));
  }
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream", [&d, stream, last, begun, following](
                               std::size_t, httplib::DataSink& sink) {
        // A browser that loses the stream comes back after a second.
        if (!*begun) {
          *begun = true;
          const std::string retry = "retry: 1000\n\n";
          if (!sink.write(retry.data(), retry.size())) return false;
        }
        if (!AwaitFrame(d, *last)) {
          sink.done();
          return false;
        }
        *last = Clock::now();
        const std::string frame =
            stream->Frame(bounds::kSamplesPerEvent, *last);
        // An empty frame sends nothing but keeps the stream open as long as the client can be
        // written to.
        return sink.is_writable() &&
               (frame.empty() || sink.write(frame.data(), frame.size()));
      });
}

void GetState(const Devices& d, const Request& req, Response& res) {
  Reply(res, 200, ToJson(DeviceOf(d, req)->model().Snapshot()));
}

// The channel file's alarms, each with its state as the device service has
// it (times in the service's seconds, as the events').
void GetAlarms(const Devices& d, const Request& req, Response& res) {
  const service::DeviceService* s = DeviceOf(d, req);
  const std::vector<service::AlarmRule>& rules = s->alarmRules();
  json list = json::array();
  for (const service::AlarmStatus& a : s->model().Snapshot().alarms) {
    // Guards the lookup below: a status whose index has no rule is left out.
    if (a.index >= rules.size()) continue;
    const service::AlarmRule& rule = rules[a.index];
    const char* test = rule.test == service::AlarmRule::Test::kAbove   ? "above"
                       : rule.test == service::AlarmRule::Test::kBelow ? "below"
                                                                       : "when";
    // The kind of test is itself the member's name, so a kAbove rule with limit 80 gives "above":
    // 80. Negative times stand for none and become null, as does a missing value.
    list.push_back({{"name", rule.name},
                    {"input", rule.input},
                    {"severity", service::SeverityName(rule.severity)},
                    {test, rule.limit},
                    {"state", service::AlarmStateName(a.state)},
                    {"value", a.value ? json(*a.value) : json()},
                    {"time", a.since >= 0 ? json(a.since) : json()},
                    {"raised", a.raised >= 0 ? json(a.raised) : json()}});
  }
  Reply(res, 200, {{"alarms", list}});
}

void PostAcknowledge(const Devices& d, const Request& req, Response& res) {
  service::DeviceService* s = DeviceOf(d, req);
  // The second capture of the route; the first is the device's number.
  const std::string name = req.matches[2];
  const service::AckOutcome outcome = s->Acknowledge(name, "the panel");
  if (outcome == service::AckOutcome::kNoSuchAlarm) {
    throw NotFound("no alarm " + name + " in the channel file");
  }
  // A known alarm that was not acknowledged by this call is no error: the reply is 200 with
  // "acknowledged" false.
  Reply(res, 200,
        {{"alarm", name},
         {"acknowledged", outcome == service::AckOutcome::kAcknowledged}});
}

// The model's changes from ?from= on, without waiting: the page asks again.
void GetChanges(const Devices& d, const Request& req, Response& res) {
  const service::DeviceModel& model = DeviceOf(d, req)->model();
  // Without ?from= reading starts at the model's next change, so past changes are not sent. A
  // reply holds at most kChangesPerReply of them.
  const std::uint64_t from = req.has_param("from")
                                 ? static_cast<std::uint64_t>(QueryNumber(
                                       req.get_param_value("from"), "from", 0,
                                       std::numeric_limits<long long>::max()))
                                 : model.next();
  Reply(res, 200,
        ToJson(model.ReadChanges(from, bounds::kChangesPerReply,
                                 std::chrono::milliseconds(0))));
}

}  // namespace

// The handlers keep a reference to `d`, not a copy, so it and the services it points to must live
// as long as the server answers requests.
void AddRoutes(httplib::Server& h, const Devices& d) {
  // Binds a handler that reads the devices.
  auto on = [&d](void (*handler)(const Devices&, const Request&, Response&)) {
    return [&d, handler](const Request& req, Response& res) {
      handler(d, req, res);
    };
  };
  // Matches the root or a single path segment, so deeper paths such as /api/devices do not land
  // here. A name that is no page file ends as NotFound in GetAsset.
  h.Get(R"(/|/[A-Za-z0-9._-]+)", GetAsset);
  h.Get("/api/limits", GetLimits);
  h.Get("/api/devices", on(ListDevices));
  // DeviceIndex reads the first capture, so the device's number must come first in each route that
  // names a device.
  h.Get(R"(/api/devices/(\d+))", on(GetDevice));
  h.Post(R"(/api/devices/(\d+)/schedule)", on(PostSchedule));
  h.Post(R"(/api/devices/(\d+)/command)", on(PostCommand));
  h.Get(R"(/api/devices/(\d+)/eeprom)", on(GetEeprom));
  h.Get(R"(/api/devices/(\d+)/state)", on(GetState));
  h.Get(R"(/api/devices/(\d+)/changes)", on(GetChanges));
  h.Get(R"(/api/devices/(\d+)/history)", on(GetHistory));
  h.Get(R"(/api/devices/(\d+)/alarms)", on(GetAlarms));
  h.Post(R"(/api/devices/(\d+)/alarms/([A-Za-z0-9._-]{1,64})/ack)",
         on(PostAcknowledge));
  AddRecordingRoutes(h, d);
  // One set of shared stream events per device, as long as the routes.
  auto events = std::make_shared<std::vector<std::unique_ptr<StreamEvents>>>();
  // Plain pointers into `events`, in the order of the services. They stay valid as that vector
  // grows because the objects are held by unique_ptr, and the stream route captures both so that
  // the owners live as long as the pointers.
  auto byDevice = std::make_shared<std::vector<StreamEvents*>>();
  for (service::DeviceService* s : d.services) {
    const PanelChannels* channels = d.channels;
    // events->size() is read before the new element is added, so the first device gets 0, the next
    // 1, the same numbers as in d.services.
    events->push_back(std::make_unique<StreamEvents>(
        s->history(), events->size(),
        [s] { return JsonText(ToJson(s->status())); },
        [s, channels](const service::Block& b) {
          // Read before the epochs are compared: a schedule set after the comparison then cannot
          // be paired with this block. The other way round, codes of the old layout could be
          // converted with the new channels.
          const service::Schedule schedule = s->schedule();
          // A block of the layout before a new schedule: its codes only.
          if (b.epoch != s->history().epoch()) return std::string();
          return ReadingsText(b, channels->For(schedule));
        }));
    byDevice->push_back(events->back().get());
  }
  // DeviceIndex has already refused an unknown number, and `events` has one entry per service, so
  // at() finds its element.
  h.Get(kStreamRoute, [&d, events](const Request& req, Response& res) {
    GetStream(d, *events->at(DeviceIndex(d, req)), req, res);
  });
  h.Get(kDevicesStreamRoute,
        [&d, events, byDevice](const Request& req, Response& res) {
          GetDevicesStream(d, *byDevice, req, res);
        });
}

}  // namespace tavix::panel
