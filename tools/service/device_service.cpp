#include "service/device_service.h"

#include <algorithm>
#include <utility>

namespace tavix::service {
namespace {

// For kInfo the return value is just a status and the answers land in `r`; for the other
// operations the return value is itself the answer. A negative code is sorted out by the callers.
std::int32_t Call(TavixPort h, const Command& c, Result& r) {
  switch (c.op) {
    case Op::kInfo:
      return Tavix_Info(h, &r.deviceId, &r.infoWord);
    case Op::kAD:
      return Tavix_AD(h, c.channel, c.setting, c.flag, c.count);
    case Op::kCAL:
      return Tavix_CAL(h);
    case Op::kDA:
      return Tavix_DA(h, c.channel, c.setting, c.value);
    case Op::kDAData:
      return Tavix_DA_Data(h, c.channel, c.setting, c.value);
    case Op::kDAUpdate:
      return Tavix_DA_Update(h);
    case Op::kRDA:
      return Tavix_RDA(h, c.channel);
    case Op::kDI:
      return Tavix_DI(h);
    case Op::kDO:
      return Tavix_DO(h, c.value);
    case Op::kRDO:
      return Tavix_RDO(h);
    case Op::kEepRead:
      return Tavix_EEP_RD(h, c.address);
    case Op::kEepWrite:
      return Tavix_EEP_WR(h, c.address, c.value);
  }
  return TAVIX_ERR_LINK;
}

std::vector<AlarmMachine> MachinesOf(const std::vector<AlarmRule>& rules) {
  return {rules.begin(), rules.end()};
}

Status Named(const std::string& name) {
  Status s;
  s.name = name;
  s.connectionText = "opening " + name;
  return s;
}

}  // namespace

const char* ConnectionName(Connection connection) {
  switch (connection) {
    case Connection::kOpening:
      return "opening";
    case Connection::kUp:
      return "up";
    case Connection::kNoReply:
      return "no-reply";
    case Connection::kGone:
      return "gone";
    case Connection::kStopped:
      return "stopped";
  }
  return "?";
}

DeviceService::DeviceService(Target target, Options options)
    : target_(std::move(target)),
      options_(options),
      history_(options.history),
      model_(options.modelChanges, options.onEvent,
             options.alarms.rules.size()),
      status_(Named(target_.name)),
      alarms_(MachinesOf(options.alarms.rules)),
      worker_([this] { Run(); }) {}

DeviceService::~DeviceService() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  // The worker must be finished before the history and the model are closed, as it writes to both
  // until it ends.
  worker_.join();
  history_.Close();
  model_.Close();
}

Schedule DeviceService::Idle() {
  Schedule s;
  // Has to be turned off by hand: a default Schedule samples the digital inputs.
  s.digitalInputs = false;
  return s;
}

void DeviceService::SetSchedule(Schedule schedule) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    schedule_ = std::move(schedule);
    // Goes up even for an equal schedule. The new number ends the worker's wait and makes the next
    // sweep due at once.
    ++scheduleVersion_;
  }
  changed_.notify_all();
}

Schedule DeviceService::schedule() const {
  std::lock_guard<std::mutex> lock(mu_);
  return schedule_;
}

void DeviceService::Submit(const Command& command,
                           std::function<void(const Result&)> done) {
  Result refused;  // kStopped
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!stop_ && queue_.size() < options_.commandQueueLimit) {
      // Notes the exchange count at this moment: if it is 10 now and 12 when the command starts,
      // `behind` becomes 2.
      queue_.push_back(
          {command, std::move(done), Clock::now(), status_.counters.exchanges});
      changed_.notify_all();
      return;
    }
    if (!stop_) refused.outcome = Outcome::kBusy;
  }
  // A refused command is answered here, on the caller's own thread and before Submit returns.
  if (done) done(refused);
}

std::future<Result> DeviceService::Submit(const Command& command) {
  // Shared because std::function needs a copyable callable and a promise can only be moved. `done`
  // must run just once per command, as a second set_value would throw.
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> future = promise->get_future();
  Submit(command, [promise](const Result& r) { promise->set_value(r); });
  return future;
}

Status DeviceService::status() const {
  std::lock_guard<std::mutex> lock(mu_);
  Status s = status_;
  s.queued = queue_.size() + safeQueue_.size();
  return s;
}

Status DeviceService::WaitForChange(std::uint64_t generation,
                                    std::chrono::milliseconds wait) const {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait_for(lock, wait,
                    [&] { return status_.generation != generation; });
  return status_;
}

double DeviceService::Now() const {
  return std::chrono::duration<double>(Clock::now() - started_).count();
}

void DeviceService::SetConnection(Connection connection, std::string text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Repeating the same state and text wakes nobody and leaves the generation alone.
    if (status_.connection == connection && status_.connectionText == text)
      return;
    status_.connection = connection;
    status_.connectionText = std::move(text);
    ++status_.generation;
  }
  changed_.notify_all();
}

void DeviceService::Failed(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    status_.lastError = text;
    status_.lastErrorTime = Now();
    ++status_.generation;
  }
  changed_.notify_all();
}

