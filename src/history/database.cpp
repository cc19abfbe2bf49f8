#include "history/database.h"

#include <cmath>

namespace history {

bool IsServerLocation(const std::string &location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::string ShownLocation(const std::string &location) {
  if (!IsServerLocation(location)) return location;
  // scheme://user:password@host...: the password between the first ':' after the scheme and '@'.
  const size_t from = location.find("://") + 3;
  const size_t at = location.find('@', from);
  const size_t colon = location.find(':', from);
  std::string shown = location;
  if (at != std::string::npos && colon != std::string::npos && colon < at)
    shown = location.substr(0, colon + 1) + "***" + location.substr(at);
  // And a password given as a parameter.
  const size_t p = shown.find("password=");
  if (p != std::string::npos) {
    const size_t end = shown.find('&', p);
    shown = shown.substr(0, p + 9) + "***" + (end == std::string::npos ? "" : shown.substr(end));
  }
  return shown;
}

Statement &Statement::bind(int index, long long value) {
  cursor_->bindInteger(index, value);
  return *this;
}

Statement &Statement::bind(int index, double value) {
  if (std::isfinite(value))
    cursor_->bindReal(index, value);
  else
    cursor_->bindNull(index);
  return *this;
}

Statement &Statement::bind(int index, const std::string &value) {
  cursor_->bindText(index, value);
  return *this;
}

Statement &Statement::bind(int index, std::optional<double> value) {
  return value ? bind(index, *value) : bindNull(index);
}

Statement &Statement::bindNull(int index) {
  cursor_->bindNull(index);
  return *this;
}

bool Statement::step() { return cursor_->step(error_); }

bool Statement::run() {
  error_.clear();
  while (step()) {
  }
  const bool ok = error_.empty();
  reset();
  return ok;
}

void Statement::reset() { cursor_->reset(); }

std::optional<double> Statement::optionalReal(int column) const {
  if (isNull(column)) return std::nullopt;
  return real(column);
}

Database::~Database() { close(); }

bool Database::open(const std::string &location, Mode mode, int busyMs, std::string &reason) {
  close();
  connection_ = IsServerLocation(location)
                    ? backend::OpenPostgres(location, mode != Mode::Write, busyMs, reason)
                    : backend::OpenSqlite(location, mode, busyMs, reason);
  return connection_ != nullptr;
}

bool Database::openMemory(std::string &reason) {
  close();
  connection_ = backend::OpenSqlite(":memory:", Mode::Write, 0, reason);
  return connection_ != nullptr;
}

void Database::close() { connection_.reset(); }

bool Database::exec(const std::string &sql, std::string &reason) {
  if (!connection_) {
    reason = "not open";
    return false;
  }
  return connection_->exec(sql, reason);
}

Statement Database::prepare(const std::string &sql, std::string &reason) {
  if (!connection_) {
    reason = "not open";
    return Statement();
  }
  std::unique_ptr<backend::Cursor> cursor = connection_->prepare(sql, reason);
  return cursor ? Statement(std::move(cursor)) : Statement();
}

Transaction::Transaction(Database &db) : db_(db) {
  ok_ = db_.isOpen() ? db_.exec(db_.connection().beginSql(), error_) : false;
  if (!db_.isOpen()) error_ = "not open";
}

Transaction::~Transaction() {
  if (ok_ && !done_) {
    std::string ignored;
    db_.exec("ROLLBACK", ignored);
  }
}

bool Transaction::commit() {
  if (!ok_ || done_) return false;
  done_ = true;
  return db_.exec("COMMIT", error_);
}

}  // namespace history
