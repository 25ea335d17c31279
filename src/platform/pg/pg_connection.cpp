/*
 * Wraps libpq for one connection at a time. TPgConnection opens the session and runs statements
 * either singly (Exec and ExecBytes through Send) or as a pipeline (ExecAll, which ExecPrepared
 * also uses). It records in FPrepared the names under which statement texts were prepared.
 * Failures go through Fail or ExecAll's broken handler, which choose between EPgStatementError and
 * EPgUnavailable; the latter clears FHealthy, after which every statement call throws before
 * sending. TPgResult owns and frees one libpq result, and TPgTransaction brackets work with BEGIN
 * and COMMIT or ROLLBACK.
 */
#include "platform/pg/pg_connection.h"

#include <charconv>
#include <libpq-fe.h>
#include <utility>

namespace scrivana::pg {

namespace {

// Seconds a connection attempt may take unless the connection string says otherwise.
constexpr const char* KDefaultConnectTimeout = "5";

// A null message gives an empty line; libpq messages can span several lines, and only the first
// goes into exceptions.
std::string FirstLine(const char* text) {
  std::string line = text != nullptr ? text : "";
  if (const auto end = line.find('\n'); end != std::string::npos)
    line.erase(end);
  return line;
}

// Errors that say the server or the connection is gone rather than that the statement is wrong:
// class 08 (connection exception) and 57P01-57P03 (shutdown, crash, not accepting connections).
bool IsUnavailableState(std::string_view state) {
  return state.starts_with("08") || state == "57P01" || state == "57P02" || state == "57P03";
}

} // namespace

std::string TPgConnectInfo::Describe() const {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(Url.c_str(), &error);
  if (options == nullptr) {
    const std::string reason = FirstLine(error);
    PQfreemem(error);
    throw std::invalid_argument("the database URL does not read: " + reason);
  }
  std::string host;
  std::string database;
  // Empty values are skipped. host comes from host, or from hostaddr only while no host was seen,
  // so host wins whichever order the options come in.
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    const std::string_view keyword = option->keyword;
    if (option->val == nullptr || *option->val == '\0')
      continue;
    if (keyword == "host" || (keyword == "hostaddr" && host.empty()))
      host = option->val;
    else if (keyword == "dbname")
      database = option->val;
  }
  PQconninfoFree(options);
  return "host " + (host.empty() ? std::string("(default)") : host) + " database " +
         (database.empty() ? std::string("(default)") : database);
}

TPgResult::TPgResult(pg_result* result) : FResult(result) {}

// Leaves the source holding null, which PQclear in its destructor ignores, so each result is
// cleared once.
TPgResult::TPgResult(TPgResult&& other) noexcept : FResult(std::exchange(other.FResult, nullptr)) {}

TPgResult& TPgResult::operator=(TPgResult&& other) noexcept {
  // Without this guard, a self-move would clear the result and then keep the freed pointer.
  if (this != &other) {
    PQclear(FResult);
    FResult = std::exchange(other.FResult, nullptr);
  }
  return *this;
}

TPgResult::~TPgResult() {
  PQclear(FResult);
}

int TPgResult::Rows() const {
  return PQntuples(FResult);
}

bool TPgResult::IsNull(int row, int column) const {
  return PQgetisnull(FResult, row, column) != 0;
}

// Uses the stored length, so binary values with NUL bytes come whole; the view points into the
// result and is valid only while this TPgResult owns it.
std::string_view TPgResult::Text(int row, int column) const {
  return {PQgetvalue(FResult, row, column),
          static_cast<std::size_t>(PQgetlength(FResult, row, column))};
}

std::int64_t TPgResult::Int(int row, int column) const {
  const std::string_view text = Text(row, column);
  std::int64_t value = 0;
  // The whole text must parse: "12x", "+5" (from_chars takes no plus sign) and the empty text of a
  // NULL all throw.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    throw std::runtime_error("the database answered \"" + std::string(text) +
                             "\" where a number belongs");
  return value;
}

std::int64_t TPgResult::Affected() const {
  const char* text = PQcmdTuples(FResult);
  // PQcmdTuples gives an empty string for commands that report no count, which reads as 0.
  return text != nullptr && *text != '\0' ? std::stoll(text) : 0;
}

std::string_view TPgResult::Tag() const {
  const char* text = PQcmdStatus(FResult);
  return text != nullptr ? text : "";
}

