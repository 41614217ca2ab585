/*
 * Stores batches of spooled lines in PostgreSQL through libpq. Send turns a batch into rows, makes
 * sure of a connection, copies the rows into temporary tables and moves them to the real ones, all
 * in one transaction. A batch may therefore be sent again after a failure: nothing of it is kept
 * before the commit, and rows that were committed after all are skipped by their unique keys. The
 * connection is kept between calls, and Connect makes a new one after a loss.
 */
#include "database/store.h"

#include <libpq-fe.h>

#include <memory>
#include <stdexcept>

#include "database/rows.h"

namespace tavix::database {
namespace {

// One lock for the creation of the tables, so that two loggers starting
// together do not both create them.
constexpr const char* kSchema = R"(
SELECT pg_advisory_xact_lock(7419336);
CREATE TABLE IF NOT EXISTS readings (
  host text NOT NULL,
  device text NOT NULL,
  run text NOT NULL,
  seq bigint NOT NULL,
  time timestamptz NOT NULL,
  channel text NOT NULL,
  value double precision NOT NULL,
  unit text NOT NULL,
  UNIQUE (device, run, seq, channel));
CREATE INDEX IF NOT EXISTS readings_device_channel_time
  ON readings (device, channel, time);
CREATE TABLE IF NOT EXISTS gaps (
  host text NOT NULL,
  device text NOT NULL,
  run text NOT NULL,
  seq bigint NOT NULL,
  time timestamptz NOT NULL,
  samples bigint NOT NULL,
  cause text NOT NULL,
  UNIQUE (device, run, seq, cause));
CREATE INDEX IF NOT EXISTS gaps_device_time ON gaps (device, time);
)";

// Temporary tables belong to one connection, so Connect makes them each time. They are emptied at
// the commit, ready for the next batch. Time arrives here as plain nanoseconds, since COPY cannot
// compute a timestamp on the way in.
constexpr const char* kIncoming = R"(
CREATE TEMP TABLE IF NOT EXISTS incoming_readings (host text, device text,
  run text, seq bigint, ns bigint, channel text, value double precision,
  unit text) ON COMMIT DELETE ROWS;
CREATE TEMP TABLE IF NOT EXISTS incoming_gaps (host text, device text,
  run text, seq bigint, ns bigint, samples bigint, cause text)
  ON COMMIT DELETE ROWS;
)";

// The division is between whole numbers and drops what is below a microsecond: 1999 ns becomes 1
// microsecond. ON CONFLICT DO NOTHING lets a batch whose commit went through, but whose answer was
// lost, be sent again without an error or a double row.
constexpr const char* kMove = R"(
INSERT INTO readings (host, device, run, seq, time, channel, value, unit)
  SELECT host, device, run, seq,
         timestamptz 'epoch' + (ns / 1000) * interval '1 microsecond',
         channel, value, unit
  FROM incoming_readings ON CONFLICT DO NOTHING;
INSERT INTO gaps (host, device, run, seq, time, samples, cause)
  SELECT host, device, run, seq,
         timestamptz 'epoch' + (ns / 1000) * interval '1 microsecond',
         samples, cause
  FROM incoming_gaps ON CONFLICT DO NOTHING;
)";

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Answer = std::unique_ptr<PGresult, ResultFree>;

// The connection's last error as one line: libpq ends its messages with a newline and may use
// several lines, which would break up a note or a log entry.
std::string Message(PGconn* conn) {
  std::string m = PQerrorMessage(conn);
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  for (char& c : m) {
    if (c == '\n') c = ' ';
  }
  return m;
}

// The text may hold several statements. PQexec stops at the first that fails and returns the last
// result, so one status speaks for them all.
bool Run(PGconn* conn, const char* sql, std::string* error) {
  const Answer r(PQexec(conn, sql));
  const ExecStatusType s = PQresultStatus(r.get());
  if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) return true;
  *error = Message(conn);
  return false;
}

bool Copy(PGconn* conn, const char* sql, const std::string& data,
          std::string* error) {
  // A batch may hold only sweeps or only gaps; the other COPY is then left out.
  if (data.empty()) return true;
  {
    const Answer r(PQexec(conn, sql));
    if (PQresultStatus(r.get()) != PGRES_COPY_IN) {
      *error = Message(conn);
      return false;
    }
  }
  if (PQputCopyData(conn, data.data(), static_cast<int>(data.size())) != 1 ||
      PQputCopyEnd(conn, nullptr) != 1) {
    *error = Message(conn);
    return false;
  }
  bool ok = true;
  // Results must be read until there are none left, or the connection would refuse the next
  // command. A refused row is reported here, not when the data are put.
  while (PGresult* r = PQgetResult(conn)) {
    if (PQresultStatus(r) != PGRES_COMMAND_OK) ok = false;
    PQclear(r);
  }
  if (!ok) *error = Message(conn);
  return ok;
}

}  // namespace

