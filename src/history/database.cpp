#include "history/database.h"

#include <cmath>
#include <filesystem>
#include <regex>
#include <set>

namespace history {

namespace {

bool isUri(const std::string &location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

// A libpq keyword string: "keyword = value ..." whose first keyword is one of libpq's.
bool isKeywordString(const std::string &location) {
  static const std::regex kFirst("^\\s*([a-z_]+)\\s*=");
  static const std::set<std::string> kKeywords = {"host",
                                                  "hostaddr",
                                                  "port",
                                                  "dbname",
                                                  "user",
                                                  "password",
                                                  "passfile",
                                                  "service",
                                                  "options",
                                                  "sslmode",
                                                  "connect_timeout",
                                                  "application_name",
                                                  "target_session_attrs",
                                                  "client_encoding",
                                                  "sslrootcert",
                                                  "sslcert",
                                                  "sslkey",
                                                  "gssencmode",
                                                  "krbsrvname",
                                                  "requiressl",
                                                  "keepalives",
                                                  "tcp_user_timeout",
                                                  "channel_binding",
                                                  "load_balance_hosts"};
  std::smatch m;
  return std::regex_search(location, m, kFirst) && kKeywords.count(m[1].str()) != 0;
}

// The password as written in the location (a URI's user info or parameter, a keyword string's
// value); empty when none.
std::string writtenPassword(const std::string &location) {
  if (isUri(location)) {
    const size_t from = location.find("://") + 3;
    const size_t slash = location.find_first_of("/?", from);
    const std::string authority =
        location.substr(from, slash == std::string::npos ? slash : slash - from);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
      const size_t colon = authority.find(':');
      if (colon != std::string::npos && colon < at)
        return authority.substr(colon + 1, at - colon - 1);
    }
    const size_t p = location.find("password=", from);
    if (p == std::string::npos) return {};
    const size_t end = location.find('&', p);
    return location.substr(p + 9, end == std::string::npos ? end : end - p - 9);
  }
  if (!isKeywordString(location)) return {};
  static const std::regex kPassword("(^|\\s)password\\s*=\\s*('([^'\\\\]|\\\\.)*'|[^\\s]*)");
  std::smatch m;
  if (!std::regex_search(location, m, kPassword)) return {};
  std::string v = m[2].str();
  if (v.size() >= 2 && v.front() == '\'') v = v.substr(1, v.size() - 2);
  return v;
}

// %XX escapes decoded; a bad escape stays as it is.
std::string percentDecoded(const std::string &text) {
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '%' && k + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[k + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[k + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(k + 1, 2), nullptr, 16));
      k += 2;
    } else {
      out += text[k];
    }
  }
  return out;
}

void replaceAll(std::string &text, const std::string &what, const std::string &with) {
  if (what.empty()) return;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + with.size()))
    text.replace(p, what.size(), with);
}

}  // namespace

bool IsServerLocation(const std::string &location) {
  return isUri(location) || isKeywordString(location);
}

std::string ShownLocation(const std::string &location) {
  if (!IsServerLocation(location)) return location;
  std::string shown = location;
  if (isUri(location)) {
    // scheme://user:password@host...: the password between the first ':' of the user info and
    // its '@'.
    const size_t from = location.find("://") + 3;
    const size_t slash = location.find_first_of("/?", from);
    const size_t at = location.rfind('@', slash == std::string::npos ? std::string::npos : slash);
    const size_t colon = location.find(':', from);
    if (at != std::string::npos && at >= from && colon != std::string::npos && colon < at)
      shown = location.substr(0, colon + 1) + "***" + location.substr(at);
  }
  // And a password given as a parameter or keyword, to the end of its value.
  static const std::regex kPassword("(password\\s*=\\s*)('([^'\\\\]|\\\\.)*'?|[^\\s&]*)");
  return std::regex_replace(shown, kPassword, "$1***");
}

std::string Redacted(const std::string &message, const std::string &location) {
  if (!IsServerLocation(location)) return message;
  std::string m = message;
  replaceAll(m, location, ShownLocation(location));
  const std::string password = writtenPassword(location);
  // Longest first: the decoded form may be part of the written one.
  std::string decoded = percentDecoded(password);
  replaceAll(m, password, "***");
  if (decoded.size() >= 3) replaceAll(m, decoded, "***");
  // A password cut by a bad escape: what is before the escape.
  const size_t bad = password.find('%');
  if (bad != std::string::npos && bad >= 3) replaceAll(m, password.substr(0, bad), "***");
  return m;
}

std::string StoreIdentity(const std::string &location) {
  if (IsServerLocation(location)) return ShownLocation(location);
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(location, ec);
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal().string() : canonical.string();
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
  if (!connection_) reason = Redacted(reason, location);
  if (connection_) connection_->setInterrupt(interrupt_);
  return connection_ != nullptr;
}

void Database::setInterrupt(const std::atomic<bool> *flag) {
  interrupt_ = flag;
  if (connection_) connection_->setInterrupt(flag);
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
  if (!db_.isOpen()) {
    error_ = "not open";
    return;
  }
  ok_ = db_.connection().begin(error_);
}

Transaction::~Transaction() {
  if (ok_ && !done_) db_.connection().rollback();
}

bool Transaction::commit() {
  if (!ok_ || done_) return false;
  done_ = true;
  return db_.connection().commit(error_);
}

}  // namespace history