TPgConnection::TPgConnection(const TPgConnectInfo& info) {
  // Later keywords win, and the expanded URL overrides the keywords before it: the timeout is
  // a default the URL may change, the password file's password overrides the URL's.
  std::vector<const char*> keywords = {"connect_timeout", "dbname"};
  // The URL goes under dbname, and expand_dbname set to 1 below makes libpq read it as a whole
  // connection string rather than a database name.
  std::vector<const char*> values = {KDefaultConnectTimeout, info.Url.c_str()};
  if (!info.Password.empty()) {
    keywords.push_back("password");
    values.push_back(info.Password.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  FConn = PQconnectdbParams(keywords.data(), values.data(), 1);
  if (FConn == nullptr)
    throw EPgUnavailable("cannot connect to the database (" + info.Describe() + "): out of memory");
  if (PQstatus(FConn) != CONNECTION_OK) {
    const std::string reason = FirstLine(PQerrorMessage(FConn));
    // A throwing constructor runs no destructor, so the connection is freed here and FConn is
    // cleared.
    PQfinish(FConn);
    FConn = nullptr;
    throw EPgUnavailable("cannot connect to the database (" + info.Describe() + "): " + reason);
  }
  // libpq prints the server's notices ("already exists, skipping") and the last words of a
  // server shutting down on stderr; what matters reaches the caller as an error instead.
  PQsetNoticeProcessor(
      FConn, [](void*, const char*) {}, nullptr);
}

TPgConnection::~TPgConnection() {
  PQfinish(FConn);
}

TPgResult TPgConnection::Exec(const char* sql, const TPgParams& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& param : params)
    values.push_back(param ? param->c_str() : nullptr);
  return Send(sql, values, nullptr, nullptr, false);
}

TPgResult TPgConnection::ExecBytes(const char* sql, const std::vector<TParam>& params,
                                   bool binaryResult) {
  // Text values go NUL-terminated, so they are copied; binary ones are sent from where they are.
  std::vector<std::string> texts;
  // Reserved up front so that emplace_back never reallocates: values holds c_str pointers into
  // earlier elements, and a reallocation would leave them dangling, since short strings live
  // inside the element.
  texts.reserve(params.size());
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const TParam& param : params) {
    if (!param.Value) {
      values.push_back(nullptr);
    } else if (param.Binary) {
      values.push_back(param.Value->data());
    } else {
      texts.emplace_back(*param.Value);
      values.push_back(texts.back().c_str());
    }
    lengths.push_back(param.Value ? static_cast<int>(param.Value->size()) : 0);
    formats.push_back(param.Binary ? 1 : 0);
  }
  return Send(sql, values, lengths.data(), formats.data(), binaryResult);
}

TPgResult TPgConnection::Send(const char* sql, const std::vector<const char*>& values,
                              const int* lengths, const int* formats, bool binaryResult) {
  if (!FHealthy)
    throw EPgUnavailable("the database connection is broken");
  pg_result* raw = PQexecParams(FConn, sql, static_cast<int>(values.size()), nullptr, values.data(),
                                lengths, formats, binaryResult ? 1 : 0);
  // Taking ownership before checking the status means the result is still freed when Fail throws.
  // A null raw gives PGRES_FATAL_ERROR, and Fail then reports the connection's message.
  TPgResult result(raw); // owns it from here on, also when this throws
  const ExecStatusType status = PQresultStatus(raw);
  if (raw != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK))
    return result;
  Fail(raw);
}

TPgResult TPgConnection::ExecPrepared(const char* sql, const TPgParams& params) {
  // A one-statement pipeline with Prepared left true, so the text is prepared on first use; a
  // failure throws inside ExecAll, so front() exists whenever it is reached.
  std::vector<TPgResult> results = ExecAll({TPgStatement{sql, params}});
  return std::move(results.front());
}