bool DeviceService::Stopping() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stop_;
}

std::int32_t DeviceService::Record(std::int32_t r, const Command& command,
                                   Clock::time_point start) {
  const double took =
      std::chrono::duration<double>(Clock::now() - start).count();
  const std::size_t bucket = static_cast<std::size_t>(
      std::lower_bound(kExchangeTimeBounds.begin(), kExchangeTimeBounds.end(),
                       took) -
      kExchangeTimeBounds.begin());
  Connection connection = Connection::kUp;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++status_.counters.exchanges;
    ++status_.counters.exchangeTimes[bucket];
    status_.counters.exchangeSeconds += took;
    if (r == TAVIX_ERR_LINK) ++status_.counters.failed;
    if (r == TAVIX_ERR_REFUSED) ++status_.counters.refused;
    connection = status_.connection;
  }
  if (r == TAVIX_ERR_LINK) {
    const std::string what = DescribeCommand(command);
    Failed(what + ": no valid reply from the device");
    ++unanswered_;
    if (connection == Connection::kUp || connection == Connection::kOpening) {
      SetConnection(
          Connection::kNoReply,
          "the device on " + target_.name + " does not answer (" + what + ")");
    }
    if (unanswered_ >= options_.failuresBeforeReopen) {
      ClosePort();
      model_.Report({EventKind::kDisconnected, Now(),
                     "the device on " + target_.name + " stopped answering (" +
                         what + "); opening it again"});
      EvaluateAlarms({}, nullptr, Now());
    }
    return r;
  }
  if (r == TAVIX_ERR_REFUSED) {
    Failed(DescribeCommand(command) + ": the device refused it");
  }
  unanswered_ = 0;
  if (connection != Connection::kUp && !opening_) Answering();
  return r;
}

void DeviceService::Answering() {
  SetConnection(Connection::kUp, "the device on " + target_.name + " answers");
}

std::int32_t DeviceService::Exchange(const Command& c, Result& r) {
  if (handle_ == TAVIX_NO_PORT) {
    r.outcome = Outcome::kNotOpen;
    model_.Fail(DescribeCommand(c) + ": the device is not open",
                Outcome::kNotOpen, Now());
    return r.value = TAVIX_ERR_LINK;
  }
  const Clock::time_point start = Clock::now();
  r.value = Record(Call(handle_, c, r), c, start);
  r.outcome = r.value == TAVIX_ERR_LINK      ? Outcome::kNoReply
              : r.value == TAVIX_ERR_REFUSED ? Outcome::kRefused
                                             : Outcome::kOk;
  if (r.outcome == Outcome::kOk) {
    model_.Apply(c, c.op == Op::kInfo ? r.deviceId : r.value, Now(),
                 r.infoWord);
  } else {
    model_.Fail(DescribeCommand(c) + (r.outcome == Outcome::kRefused
                                          ? ": the device refused it"
                                          : ": no valid reply from the device"),
                r.outcome, Now());
  }
  return r.value;
}

void DeviceService::ClosePort() {
  if (handle_ == TAVIX_NO_PORT) return;
  Tavix_CloseCom(handle_);
  handle_ = TAVIX_NO_PORT;
}

bool DeviceService::Queued() const {
  return !queue_.empty() || !safeQueue_.empty();
}

bool DeviceService::RunPendingCommand() {
  if (RunSafeRequest()) return true;
  Pending p;
  Result r;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Stopping: what is queued is answered kStopped, not run.
    if (stop_ || queue_.empty()) return false;
    p = std::move(queue_.front());
    queue_.pop_front();
    r.behind = status_.counters.exchanges - p.exchangesAtQueue;
  }
  const Clock::time_point start = Clock::now();
  r.waited = start - p.queued;
  if (r.waited > options_.commandTimeout) {
    r.outcome = Outcome::kExpired;
    model_.Fail(DescribeCommand(p.command) + ": it waited too long, not sent",
                Outcome::kExpired, Now());
  } else {
    Exchange(p.command, r);
  }
  if (r.outcome != Outcome::kNotOpen && r.outcome != Outcome::kExpired) {
    std::lock_guard<std::mutex> lock(mu_);
    ++status_.counters.commands;
  }
  r.took = Clock::now() - start;
  if (p.done) p.done(r);
  return true;
}

bool DeviceService::WaitUntil(Clock::time_point due, std::uint64_t version) {
  for (;;) {
    while (RunPendingCommand()) {
    }
    std::unique_lock<std::mutex> lock(mu_);
    if (stop_) return false;
    if (Queued()) continue;
    if (Clock::now() >= due || scheduleVersion_ != version) return true;
    changed_.wait_until(lock, due, [&] {
      return stop_ || Queued() || scheduleVersion_ != version;
    });
    if (stop_) return false;
    if (!Queued()) return true;
  }
}