void CheckUri(const std::string& uri) {
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &parseError);
  if (options == nullptr) {
    std::string why = parseError ? parseError : "out of memory";
    // The text was allocated by libpq and copied into `why` above, so it is released before the
    // throw.
    PQfreemem(parseError);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    throw std::invalid_argument("--database: " + why);
  }
  // Only noted in the loop, so that the options can be freed before anything is thrown.
  bool password = false;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    // The list names all the options libpq knows; one that the URI does not set has a null value.
    if (std::string(o->keyword) == "password" && o->val != nullptr) {
      password = true;
    }
  }
  PQconninfoFree(options);
  if (password) {
    throw std::invalid_argument(
        "--database: a password is never taken on the command line: put it "
        "in PGPASSFILE (~/.pgpass) or PGPASSWORD");
  }
}

Store::Store(std::string uri, int connectSeconds,
             std::function<void(const std::string&)> note)
    : uri_(std::move(uri)),
      connectSeconds_(connectSeconds),
      note_(std::move(note)) {}

Store::~Store() { Drop(); }

std::string Store::Text() const {
  // The URI holds no password (CheckUri).
  return uri_;
}

void Store::Drop() {
  if (conn_ != nullptr) PQfinish(conn_);
  // Cleared so that a second Drop, as from the destructor after a failure, does nothing.
  conn_ = nullptr;
}

bool Store::Connect(std::string* error) {
  // Usually the connection of the last batch, whose tables are already in place.
  if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return true;
  Drop();
  const std::string timeout = std::to_string(connectSeconds_);
  const char* keys[] = {"dbname", "connect_timeout", "application_name",
                        nullptr};
  const char* values[] = {uri_.c_str(), timeout.c_str(), "tavix log", nullptr};
  // The final 1 makes libpq read the dbname entry as a whole connection URI. Entries after it win
  // over the same settings in the URI, so the timeout is always the one given to the store.
  conn_ = PQconnectdbParams(keys, values, 1);
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    *error = conn_ ? Message(conn_) : "out of memory";
    Drop();
    return false;
  }
  // Looking first means that a database that already has both tables gets no CREATE statements, so
  // an account without the right to create tables can still store rows.
  const Answer had(PQexec(conn_,
                          "SELECT to_regclass('readings') IS NOT NULL AND "
                          "to_regclass('gaps') IS NOT NULL"));
  const bool existed = PQresultStatus(had.get()) == PGRES_TUPLES_OK &&
                       PQntuples(had.get()) == 1 &&
                       std::string(PQgetvalue(had.get(), 0, 0)) == "t";
  if (!existed) {
    // The advisory lock in kSchema lasts until its transaction ends, hence the BEGIN and COMMIT
    // around it. If a step fails, closing the connection also ends the transaction and the lock.
    if (!Run(conn_, "BEGIN", error) || !Run(conn_, kSchema, error) ||
        !Run(conn_, "COMMIT", error)) {
      Drop();
      return false;
    }
    if (note_) note_("created the tables readings and gaps (when missing)");
  }
  if (!Run(conn_, kIncoming, error)) {
    Drop();
    return false;
  }
  return true;
}

// A batch that cannot be read is refused, as another try would give the same result; trouble with
// the database is a failure, which may pass. The text is checked before connecting, so a bad batch
// is found even while the database is away.
influx::Sink::Result Store::Send(const std::string& batch, std::string* error) {
  std::string readings;
  std::string gaps;
  if (!CopyRows(batch, &readings, &gaps, error)) {
    *error = "(unreadable): " + *error;
    return Result::kRefused;
  }
  if (!Connect(error)) return Result::kFailed;
  // The chain stops at the first step that fails, so `error` holds the reason of that step.
  const bool ok =
      Run(conn_, "BEGIN", error) &&
      Copy(conn_, "COPY incoming_readings FROM STDIN", readings, error) &&
      Copy(conn_, "COPY incoming_gaps FROM STDIN", gaps, error) &&
      Run(conn_, kMove, error) && Run(conn_, "COMMIT", error);
  if (ok) return Result::kTaken;
  // Not committed: the batch stays in the spool. A lost connection is
  // made again at the next try.
  if (PQstatus(conn_) != CONNECTION_OK) {
    Drop();
  } else {
    // A separate string, so that a failing ROLLBACK does not replace the reason the batch failed.
    // Without the ROLLBACK the kept connection would stay in the failed transaction and turn down
    // the next batch.
    std::string ignored;
    Run(conn_, "ROLLBACK", &ignored);
  }
  return Result::kFailed;
}

}  // namespace tavix::database