std::vector<TPgResult> TPgConnection::ExecAll(const std::vector<TPgStatement>& statements) {
  if (!FHealthy)
    throw EPgUnavailable("the database connection is broken");
  // What the server answers, in order: a prepare of a statement new to this connection, then
  // each statement's own result.
  struct TExpected {
    std::size_t Statement;
    const char* PrepareName; // non-null: the answer to preparing the statement under this name
  };
  std::vector<TExpected> expected;
  // expected points into these names. Reserving one per statement, the most that can be added,
  // keeps those pointers valid.
  std::vector<std::string> newNames;
  newNames.reserve(statements.size());
  // After a failed send or read, the pipeline's state is unknown, so the connection is marked
  // broken for good before throwing.
  const auto broken = [&] {
    FHealthy = false;
    throw EPgUnavailable("the database connection broke: " + FirstLine(PQerrorMessage(FConn)));
  };
  if (PQenterPipelineMode(FConn) == 0)
    broken();
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const TPgStatement& statement = statements[i];
    values.clear();
    // Text parameters come first, with length 0 and format 0; each Bytes entry follows as binary
    // with its own length. Without Bytes, null arrays send everything as text.
    lengths.assign(statement.Params.size(), 0);
    formats.assign(statement.Params.size(), 0);
    for (const auto& param : statement.Params)
      values.push_back(param ? param->c_str() : nullptr);
    for (const std::string_view bytes : statement.Bytes) {
      values.push_back(bytes.data());
      lengths.push_back(static_cast<int>(bytes.size()));
      formats.push_back(1);
    }
    const int* lengthsOrNull = statement.Bytes.empty() ? nullptr : lengths.data();
    const int* formatsOrNull = statement.Bytes.empty() ? nullptr : formats.data();
    const int count = static_cast<int>(values.size());
    int sent = 0;
    if (statement.Prepared) {
      const char* name = nullptr;
      // The name comes from an earlier call's successful prepare, else from a prepare already
      // queued in this pipeline, so a text is prepared at most once per call.
      if (const auto found = FPrepared.find(statement.Sql); found != FPrepared.end()) {
        name = found->second.c_str();
      } else {
        for (std::size_t e = 0; e < expected.size() && name == nullptr; ++e)
          if (expected[e].PrepareName != nullptr &&
              std::string_view(statements[expected[e].Statement].Sql) == statement.Sql)
            name = expected[e].PrepareName;
        if (name == nullptr) {
          // Numbers continue from those already prepared: scrivana_0, scrivana_1 and so on.
          newNames.push_back("scrivana_" + std::to_string(FPrepared.size() + newNames.size()));
          name = newNames.back().c_str();
          if (PQsendPrepare(FConn, name, statement.Sql, count, nullptr) == 0)
            broken();
          expected.push_back({i, name});
        }
      }
      sent =
          PQsendQueryPrepared(FConn, name, count, values.data(), lengthsOrNull, formatsOrNull, 0);
    } else {
      sent = PQsendQueryParams(FConn, statement.Sql, count, nullptr, values.data(), lengthsOrNull,
                               formatsOrNull, 0);
    }
    if (sent == 0)
      broken();
    // expected mirrors the send order exactly: the prepare's answer when one was queued, then the
    // statement's own answer.
    expected.push_back({i, nullptr});
  }
  if (PQpipelineSync(FConn) == 0)
    broken();

  std::vector<TPgResult> results;
  results.reserve(statements.size());
  std::optional<TPgResult> failure;
  // Answers are read in send order. After the first failure the server skips the rest and answers
  // PIPELINE_ABORTED, and these are passed over so that the first real error is the one kept.
  for (const TExpected& answer : expected) {
    pg_result* raw = PQgetResult(FConn);
    if (raw == nullptr)
      broken();
    TPgResult result(raw);
    // Each statement's answer ends with a null result.
    while (pg_result* extra = PQgetResult(FConn))
      PQclear(extra);
    const ExecStatusType status = PQresultStatus(raw);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) {
      if (!failure && status != PGRES_PIPELINE_ABORTED)
        failure.emplace(std::move(result));
      continue;
    }
    // A prepare is recorded only once it has succeeded, so a failed or aborted one is prepared
    // again next time.
    if (answer.PrepareName != nullptr)
      FPrepared.emplace(statements[answer.Statement].Sql, answer.PrepareName);
    else
      results.push_back(std::move(result));
  }
  // The failure is thrown only after the sync result is read and pipeline mode is left, so a
  // statement error leaves the connection usable.
  pg_result* sync = PQgetResult(FConn);
  const bool synced = sync != nullptr && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
  PQclear(sync);
  if (!synced || PQexitPipelineMode(FConn) == 0)
    broken();
  if (failure)
    Fail(failure->FResult);
  return results;
}

void TPgConnection::Fail(pg_result* raw) {
  const char* state = raw != nullptr ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
  const std::string sqlState = state != nullptr ? state : "";
  const std::string reason =
      FirstLine(raw != nullptr && *PQresultErrorMessage(raw) != '\0' ? PQresultErrorMessage(raw)
                                                                     : PQerrorMessage(FConn));
  // SQLSTATE 23505 becomes EPgStatementError. 57P01, any 08 code, or a connection no longer OK
  // becomes EPgUnavailable and marks the connection broken.
  if (PQstatus(FConn) != CONNECTION_OK || IsUnavailableState(sqlState)) {
    FHealthy = false;
    throw EPgUnavailable("the database connection broke: " + reason);
  }
  throw EPgStatementError(reason, sqlState);
}

bool TPgConnection::LooksAlive() {
  // The assignment marks the connection broken and returns false.
  if (!FHealthy || PQstatus(FConn) != CONNECTION_OK)
    return FHealthy = false;
  // Twice: a server that ended the connection sent its last words, then closed; one read takes
  // the words, only the next one finds the end.
  for (int read = 0; read < 2; ++read)
    if (PQconsumeInput(FConn) == 0 || PQstatus(FConn) != CONNECTION_OK)
      return FHealthy = false;
  return true;
}

TPgTransaction::TPgTransaction(TPgConnection& connection) : FConnection(connection) {
  FConnection.Exec("BEGIN");
}

TPgTransaction::~TPgTransaction() {
  // Skipped after Commit, and on a broken connection, where Exec would only throw.
  if (!FOpen || !FConnection.Healthy())
    return;
  try {
    // Destructors must not throw, so any error from ROLLBACK is swallowed.
    FConnection.Exec("ROLLBACK");
  } catch (...) {
  }
}

void TPgTransaction::Commit() {
  // FOpen is cleared only after COMMIT returns, so when COMMIT throws, the destructor still tries
  // ROLLBACK.
  FConnection.Exec("COMMIT");
  FOpen = false;
}

} // namespace scrivana::pg
