// PostgreSQL as the writer's sink (libpq): each batch of rows.h lines in one
// transaction, COPY into temporary tables, then INSERT ... ON CONFLICT DO
// NOTHING, so that a batch sent twice (a retry, the spool of a killed run,
// two loggers) stores each value once. The tables are created when missing
// (docs/database.md has the schema).
#pragma once

#include <functional>
#include <string>

#include "influx/writer.h"

typedef struct pg_conn PGconn;

namespace tavix::database {

// Throws std::invalid_argument naming why when `uri` is no libpq connection
// string or holds a password: a password comes from PGPASSFILE (~/.pgpass)
// or the environment, never from the command line.
void CheckUri(const std::string& uri);

class Store : public influx::Sink {
 public:
  // `note` gets a line when the tables were created.
  Store(std::string uri, int connectSeconds,
        std::function<void(const std::string&)> note);
  ~Store() override;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::string Text() const override;
  Result Send(const std::string& batch, std::string* error) override;

 private:
  bool Connect(std::string* error);
  void Drop();

  const std::string uri_;
  const int connectSeconds_;
  const std::function<void(const std::string&)> note_;
  PGconn* conn_ = nullptr;
};

}  // namespace tavix::database
