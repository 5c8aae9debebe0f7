/*
 * Runs SQL through the ODBC driver manager over handles owned by two classes. TOdbcConnection
 * holds the environment and the connection; Prepare allocates a statement handle on it and passes
 * ownership to a TOdbcStatement. The Bind methods only store values, and Execute binds them to the
 * driver just before the run. Results are then read with Fetch and Text, and MoreResults moves on
 * to a further result. Statements must be destroyed before their connection disconnects, because
 * disconnecting frees their handles in the driver.
 */
#include "Odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "UTF-16 SQLWCHAR expected");

namespace {

// The pointer lives only as long as s stays unchanged. QString ends its UTF-16 data with a zero,
// which the calls passing SQL_NTS rely on.
const SQLWCHAR* W(const QString& s)
{
    return reinterpret_cast<const SQLWCHAR*>(s.utf16());
}

// Joins up to nine diagnostic records, numbered from 1, with "; " between them. It must run before
// another call on the same handle, which would replace the records.
QString Diagnostics(SQLSMALLINT type, SQLHANDLE handle, const QString& fallback)
{
    QString out;
    for (SQLSMALLINT rec = 1; rec < 10; ++rec) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR msg[1024] = {};
        SQLSMALLINT len = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, rec, state, &native, msg, 1024, &len);
        if (!SQL_SUCCEEDED(rc)) break;
        if (!out.isEmpty()) out += QLatin1String("; ");
        // len is the length of the whole message even when the buffer cut it, so it is capped at
        // the 1023 characters that fit before the terminator.
        out += QString::fromUtf16(reinterpret_cast<const char16_t*>(msg), qMin<int>(len, 1023));
    }
    return out.isEmpty() ? fallback : out.trimmed();
}

bool NeedsBraces(const QString& v)
{
    if (v.isEmpty()) return false;
    if (v.front().isSpace() || v.back().isSpace()) return true;
    for (const QChar c : v)
        if (c == u';' || c == u'{' || c == u'}' || c == u'=' || c.unicode() < 0x20) return true;
    return false;
}

}  // namespace

QString OdbcConnectionPair(const QString& key, const QString& value)
{
    QString v = value;
    // The value a;b} becomes {a;b}}}: the inner brace is doubled and the last one closes the
    // value.
    if (NeedsBraces(v)) v = QLatin1Char('{') + v.replace(QLatin1String("}"), QLatin1String("}}")) + u'}';
    return key + u'=' + v + u';';
}

// ---- statement

struct TOdbcStatement::TParam {
    int Kind = 0;  // 0 null, 1 text, 2 integer, 3 timestamp
    std::vector<char16_t> Text;
    SQLBIGINT Int = 0;
    SQL_TIMESTAMP_STRUCT Stamp{};
    SQLLEN Indicator = 0;
};

TOdbcStatement::~TOdbcStatement()
{
    if (FHandle) SQLFreeHandle(SQL_HANDLE_STMT, FHandle);
}

// Slots are held by pointer so that their addresses stay put when the vector grows. Index 1 is the
// first slot, and a lower index is treated as 1.
TOdbcStatement::TParam& TOdbcStatement::Param(int index)
{
    if (index < 1) index = 1;
    while (int(FParams.size()) < index) FParams.push_back(std::make_unique<TParam>());
    return *FParams[size_t(index - 1)];
}

void TOdbcStatement::BindText(int index, const QString& value)
{
    // A null string is sent as SQL NULL, while an empty one is sent as text of length zero.
    if (value.isNull()) return BindNull(index);
    TParam& p = Param(index);
    p.Kind = 1;
    p.Text.assign(reinterpret_cast<const char16_t*>(value.utf16()),
                  reinterpret_cast<const char16_t*>(value.utf16()) + value.size());
    // The terminator is stored but not counted: "ab" fills three units and gives an Indicator of 4
    // bytes.
    p.Text.push_back(u'\0');
    p.Indicator = SQLLEN(value.size() * sizeof(char16_t));
}

