#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

// A small layer over libpq: one connection, one result, parameterised statements only. Values
// always travel as parameters ($1, $2...), never inside the statement text.
namespace scrivana::pg {

// The server cannot be reached, or the connection broke during a call: the statement may not have
// run (a write whose commit did not answer counts as not done). The caller may try again later.
class EPgUnavailable : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The server answered a statement with an error; SqlState() is its five-character code
// ("23505" for a unique violation). The connection stays usable.
class EPgStatementError : public std::runtime_error {
public:
  EPgStatementError(const std::string& message, std::string sqlState)
      : std::runtime_error(message), FSqlState(std::move(sqlState)) {}
  const std::string& SqlState() const { return FSqlState; }

private:
  std::string FSqlState;
};

// Where to connect: a libpq connection string or URI, and a password that overrides the one it
// may hold (empty: the string's own, or libpq's password file).
struct TPgConnectInfo {
  std::string Url;
  std::string Password;
  // "host H database D" for messages: never the password or the rest of the string. Throws
  // std::invalid_argument when the string does not read.
  std::string Describe() const;
};

// One statement's answer; text values.
class TPgResult {
public:
  explicit TPgResult(pg_result* result);
  TPgResult(TPgResult&&) noexcept;
  TPgResult& operator=(TPgResult&&) noexcept;
  ~TPgResult();

  int Rows() const;
  bool IsNull(int row, int column) const;
  std::string_view Text(int row, int column) const;
  std::int64_t Int(int row, int column) const;
  // Rows a write statement without RETURNING touched.
  std::int64_t Affected() const;
  // The command tag: "COMMIT", or "ROLLBACK" for a COMMIT of a transaction that had failed.
  std::string_view Tag() const;

private:
  friend class TPgConnection;
  pg_result* FResult;
};

using TPgParams = std::vector<std::optional<std::string>>;

// One statement of a pipeline (TPgConnection::ExecAll). Prepared statements are parsed and
// planned once per connection, on first use, in the same round trip; the text must not be built
// from values (those are parameters), so that their number per connection stays small.
struct TPgStatement {
  const char* Sql;
  TPgParams Params;
  bool Prepared = true;
  // Parameters after Params, sent as raw bytes for bytea columns (no escaping); they must outlive
  // the call.
  std::vector<std::string_view> Bytes = {};
};

// One connection to the server. Connecting throws EPgUnavailable with a line naming host and
// database, never the password.
class TPgConnection {
public:
  explicit TPgConnection(const TPgConnectInfo& info);
  ~TPgConnection();
  TPgConnection(const TPgConnection&) = delete;
  TPgConnection& operator=(const TPgConnection&) = delete;

  // Runs one statement with its text parameters (std::nullopt is SQL NULL). Throws
  // EPgStatementError for an error the server answered, EPgUnavailable when the connection broke.
  TPgResult Exec(const char* sql, const TPgParams& params = {});
  // A parameter of ExecBytes: text, or with Binary raw bytes for a bytea column (sent as they are,
  // NUL bytes included, no escaping); std::nullopt is SQL NULL. The bytes must outlive the call.
  struct TParam {
    std::optional<std::string_view> Value;
    bool Binary = false;
  };
  // Exec with such parameters; with binaryResult every value of the answer comes as raw bytes
  // (a bytea as stored, not hex text): Text() then gives the bytes.
  TPgResult ExecBytes(const char* sql, const std::vector<TParam>& params, bool binaryResult);
  // Exec as a prepared statement (see TPgStatement).
  TPgResult ExecPrepared(const char* sql, const TPgParams& params = {});
  // Sends every statement at once and waits for the answers once: one round trip. The server runs
  // them in order and stops at the first that fails, which is thrown as Exec throws it; the ones
  // after it did not run. Inside a transaction the failure leaves the transaction failed; outside
  // one, the statements are one transaction of their own, which the failure rolls back. Answers
  // one result per statement.
  std::vector<TPgResult> ExecAll(const std::vector<TPgStatement>& statements);
  // True while the connection is up as far as the client can tell without a round trip: reads
  // what the server sent meanwhile (a server going down says so before it closes).
  bool LooksAlive();
  // False once a call found the connection broken; a broken connection is never reused.
  bool Healthy() const { return FHealthy; }

private:
  TPgResult Send(const char* sql, const std::vector<const char*>& values, const int* lengths,
                 const int* formats, bool binaryResult);
  // Throws the error of a result (null: the connection's) as EPgStatementError or, when the
  // connection broke, EPgUnavailable (and marks the connection broken).
  [[noreturn]] void Fail(pg_result* result);

  pg_conn* FConn = nullptr;
  bool FHealthy = true;
  std::unordered_map<std::string, std::string> FPrepared; // statement text -> its name
};

// One transaction on a connection: BEGIN when made, COMMIT by Commit(); going without Commit() (an
// error on the way, or a change the caller gives up) rolls it back when the connection is still
// up. A failed ROLLBACK is not reported: the error that led there is the one worth reporting.
class TPgTransaction {
public:
  explicit TPgTransaction(TPgConnection& connection);
  // For a BEGIN the caller sent itself, at the head of a pipeline (ExecAll): made before the
  // pipeline runs, so that a failure in it rolls the transaction back.
  struct TBegunTag {};
  static constexpr TBegunTag Begun{};
  TPgTransaction(TPgConnection& connection, TBegunTag) : FConnection(connection) {}
  ~TPgTransaction();
  TPgTransaction(const TPgTransaction&) = delete;
  TPgTransaction& operator=(const TPgTransaction&) = delete;

  void Commit();

private:
  TPgConnection& FConnection;
  bool FOpen = true;
};

} // namespace scrivana::pg
