#include "service_adapter.h"

#include "input_values.h"
#include "tavix.h"

namespace tavix::bridge {
namespace {

using namespace std::chrono_literals;

double WallSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

Reply ReplyOf(const service::Result& r, const std::string& connectionText) {
  switch (r.outcome) {
    case service::Outcome::kOk:
      return Reply{r.value, "", ""};
    case service::Outcome::kNoReply:
      return Reply{TAVIX_ERR_LINK, "", ""};
    case service::Outcome::kRefused:
      return Reply{TAVIX_ERR_REFUSED, "", ""};
    case service::Outcome::kNotOpen:
      return Reply{
          TAVIX_ERR_LINK,
          "the device is not open" +
              (connectionText.empty() ? "" : " (" + connectionText + ")"),
          ""};
    case service::Outcome::kBusy:
      return Reply{TAVIX_ERR_LINK,
                   "the device's command queue is full: the command was not "
                   "sent",
                   service::OutcomeName(r.outcome)};
    case service::Outcome::kExpired:
      return Reply{TAVIX_ERR_LINK,
                   "the command waited longer than the command timeout for "
                   "the device and was not sent",
                   service::OutcomeName(r.outcome)};
    case service::Outcome::kStopped:
      break;
  }
  return Reply{TAVIX_ERR_LINK,
               "the bridge is stopping: the command was not sent",
               service::OutcomeName(service::Outcome::kStopped)};
}

}  // namespace

service::Schedule ServiceAdapter::ScheduleOf(const SamplingPlan& plan) {
  service::Schedule s;
  s.analog = Conversions(plan);
  s.digitalInputs = plan.digitalInputs;
  s.interval = plan.interval;
  return s;
}

ServiceAdapter::ServiceAdapter(service::DeviceService* service,
                               DeviceBridge* bridge, const SamplingPlan& plan)
    : service_(service), bridge_(bridge), plan_(plan) {}

void ServiceAdapter::Start() {
  status_ = std::thread([this] { FollowStatus(); });
  samples_ = std::thread([this] { ReadSamples(); });
}

ServiceAdapter::~ServiceAdapter() {
  stop_ = true;
  if (samples_.joinable()) samples_.join();
  if (status_.joinable()) status_.join();
}

void ServiceAdapter::Submit(const service::Command& c,
                            std::function<void(const Reply&)> done) {
  // The answer may come after this adapter is gone (a service that stops
  // answers what is still queued): it holds only the service.
  service::DeviceService* svc = service_;
  svc->Submit(c, [svc, done = std::move(done)](const service::Result& r) {
    done(ReplyOf(r, r.outcome == service::Outcome::kNotOpen
                        ? svc->status().connectionText
                        : std::string()));
  });
}

void ServiceAdapter::FollowStatus() {
  std::uint64_t generation = 0;
  bool first = true;
  while (!stop_) {
    const service::Status s = service_->WaitForChange(generation, 200ms);
    if (!first && s.generation == generation) continue;
    first = false;
    generation = s.generation;
    {
      std::lock_guard<std::mutex> lock(goneMutex_);
      gone_ = s.connection == service::Connection::kGone
                  ? (s.connectionText.empty() ? "the port cannot be opened"
                                              : s.connectionText)
                  : "";
    }
    std::optional<int> id;
    std::optional<int> info;
    if (s.deviceId >= 0 && s.infoWord >= 0) {
      id = s.deviceId;
      info = s.infoWord;
    }
    switch (s.connection) {
      case service::Connection::kUp:
        bridge_->OnDevice(true, "", id, info);
        break;
      case service::Connection::kNoReply:
        bridge_->OnDevice(false,
                          s.connectionText.empty()
                              ? "the device does not answer"
                              : s.connectionText,
                          id, info);
        break;
      case service::Connection::kGone:
        bridge_->OnDevice(false,
                          s.connectionText.empty() ? "the port cannot be opened"
                                                   : s.connectionText,
                          id, info);
        break;
      case service::Connection::kOpening:
      case service::Connection::kStopped:
        break;
    }
  }
}

void ServiceAdapter::ReadSamples() {
  const service::History& history = service_->history();
  const double start = WallSeconds(service_->startedWall());
  std::uint64_t next = history.next();
  while (!stop_) {
    const service::Block b = history.ReadFrom(next, 1000, 200ms);
    next = b.next;
    if (b.missed > 0) bridge_->OnMissed(b.missed);
    std::string gone;
    {
      std::lock_guard<std::mutex> lock(goneMutex_);
      gone = gone_;
    }
    // A sample's -1 while the port is not open says so.
    auto reply = [&gone](std::int32_t v) {
      return Reply{v, v == TAVIX_ERR_LINK ? gone : std::string(), ""};
    };
    for (const service::Sample& s : b.samples) {
      Reading r;
      r.time = start + s.time;
      r.kind = Reading::Kind::kAnalog;
      const std::vector<host::InputReading> inputs =
          SplitSweep(plan_, s.analog);
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        r.channel = plan_.analog[i].channel;
        r.setting = plan_.analog[i].setting;
        r.range = plan_.analog[i].range.value_or(-1);
        r.reply = reply(inputs[i].code);
        r.input = plan_.named.empty() ? nullptr : &plan_.named[i];
        r.value = inputs[i].value;
        bridge_->OnReading(r);
      }
      if (plan_.digitalInputs && s.digital != service::kNotSampled) {
        r.kind = Reading::Kind::kDigital;
        r.input = nullptr;
        r.value.reset();
        r.channel = 0;
        r.range = -1;
        r.reply = reply(s.digital);
        bridge_->OnReading(r);
      }
    }
  }
}

}  // namespace tavix::bridge