void TOdbcStatement::BindInt(int index, qint64 value)
{
    TParam& p = Param(index);
    p.Kind = 2;
    p.Int = value;
    p.Indicator = 0;
}

void TOdbcStatement::BindDateTime(int index, const QDateTime& value)
{
    TParam& p = Param(index);
    p.Kind = 3;
    const QDate d = value.date();
    const QTime t = value.time();
    p.Stamp.year = SQLSMALLINT(d.year());
    p.Stamp.month = SQLUSMALLINT(d.month());
    p.Stamp.day = SQLUSMALLINT(d.day());
    p.Stamp.hour = SQLUSMALLINT(t.hour());
    p.Stamp.minute = SQLUSMALLINT(t.minute());
    p.Stamp.second = SQLUSMALLINT(t.second());
    // ODBC counts the fraction in billionths of a second, so 250 ms becomes 250000000.
    p.Stamp.fraction = SQLUINTEGER(t.msec()) * 1000000u;
    p.Indicator = 0;
}

void TOdbcStatement::BindNull(int index)
{
    TParam& p = Param(index);
    p.Kind = 0;
    p.Indicator = SQL_NULL_DATA;
}

bool TOdbcStatement::Execute(QString& error)
{
    error.clear();
    // Closes a cursor left from an earlier run, without which the statement could not be executed
    // again.
    SQLFreeStmt(FHandle, SQL_CLOSE);
    for (size_t i = 0; i < FParams.size(); ++i) {
        // The driver keeps the addresses of the value and the Indicator and reads them during
        // SQLExecute, so both must stay in the TParam and not in locals.
        TParam& p = *FParams[i];
        const SQLUSMALLINT n = SQLUSMALLINT(i + 1);
        SQLRETURN rc;
        switch (p.Kind) {
            case 1: {
                const SQLULEN chars = qMax<SQLULEN>(1, SQLULEN(p.Text.size() - 1));
                rc = SQLBindParameter(FHandle, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, chars, 0,
                                      p.Text.data(), SQLLEN(p.Text.size() * sizeof(char16_t)), &p.Indicator);
                break;
            }
            case 2:
                rc = SQLBindParameter(FHandle, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &p.Int, 0,
                                      &p.Indicator);
                break;
            case 3:
                // 23 characters, 3 fraction digits: "yyyy-mm-dd hh:mm:ss.fff", what DATETIME keeps.
                rc = SQLBindParameter(FHandle, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
                                      23, 3, &p.Stamp, 0, &p.Indicator);
                break;
            default:
                rc = SQLBindParameter(FHandle, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr,
                                      0, &p.Indicator);
        }
        if (!SQL_SUCCEEDED(rc)) {
            error = Diagnostics(SQL_HANDLE_STMT, FHandle, QStringLiteral("Binding a parameter failed"));
            return false;
        }
    }
    const SQLRETURN rc = SQLExecute(FHandle);
    // SQL_NO_DATA means that an UPDATE or DELETE touched no rows, which counts as success.
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return true;
    error = Diagnostics(SQL_HANDLE_STMT, FHandle, QStringLiteral("Executing the statement failed"));
    return false;
}

bool TOdbcStatement::Fetch(QString& error)
{
    error.clear();
    const SQLRETURN rc = SQLFetch(FHandle);
    if (SQL_SUCCEEDED(rc)) return true;
    // The end of the rows leaves error empty, which is how callers tell it from a failure.
    if (rc != SQL_NO_DATA)
        error = Diagnostics(SQL_HANDLE_STMT, FHandle, QStringLiteral("Fetching a row failed"));
    return false;
}

