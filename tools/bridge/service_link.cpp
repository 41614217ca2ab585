/*
 * Carries commands from the bridge to the device service, and readings and link status the other
 * way. Start runs two threads: FollowStatus waits for a new status generation and reports it,
 * while ReadSamples reads the history block by block and reports each value. They share gone_, the
 * reason the port is not open, which the status thread writes and the sample thread reads, both
 * under goneMutex_. Readings take channel, setting and range from the plan by position, so the
 * service has to sample in the order that ScheduleOf lays down. The destructor sets stop_ and
 * joins both threads.
 */
#include "service_link.h"

#include "tavix.h"

namespace tavix::bridge {
namespace {

using namespace std::chrono_literals;

double WallSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

service::Command ServiceCommand(const Command& c) {
  service::Command s;
  s.channel = c.channel;
  s.setting = c.setting;
  s.value = c.value;
  s.address = c.address;
  switch (c.kind) {
    case CommandKind::kDo:
      s.op = service::Op::kDO;
      break;
    case CommandKind::kDaWrite:
      // A write with `load` set becomes a different operation, not a flag on the same one.
      s.op = c.load ? service::Op::kDAData : service::Op::kDA;
      break;
    case CommandKind::kDaUpdate:
      s.op = service::Op::kDAUpdate;
      break;
    case CommandKind::kEepromWrite:
      s.op = service::Op::kEepWrite;
      break;
    case CommandKind::kCal:
      s.op = service::Op::kCAL;
      break;
  }
  return s;
}

Outcome OutcomeOf(const service::Result& r, const std::string& linkText) {
  switch (r.outcome) {
    case service::Outcome::kOk:
      return Outcome{r.value, ""};
    case service::Outcome::kNoReply:
      return Outcome{TAVIX_ERR_LINK, ""};
    case service::Outcome::kRefused:
      return Outcome{TAVIX_ERR_REFUSED, ""};
    // The link text goes in brackets when there is one: "unplugged" gives "the device is not open
    // (unplugged)".
    case service::Outcome::kNotOpen:
      return Outcome{TAVIX_ERR_LINK,
                     "the device is not open" +
                         (linkText.empty() ? "" : " (" + linkText + ")")};
    case service::Outcome::kStopped:
      break;
  }
  return Outcome{TAVIX_ERR_LINK, "the bridge is stopping"};
}

}  // namespace

service::Schedule ServiceLink::ScheduleOf(const SamplingPlan& plan) {
  service::Schedule s;
  for (const AnalogPlan& a : plan.analog) {
    service::AnalogChannel c;
    c.channel = a.channel;
    c.setting = a.setting;
    c.count = a.count;
    // A negative range is scheduled as 0, but the plan keeps it, so the readings still carry the
    // negative number.
    c.range = a.range < 0 ? 0 : a.range;
    s.analog.push_back(c);
  }
  s.digitalInputs = plan.digitalInputs;
  s.interval = plan.interval;
  return s;
}

ServiceLink::ServiceLink(service::DeviceService* service, DeviceBridge* bridge,
                         const SamplingPlan& plan)
    : service_(service), bridge_(bridge), plan_(plan) {}

// Call this once: assigning to a std::thread that is still running ends the program.
void ServiceLink::Start() {
  status_ = std::thread([this] { FollowStatus(); });
  samples_ = std::thread([this] { ReadSamples(); });
}

ServiceLink::~ServiceLink() {
  stop_ = true;
  // The threads use this object's members, so they must end before it goes. Without a Start they
  // are not joinable and are skipped.
  if (samples_.joinable()) samples_.join();
  if (status_.joinable()) status_.join();
}

void ServiceLink::Submit(const Command& c,
                         std::function<void(const Outcome&)> done) {
  // The answer may come after this link is gone (a service that stops
  // answers what is still queued): it holds only the service.
  service::DeviceService* svc = service_;
  svc->Submit(ServiceCommand(c),
              [svc, done = std::move(done)](const service::Result& r) {
                done(OutcomeOf(r, r.outcome == service::Outcome::kNotOpen
                                      ? svc->status().linkText
                                      : std::string()));
              });
}

void ServiceLink::FollowStatus() {
  std::uint64_t generation = 0;
  bool first = true;
  while (!stop_) {
    const service::Status s = service_->WaitForChange(generation, 200ms);
    // An unchanged generation means that the wait ran out. The first status passes even if its
    // generation is 0, the value this loop starts with.
    if (!first && s.generation == generation) continue;
    first = false;
    generation = s.generation;
    {
      std::lock_guard<std::mutex> lock(goneMutex_);
      gone_ =
          s.link == service::Link::kGone
              ? (s.linkText.empty() ? "the port cannot be opened" : s.linkText)
              : "";
    }
    std::optional<int> id;
    std::optional<int> info;
    // Both numbers go out or neither does: an id of 5 with an info word of -1 sends no identity.
    if (s.deviceId >= 0 && s.infoWord >= 0) {
      id = s.deviceId;
      info = s.infoWord;
    }
    switch (s.link) {
      case service::Link::kUp:
        bridge_->OnDevice(true, "", id, info);
        break;
      case service::Link::kNoReply:
        bridge_->OnDevice(
            false,
            s.linkText.empty() ? "the device does not answer" : s.linkText, id,
            info);
        break;
      case service::Link::kGone:
        bridge_->OnDevice(
            false,
            s.linkText.empty() ? "the port cannot be opened" : s.linkText, id,
            info);
        break;
      // These two states make no call to the bridge, though gone_ has already been cleared for
      // them.
      case service::Link::kOpening:
      case service::Link::kStopped:
        break;
    }
  }
}

void ServiceLink::ReadSamples() {
  const service::History& history = service_->history();
  // Sample times count from the service's start, so this is added to each to get wall time.
  const double start = WallSeconds(service_->startedWall());
  std::uint64_t next = history.next();
  while (!stop_) {
    const service::Block b = history.ReadFrom(next, 1000, 200ms);
    next = b.next;
    if (b.missed > 0) bridge_->OnMissed(b.missed);
    std::string gone;
    {
      // One copy serves the whole block, so the lock is not held during the calls to the bridge.
      std::lock_guard<std::mutex> lock(goneMutex_);
      gone = gone_;
    }
    // A sample's -1 while the port is not open says so.
    auto outcome = [&gone](std::int32_t v) {
      return Outcome{v, v == TAVIX_ERR_LINK ? gone : std::string()};
    };
    for (const service::Sample& s : b.samples) {
      Reading r;
      r.time = start + s.time;
      r.kind = Reading::Kind::kAnalog;
      // The shorter list sets the end: two values against three planned channels give two
      // readings.
      for (std::size_t i = 0; i < s.analog.size() && i < plan_.analog.size();
           ++i) {
        r.channel = plan_.analog[i].channel;
        r.setting = plan_.analog[i].setting;
        r.range = plan_.analog[i].range;
        r.outcome = outcome(s.analog[i]);
        bridge_->OnReading(r);
      }
      if (plan_.digitalInputs && s.digital != service::kNotSampled) {
        r.kind = Reading::Kind::kDigital;
        // The same Reading held the analog values, so channel and range are set anew here.
        r.channel = 0;
        r.range = -1;
        r.outcome = outcome(s.digital);
        bridge_->OnReading(r);
      }
    }
  }
}

}  // namespace tavix::bridge
