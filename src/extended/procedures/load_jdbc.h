#pragma once
// apoc.load.jdbc: the rows of a SQL query from a database outside the graph, each as a map from column name
// to value. Two sources are reachable: a SQLite database file ("jdbc:sqlite:" or "sqlite:" and the path,
// ":memory:" included) and a PostgreSQL server ("jdbc:postgresql://" and the rest of a connection URI).
//
// The caller's SQL text runs as written; nothing is ever spliced into it. A second argument that does not
// begin with SELECT names a table, quoted as an identifier so that it can only name one. SQLite files are
// opened read-only (a missing file is an error, never created), with writes, attachments and extension
// loading refused. PostgreSQL settings come from the URL alone; a password never reaches an error text.
// Every call opens its own handle or connection, reads every row and closes it.

#include <string>
#include <string_view>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

// The statement the second argument stands for: the text itself when, without its leading white space
// and in lower case, it begins with "select"; otherwise "SELECT * FROM " and the text as a quoted name
// (each dot-separated part in double quotes, inner double quotes doubled).
std::string jdbc_statement(std::string_view statement_or_table);

// The connection text with its secrets (the URL's user-info and the values of password-like parameters)
// replaced by "***", fit for an error message or a log line.
std::string redact_connection_text(std::string_view text);
// A driver's message with every copy of the connection text's secrets replaced by "***".
std::string redact_connection_echo(std::string message, std::string_view text);

// The rows of the statement on the source the URL names.
CypherResult<std::vector<Value>> load_jdbc(std::string_view url, std::string_view statement);

// The two sources.
CypherResult<std::vector<Value>> load_sqlite_rows(const std::string& path, std::string_view statement);
CypherResult<std::vector<Value>> load_postgres_rows(const std::string& url, std::string_view statement);

CypherResult<std::vector<Row>> apoc_load_jdbc(const ProcedureInvocation& call);

}  // namespace pelmanor