void DeviceService::Sweep(const Schedule& schedule) {
  Sample s;
  s.time = Now();
  s.analog.reserve(schedule.analog.size());
  Command what;
  for (const AnalogChannel& a : schedule.analog) {
    RunPendingCommand();
    if (Stopping()) return;
    if (handle_ == TAVIX_NO_PORT) {
      s.analog.push_back(TAVIX_ERR_LINK);
      continue;
    }
    what.op = Op::kAD;
    what.channel = a.channel;
    const Clock::time_point start = Clock::now();
    s.analog.push_back(
        Record(Tavix_AD(handle_, a.channel, a.setting, a.flag ? 1 : 0, a.count),
               what, start));
  }
  if (schedule.digitalInputs) {
    RunPendingCommand();
    if (Stopping()) return;
    what.op = Op::kDI;
    const Clock::time_point start = Clock::now();
    s.digital = handle_ == TAVIX_NO_PORT
                    ? TAVIX_ERR_LINK
                    : Record(Tavix_DI(handle_), what, start);
  }
  if (options_.sweepsUpdateModel) {
    std::vector<int> channels;
    channels.reserve(schedule.analog.size());
    for (const AnalogChannel& a : schedule.analog) {
      channels.push_back(a.channel);
    }
    model_.Inputs(channels, s.analog, s.digital, schedule.digitalInputs,
                  s.time);
  }
  {
    // Counted first, so that whoever sees the sample sees it counted.
    std::lock_guard<std::mutex> lock(mu_);
    ++status_.counters.samples;
  }
  history_.Add(s);
  EvaluateAlarms(schedule.analog, &s, s.time);
}

void DeviceService::EvaluateAlarms(const std::vector<AnalogChannel>& layout,
                                   const Sample* sample, double time) {
  if (alarms_.empty()) return;
  alarmValues_.assign(alarms_.size(), std::nullopt);
  if (sample != nullptr && options_.alarms.read) {
    options_.alarms.read(layout, *sample, alarmValues_);
  }
  std::lock_guard<std::mutex> lock(alarmMu_);
  for (std::size_t i = 0; i < alarms_.size(); ++i) {
    if (alarms_[i].Step(alarmValues_[i], time)) ReportAlarm(i, time, "");
  }
}

void DeviceService::ReportAlarm(std::size_t index, double time,
                                const std::string& by) {
  const AlarmMachine& m = alarms_[index];
  Event e{EventKind::kAlarm, time, ""};
  e.alarm = {index, m.state(), m.value(), m.since(), m.raisedAt()};
  e.text = DescribeAlarm(m.rule(), e.alarm);
  if (!by.empty()) e.text += " (acknowledged through " + by + ")";
  model_.Report(e);
}

AckOutcome DeviceService::Acknowledge(const std::string& name,
                                      const std::string& by) {
  std::lock_guard<std::mutex> lock(alarmMu_);
  for (std::size_t i = 0; i < alarms_.size(); ++i) {
    if (alarms_[i].rule().name != name) continue;
    const AlarmState before = alarms_[i].state();
    const double now = Now();
    if (!alarms_[i].Acknowledge(now)) return AckOutcome::kNothing;
    if (alarms_[i].state() != before) ReportAlarm(i, now, by);
    return AckOutcome::kAcknowledged;
  }
  return AckOutcome::kNoSuchAlarm;
}

void DeviceService::Run() {
  std::uint64_t appliedVersion = ~std::uint64_t{0};
  std::vector<AnalogChannel> layout;
  bool firstLayout = true;
  Clock::time_point due = Clock::now();
  for (;;) {
    if (handle_ == TAVIX_NO_PORT && !OpenPort()) {
      std::uint64_t version = 0;
      {
        std::lock_guard<std::mutex> lock(mu_);
        version = scheduleVersion_;
      }
      if (!WaitUntil(Clock::now() + options_.reopenInterval, version)) break;
      continue;
    }
    if (handle_ == TAVIX_NO_PORT) continue;  // closed again at once
    Schedule schedule;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) break;
      schedule = schedule_;
      if (scheduleVersion_ != appliedVersion) {
        appliedVersion = scheduleVersion_;
        due = Clock::now();
      }
    }
    if (firstLayout || schedule.analog != layout) {
      layout = schedule.analog;
      history_.Reset(layout.size());
      firstLayout = false;
    }
    if (schedule.analog.empty() && !schedule.digitalInputs) {
      // Nothing to sample: serve commands until the schedule changes, and
      // look again now and then, as a command may have closed the port.
      CheckOutputs();
      if (!WaitUntil(Clock::now() + options_.reopenInterval, appliedVersion))
        break;
      continue;
    }
    if (!WaitUntil(due, appliedVersion)) break;
    CheckOutputs();
    Sweep(schedule);
    due = std::max(due + schedule.interval, Clock::now());
  }
  ClosePort();
  std::deque<Pending> left;
  std::deque<SafeRequest> leftSafe;
  {
    std::lock_guard<std::mutex> lock(mu_);
    left.swap(queue_);
    leftSafe.swap(safeQueue_);
  }
  for (Pending& p : left) {
    if (p.done) p.done(Result{});
  }
  for (SafeRequest& q : leftSafe) {
    for (auto& a : q.answers) {
      a->set_value({false, false, "the service stopped before the safe state"});
    }
  }
  SetConnection(Connection::kStopped, "the service stopped");
}

}  // namespace tavix::service