// Collects a value of any length by calling SQLGetData until it returns SQL_SUCCESS or has no more
// data; each call goes on where the last one stopped.
QString TOdbcStatement::Text(int column, QString* error)
{
    QString out;
    bool any = false;
    for (;;) {
        char16_t buf[2048];
        SQLLEN ind = 0;
        const SQLRETURN rc = SQLGetData(FHandle, SQLUSMALLINT(column), SQL_C_WCHAR, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
            if (error)
                *error = Diagnostics(SQL_HANDLE_STMT, FHandle,
                                     QStringLiteral("Reading column %1 failed").arg(column));
            return QString();
        }
        if (ind == SQL_NULL_DATA) return QString();
        any = true;
        const qsizetype room = qsizetype(sizeof buf / sizeof(char16_t)) - 1;
        // ind is the number of bytes left before this call, not the number copied. A text of 5000
        // characters gives 10000, 5906 and 1812, so the pieces are 2047, 2047 and 906 characters.
        // SQL_NO_TOTAL means the remaining length is unknown and the buffer was filled.
        const qsizetype got =
            (ind == SQL_NO_TOTAL || ind / qsizetype(sizeof(char16_t)) > room) ? room : ind / 2;
        out += QString::fromUtf16(buf, got);
        if (rc == SQL_SUCCESS) break;
    }
    // Keeps an empty text apart from SQL NULL, which is answered with a null QString above.
    if (any && out.isNull()) out = QLatin1String("");
    return out;
}

bool TOdbcStatement::ColumnNames(QStringList& names, QString& error)
{
    names.clear();
    error.clear();
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(FHandle, &count))) {
        error = Diagnostics(SQL_HANDLE_STMT, FHandle, QStringLiteral("Counting the columns failed"));
        return false;
    }
    for (SQLSMALLINT c = 1; c <= count; ++c) {
        SQLWCHAR name[512] = {};
        SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!SQL_SUCCEEDED(SQLDescribeColW(FHandle, SQLUSMALLINT(c), name, 512, &len, &type, &size, &digits,
                                           &nullable))) {
            error = Diagnostics(SQL_HANDLE_STMT, FHandle, QStringLiteral("Describing a column failed"));
            return false;
        }
        names.append(QString::fromUtf16(reinterpret_cast<const char16_t*>(name), qMin<int>(len, 511)));
    }
    return true;
}

bool TOdbcStatement::SetQueryTimeout(int seconds, QString& error)
{
    error.clear();
    const SQLRETURN rc = SQLSetStmtAttr(FHandle, SQL_ATTR_QUERY_TIMEOUT,
                                        reinterpret_cast<SQLPOINTER>(SQLULEN(qMax(0, seconds))), 0);
    if (SQL_SUCCEEDED(rc)) return true;
    error = Diagnostics(SQL_HANDLE_STMT, FHandle, QStringLiteral("Setting the query time-out failed"));
    return false;
}

bool TOdbcStatement::MoreResults(QString& error)
{
    error.clear();
    const SQLRETURN rc = SQLMoreResults(FHandle);
    if (SQL_SUCCEEDED(rc)) return true;
    if (rc != SQL_NO_DATA)
        error = Diagnostics(SQL_HANDLE_STMT, FHandle, QStringLiteral("Moving to the next result failed"));
    return false;
}

void TOdbcStatement::Cancel()
{
    // Takes no lock, so a caller on another thread must keep the statement from being destroyed
    // meanwhile.
    if (FHandle) SQLCancel(FHandle);
}

// ---- connection

TOdbcConnection::TOdbcConnection()
{
    SQLHENV env = nullptr;
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        // ODBC requires the version to be set before a connection handle can be allocated on the
        // environment.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        FEnv = env;
    }
}

TOdbcConnection::~TOdbcConnection()
{
    Disconnect();
    if (FEnv) SQLFreeHandle(SQL_HANDLE_ENV, FEnv);
}

