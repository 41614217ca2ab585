// A device service: one worker thread per device that owns the port handle
// and runs every exchange on it, strictly one at a time (the library does not
// serialise calls on one handle). It samples on a schedule, carries out
// commands between two exchanges of sampling, keeps the samples (history.h)
// and keeps the port open: a device that vanishes is reported and opened
// again when it comes back. Front ends (the panel's web server, a network
// bridge, a logger) use it from any thread.
//
//   tavix::service::DeviceService dev(
//       {"COM3", [] { return Tavix_ComIni(3, 115200); }});
//   Schedule schedule;
//   schedule.analog = {{0}, {1}};  // channels 0 and 1, setting 0, codes only
//   dev.SetSchedule(schedule);
//   Command setOutputs;
//   setOutputs.op = Op::kDO;
//   setOutputs.value = 0xA5;
//   Result result = dev.Submit(setOutputs).get();
//   tavix::service::Block b = dev.history().ReadFrom(0, 1000, 100ms);
//
// Failed (-1) and refused (-2) exchanges are counted and reported in
// status(), never fatal.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/device_model.h"
#include "service/history.h"
#include "service/operations.h"
#include "service/safe_values.h"
#include "tavix.h"

namespace tavix::service {

using Clock = std::chrono::steady_clock;

// How to reach a device. Both functions run on the worker thread.
struct Target {
  std::string name;                 // for reports: "COM3", "/dev/ttyUSB0"
  std::function<TavixPort()> open;  // a handle, or TAVIX_NO_PORT
  // Why the last open failed, as a sentence naming the port; may be empty
  // (then a plain "cannot open <name>" is reported).
  std::function<std::string()> whyNot;
};

// One analog input: the arguments of Tavix_AD, and the input range (0..3,
// see Tavix_ADV) its codes are converted in; without a range, codes only.
struct AnalogChannel {
  int channel = 0;
  int setting = 0;
  bool flag = false;
  int count = 1;
  std::optional<int> range;
  bool operator==(const AnalogChannel& o) const {
    return channel == o.channel && setting == o.setting && flag == o.flag &&
           count == o.count && range == o.range;
  }
};

struct Schedule {
  std::vector<AnalogChannel> analog;  // read in this order, each sweep
  bool digitalInputs = true;          // then Tavix_DI
  // Time from one sweep's start to the next; zero: as fast as the device
  // answers. A sweep that takes longer is followed at once, not caught up.
  std::chrono::microseconds interval{0};
};

struct Result {
  Outcome outcome = Outcome::kStopped;
  std::int32_t value = 0;                   // the function's result when kOk
  std::int32_t deviceId = 0, infoWord = 0;  // kInfo only
  // From Submit() to the start of the command's exchange, and the exchange.
  std::chrono::nanoseconds waited{0}, took{0};
  // Exchanges that ended between Submit() and this command's start: at most
  // the one under way when it was queued, plus commands queued before it.
  std::uint64_t behind = 0;
};

enum class Connection {
  kOpening,  // not yet opened
  kUp,       // the last exchange was answered (a refusal is an answer)
  kNoReply,  // open, but the last exchanges went unanswered
  kGone,     // the port cannot be opened; retried
  kStopped,
};

// The upper bounds, in seconds, of the buckets exchange times are counted
// in (a last bucket takes the longer ones): from a fast USB adapter's
// millisecond to the library's timeouts.
inline constexpr std::array<double, 12> kExchangeTimeBounds = {
    0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2};

struct Counters {
  std::uint64_t exchanges = 0;  // every device function called
  std::uint64_t failed = 0;     // of those, -1
  std::uint64_t refused = 0;    // of those, -2
  std::uint64_t samples = 0;
  std::uint64_t commands = 0;
  std::uint64_t opens = 0;  // successful opens, the first included
  // Exchanges by time taken: [i] those within kExchangeTimeBounds[i] and
  // above the bound before; the last, those beyond every bound.
  std::array<std::uint64_t, kExchangeTimeBounds.size() + 1> exchangeTimes{};
  double exchangeSeconds = 0;  // the time of every exchange, together
};

struct Status {
  std::string name;
  Connection connection = Connection::kOpening;
  std::string connectionText;  // the connection state in words, with the reason
  std::int32_t deviceId = -1, infoWord = -1;  // from Tavix_Info at open
  Counters counters;
  std::string lastError;      // the last failed or refused exchange, in words
  double lastErrorTime = -1;  // seconds since the start; -1: none yet
  std::uint64_t generation = 0;  // changes with every change of the above
                                 // but the counters
  // Commands and safe requests waiting for the device when status() was
  // taken.
  std::size_t queued = 0;
};

// The alarms a service evaluates at every sweep (alarm.h), and how it gets
// their readings: `read` fills values[i] with rules[i]'s reading from a
// sample swept with `layout` (the schedule's analog channels), or
// std::nullopt when that reading failed or the sweep does not read it. It
// runs on the worker thread.
struct Alarms {
  std::vector<AlarmRule> rules;
  std::function<void(const std::vector<AnalogChannel>& layout, const Sample&,
                     std::vector<std::optional<double>>& values)>
      read;
};

enum class AckOutcome {
  kAcknowledged,  // it was active or cleared
  kNothing,       // normal or already acknowledged
  kNoSuchAlarm,
};

struct Options {
  HistoryLimits history;
  // Consecutive unanswered exchanges after which the port is closed and
  // opened again (a vanished adapter fails at once; a silent one slowly).
  int failuresBeforeReopen = 3;
  // Between attempts to open a port that cannot be opened.
  std::chrono::milliseconds reopenInterval{500};
  // Commands waiting for the device; one more is answered kBusy.
  std::size_t commandQueueLimit = 64;
  // A command that waited longer is answered kExpired, never run: a late
  // output change does more harm than none.
  std::chrono::milliseconds commandTimeout{5000};
  // The analog outputs read back when the port opens: channels 0 up to
  // this many, ending at the first the device refuses.
  int analogOutputs = 16;
  // After a reconnection, the outputs this service had commanded are
  // written again where the read-back differs (kRestore), or left as the
  // device has them (kKeep). A different device id: never written.
  enum class OnReconnect {
    kRestore,
    kKeep
  } onReconnect = OnReconnect::kRestore;
  // A device can reset while its link stays up (its power cycled behind a
  // USB adapter that kept its own): this often the digital outputs and one
  // analog output in turn are read back between sweeps, and outputs that
  // changed by themselves are reported and restored as after a
  // reconnection. Zero: never. One or two exchanges a check.
  std::chrono::milliseconds outputCheckInterval{1000};
  // What GoSafe(cause) writes; empty: nothing (the file declares none).
  SafeValues safe;
  Alarms alarms;
  // Called for each event of the connection, on the worker thread (keep
  // it short); the model's changes carry them too.
  DeviceModel::EventHandler onEvent;
  std::size_t modelChanges = DeviceModel::kDefaultCapacity;
  // For the benchmark alone (bench/reconnect_bench.cpp): false leaves each
  // sweep's readings out of the model, to weigh what following them costs.
  bool sweepsUpdateModel = true;
};

const char* ConnectionName(
    Connection connection);  // "opening", "up", "no-reply", ...

class DeviceService {
 public:
  // Starts the worker, which opens the port at once. The schedule is empty
  // (nothing sampled) until SetSchedule.
  explicit DeviceService(Target target, Options options = {});
  // Stops the worker (after its current exchange, also while commands are
  // queued) and closes the port; commands still queued end with kStopped.
  ~DeviceService();
  DeviceService(const DeviceService&) = delete;
  DeviceService& operator=(const DeviceService&) = delete;