bool TOdbcConnection::Connect(const QString& connectionString, int loginTimeoutSec, QString& error)
{
    error.clear();
    Disconnect();
    if (!FEnv) {
        error = QStringLiteral("The ODBC environment could not be made");
        return false;
    }
    SQLHDBC dbc = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &dbc))) {
        error = Diagnostics(SQL_HANDLE_ENV, FEnv, QStringLiteral("The ODBC connection could not be made"));
        return false;
    }
    // Has to be set before SQLDriverConnectW, as it governs that call.
    if (loginTimeoutSec > 0)
        SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(loginTimeoutSec)),
                          0);
    SQLWCHAR out[1024];
    SQLSMALLINT outLen = 0;
    const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, const_cast<SQLWCHAR*>(W(connectionString)), SQL_NTS,
                                           out, 1024, &outLen, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        // The diagnostics belong to dbc, so they are read before the handle is freed.
        error = Diagnostics(SQL_HANDLE_DBC, dbc, QStringLiteral("Connecting failed"));
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        return false;
    }
    FDbc = dbc;
    FConnected = true;
    return true;
}

void TOdbcConnection::Disconnect()
{
    if (FDbc) {
        if (FConnected) SQLDisconnect(FDbc);
        SQLFreeHandle(SQL_HANDLE_DBC, FDbc);
    }
    FDbc = nullptr;
    FConnected = false;
}

std::unique_ptr<TOdbcStatement> TOdbcConnection::Prepare(const QString& sql, QString& error)
{
    error.clear();
    if (!FConnected) {
        error = QStringLiteral("Not connected");
        return nullptr;
    }
    std::unique_ptr<TOdbcStatement> st(new TOdbcStatement);
    SQLHSTMT h = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &h))) {
        error = Diagnostics(SQL_HANDLE_DBC, FDbc, QStringLiteral("The statement could not be made"));
        return nullptr;
    }
    // From here the destructor of st frees the handle, also on the failure return below.
    st->FHandle = h;
    if (!SQL_SUCCEEDED(SQLPrepareW(h, const_cast<SQLWCHAR*>(W(sql)), SQL_NTS))) {
        error = Diagnostics(SQL_HANDLE_STMT, h, QStringLiteral("Preparing the statement failed"));
        return nullptr;
    }
    return st;
}

bool TOdbcConnection::ExecuteDirect(const QString& sql, QString& error)
{
    auto st = Prepare(sql, error);
    return st && st->Execute(error);
}

bool TOdbcConnection::TableNames(const QString& catalog, const QString& schema, QStringList& names,
                                 QString& error)
{
    names.clear();
    error.clear();
    if (!FConnected) {
        error = QStringLiteral("Not connected");
        return false;
    }
    std::unique_ptr<TOdbcStatement> st(new TOdbcStatement);
    SQLHSTMT h = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &h))) {
        error = Diagnostics(SQL_HANDLE_DBC, FDbc, QStringLiteral("The statement could not be made"));
        return false;
    }
    st->FHandle = h;
    const QString type = QStringLiteral("TABLE");
    // SQLTablesW makes its own result set without SQL text, so nothing is prepared, and the rows
    // are read with Fetch and Text as after a SELECT. A null catalog or schema leaves that part
    // unrestricted.
    const SQLRETURN rc = SQLTablesW(
        h, catalog.isEmpty() ? nullptr : const_cast<SQLWCHAR*>(W(catalog)), catalog.isEmpty() ? 0 : SQL_NTS,
        schema.isEmpty() ? nullptr : const_cast<SQLWCHAR*>(W(schema)), schema.isEmpty() ? 0 : SQL_NTS,
        nullptr, 0, const_cast<SQLWCHAR*>(W(type)), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        error = Diagnostics(SQL_HANDLE_STMT, h, QStringLiteral("Listing the tables failed"));
        return false;
    }
    while (st->Fetch(error)) {
        // Column 3 of the SQLTables result is TABLE_NAME. The error is tested at once because the
        // next Fetch clears it.
        const QString name = st->Text(3, &error);
        if (!error.isEmpty()) return false;
        names.append(name);
    }
    return error.isEmpty();
}