  // Takes effect at the next sweep. A different list of analog channels
  // starts a new history epoch (history.h).
  void SetSchedule(Schedule schedule);
  Schedule schedule() const;

  // Queues a command, carried out before the next sampling exchange; `done`
  // is called on the worker thread (keep it short).
  void Submit(const Command& command, std::function<void(const Result&)> done);
  std::future<Result> Submit(const Command& command);

  // A safe state: writes `values` ahead of every queued command, reads
  // them back and raises a safe-state event naming `cause` (a phrase: "the
  // broker unreachable for 5 s") and what was written. The written values
  // become what was commanded, so a reconnection never restores what they
  // replaced; a new command drives the output again. A device that is not
  // open (or stops answering on the way) gets them when it opens again,
  // before anything else. Requests beyond kSafeRequests waiting are merged
  // into the last.
  std::future<SafeResult> GoSafe(std::string cause, SafeValues values);
  std::future<SafeResult> GoSafe(std::string cause) {
    return GoSafe(std::move(cause), options_.safe);
  }
  static constexpr std::size_t kSafeRequests = 16;
  const SafeValues& safeValues() const { return options_.safe; }

  // An operator saw the alarm named `name`: an alarm event says so, naming
  // `by` ("the panel") when given. Any thread; the event handler of
  // Options::onEvent must not call it.
  AckOutcome Acknowledge(const std::string& name, const std::string& by = "");
  const std::vector<AlarmRule>& alarmRules() const {
    return options_.alarms.rules;
  }

  Status status() const;
  // Waits until status().generation differs from `generation` or `wait`
  // passed; returns the status.
  Status WaitForChange(std::uint64_t generation,
                       std::chrono::milliseconds wait) const;

  const History& history() const { return history_; }
  // The device as it last reported itself (device_model.h).
  const DeviceModel& model() const { return model_; }
  // When the service started: sample times count from here.
  Clock::time_point started() const { return started_; }
  std::chrono::system_clock::time_point startedWall() const {
    return startedWall_;
  }
  const std::string& name() const { return target_.name; }

 private:
  struct Pending {
    Command command;
    std::function<void(const Result&)> done;
    Clock::time_point queued;
    std::uint64_t exchangesAtQueue;
  };

  struct SafeRequest {
    std::string cause;
    SafeValues values;
    std::vector<std::shared_ptr<std::promise<SafeResult>>> answers;
  };

  static Schedule Idle();  // samples nothing
  bool Queued() const;     // a command or a safe request waits; holds mu_
  bool RunSafeRequest();   // false when none was queued
  // Writes `values` and reads them back (safe_state.cpp); not open, or
  // closed on the way: kept in pendingSafe_ for the next open.
  SafeResult WriteSafe(const SafeValues& values, const std::string& cause);
  void Run();
  bool OpenPort();  // true when open; sets the connection state either way
  void ClosePort();
  // Runs a command's device function, counted and followed by the model;
  // the function's result.
  std::int32_t Exchange(const Command& c, Result& r);
  // The outputs' read-back; false when the port closed on the way or the
  // service is stopping.
  bool ReadBack();
  // After a reconnection (or a reset found by CheckOutputs, `how` says
  // which): the events, and the commanded outputs back.
  void Reconnected(bool sameDevice, const std::string& how = "is open again");
  // Reads back outputs when a check is due; a change the service did not
  // make is a reset: everything is read back and Reconnected.
  void CheckOutputs();
  void Sweep(const Schedule& schedule);
  // Steps every alarm on the sweep's readings, or as offline without one;
  // each change an alarm event.
  void EvaluateAlarms(const std::vector<AnalogChannel>& layout,
                      const Sample* sample, double time);
  void ReportAlarm(std::size_t index, double time, const std::string& by);
  bool RunPendingCommand();  // false when none was queued
  // Counts the result `r` of the device function that `what` ran, begun at
  // `start`, and follows the connection state; returns r.
  std::int32_t Record(std::int32_t r, const Command& what,
                      Clock::time_point start);
  bool Stopping() const;
  void SetConnection(Connection connection, std::string text);
  void Answering();  // the connection is up
  void Failed(const std::string& text);
  double Now() const;
  // Runs commands until `due` or until the schedule is no longer version
  // `applied`; false when stopping.
  bool WaitUntil(Clock::time_point due, std::uint64_t applied);

  const Target target_;
  const Options options_;
  const Clock::time_point started_ = Clock::now();
  const std::chrono::system_clock::time_point startedWall_ =
      std::chrono::system_clock::now();
  History history_;
  DeviceModel model_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;  // status, queue, schedule, stop
  bool stop_ = false;
  Schedule schedule_ = Idle();
  std::uint64_t scheduleVersion_ = 0;
  std::deque<Pending> queue_;
  std::deque<SafeRequest> safeQueue_;
  Status status_;  // after target_: starts with its name

  // Worker thread only.
  TavixPort handle_ = TAVIX_NO_PORT;
  int unanswered_ = 0;
  std::int32_t knownId_ = -1;
  Clock::time_point nextOutputCheck_{};
  int checkedAnalog_ = -1;  // the analog output the last check read
  // While the port opens: the connection shows up only once the read-back
  // is in the model.
  bool opening_ = false;  // the device id of the last open, -1: none
  // A safe state not yet written: the device was not open.
  SafeValues pendingSafe_;
  std::string pendingCause_;

  // The alarms' machines; alarmMu_ is held while one steps and its event is
  // reported, so that the events come in the order of the steps.
  mutable std::mutex alarmMu_;
  std::vector<AlarmMachine> alarms_;
  std::vector<std::optional<double>> alarmValues_;  // worker thread only

  std::thread worker_;  // last: starts once everything above exists
};

}  // namespace tavix::service
