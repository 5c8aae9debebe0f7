/*
 * Reads the rows of one query from SQLite or from an ODBC source through the TSqlRowReader
 * interface. A factory opens the reader, Execute prepares the query, then Next steps through the
 * rows and Value hands out columns of the current one. Cancel may arrive from another thread, so
 * each reader has a mutex that lets it use the statement or database without either being closed
 * meanwhile. A cancel is permanent for that reader, and both readers report a cancel or a time-out
 * in words of their own.
 */
#include "SqlRowReader.h"

#include "Odbc.h"
#include "SqliteDb.h"

#include <QElapsedTimer>

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

QString CancelledText()
{
    return QStringLiteral("The query was cancelled");
}

QString TimedOutText(int seconds)
{
    return QStringLiteral("The query ran longer than %1 seconds and was stopped").arg(seconds);
}

// ---- SQLite

class TSqliteRowReader : public TSqlRowReader {
public:
    TSqliteRowReader(int queryTimeoutSec) : FTimeoutSec(queryTimeoutSec) {}
    ~TSqliteRowReader() override { Close(); }

    bool Open(const QString& file, int busyTimeoutMs, const std::atomic<bool>* stop, QString& error)
    {
        TSqliteOpenOptions o;
        o.Stop = stop;
        o.Create = false;
        o.ReadOnly = true;
        o.Wal = false;  // the file's journal mode is not ours to change
        o.BusyTimeoutMs = busyTimeoutMs;
        o.SingleThread = true;
        std::lock_guard<std::mutex> g(FLock);
        if (!FDb.Open(file, o, &error)) return false;
        // SQLite calls Progress about every 1000 virtual machine instructions during a step; a
        // non-zero answer makes the step fail as interrupted.
        sqlite3_progress_handler(FDb.Handle(), 1000, &TSqliteRowReader::Progress, this);
        return true;
    }

    bool IsOpen() const override { return FDb.IsOpen(); }

    void Close() override
    {
        std::lock_guard<std::mutex> g(FLock);
        // Assigning null finalises the statement, which has to come before its connection closes.
        FRaw = nullptr;
        FDb.Close();
    }

    bool Execute(const QString& sql, const QStringList& params, QString& error) override
    {
        error.clear();
        if (!FDb.IsOpen()) {
            error = QStringLiteral("Not connected");
            return false;
        }
        // The time limit covers the whole query from here, including the time the caller spends
        // between rows.
        FClock.start();
        FTimedOut = false;
        const QByteArray text = sql.toUtf8();
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        if (Stopped(error)) return false;
        int rc = sqlite3_prepare_v2(FDb.Handle(), text.constData(), int(text.size()), &stmt, &tail);
        if (rc != SQLITE_OK || !stmt) {
            // A stop that came while it was prepared says so.
            if (!Stopped(error)) error = rc != SQLITE_OK ? Failure() : QStringLiteral("The query is empty");
            if (stmt) sqlite3_finalize(stmt);
            return false;
        }
        // One statement, one result: a second one would be left unread.
        sqlite3_stmt* next = nullptr;
        const char* end = text.constData() + text.size();
        // tail points behind the first statement. "SELECT 1; " leaves only a blank, which compiles
        // to no statement and passes; "SELECT 1; SELECT 2" yields a second one and is refused.
        if (tail && tail < end &&
            sqlite3_prepare_v2(FDb.Handle(), tail, int(end - tail), &next, nullptr) == SQLITE_OK && next) {
            sqlite3_finalize(next);
            sqlite3_finalize(stmt);
            error = QStringLiteral("The query holds more than one statement");
            return false;
        }
        if (sqlite3_bind_parameter_count(stmt) != params.size()) {
            sqlite3_finalize(stmt);
            error = QStringLiteral("The query has %1 parameter markers for %2 values")
                        .arg(sqlite3_bind_parameter_count(stmt))
                        .arg(params.size());
            return false;
        }
        for (int i = 0; i < params.size(); ++i) {
            const QByteArray v = params[i].toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, as v is gone after each pass. SQLite
            // numbers parameters from 1.
            sqlite3_bind_text(stmt, i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
        }
        FNames.clear();
        for (int c = 0; c < sqlite3_column_count(stmt); ++c)
            FNames.append(QString::fromUtf8(sqlite3_column_name(stmt, c)));
        std::lock_guard<std::mutex> g(FLock);
        FRaw = stmt;
        return true;
    }

    QStringList ColumnNames() const override { return FNames; }

    int Next(QString& error) override
    {
        error.clear();
        if (!FRaw) {
            error = QStringLiteral("No query is open");
            return -1;
        }
        if (Stopped(error)) return -1;
        const int rc = sqlite3_step(FRaw);
        if (rc == SQLITE_ROW) return 1;
        if (rc == SQLITE_DONE) return 0;
        if (!Stopped(error)) error = Failure();
        return -1;
    }

    // column counts from 0, and a row must be current. The view points into memory of SQLite and
    // is good only until the next call of Next, Execute or Close, so copy what must last.
    bool Value(int column, QByteArrayView& utf8, bool& isNull, QString&) override
    {
        isNull = sqlite3_column_type(FRaw, column) == SQLITE_NULL;
        if (isNull) {
            utf8 = QByteArrayView();
            return true;
        }
        // The text is asked for before its size, because the conversion to UTF-8 can change the
        // number of bytes.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(FRaw, column));
        utf8 = QByteArrayView(p, sqlite3_column_bytes(FRaw, column));
        return true;
    }

    void Cancel() override
    {
        // Set before the interrupt, which affects only statements already running; Progress and
        // Stopped catch the rest through the flag.
        FCancelled.store(true);
        std::lock_guard<std::mutex> g(FLock);
        if (FDb.IsOpen()) FDb.Interrupt();
    }

private:
    // Runs on the thread that is stepping, so FClock and FTimedOut need no lock. A limit of 30
    // stops the query at the first check after 30000 ms.
    static int Progress(void* self)
    {
        auto* r = static_cast<TSqliteRowReader*>(self);
        if (r->FCancelled.load()) return 1;
        if (r->FTimeoutSec > 0 && r->FClock.isValid() && r->FClock.elapsed() > qint64(r->FTimeoutSec) * 1000) {
            r->FTimedOut = true;
            return 1;
        }
        return 0;
    }
    // Callers pass an empty error: the answer is whether it holds a text afterwards. A cancel goes
    // before a time-out.
    bool Stopped(QString& error) const
    {
        if (FCancelled.load()) error = CancelledText();
        else if (FTimedOut) error = TimedOutText(FTimeoutSec);
        return !error.isEmpty();
    }
    QString Failure() const { return QString::fromUtf8(sqlite3_errmsg(FDb.Handle())); }

    struct TRaw {
        sqlite3_stmt* P = nullptr;
        TRaw& operator=(sqlite3_stmt* s)
        {
            if (P) sqlite3_finalize(P);
            P = s;
            return *this;
        }
        operator sqlite3_stmt*() const { return P; }
        explicit operator bool() const { return P != nullptr; }
        ~TRaw() { *this = nullptr; }
    };

    std::mutex FLock;  // Cancel against Close
    TSqliteDb FDb;
    TRaw FRaw;
    QStringList FNames;
    int FTimeoutSec = 0;
    QElapsedTimer FClock;
    bool FTimedOut = false;
    std::atomic<bool> FCancelled{false};
};

// ---- ODBC

class TOdbcRowReader : public TSqlRowReader {
public:
    TOdbcRowReader(int queryTimeoutSec) : FTimeoutSec(queryTimeoutSec) {}
    ~TOdbcRowReader() override { Close(); }

    bool Open(const QString& connection, int loginTimeoutSec, QString& error)
    {
        return FDb.Connect(connection, loginTimeoutSec, error);
    }
    bool IsOpen() const override { return FDb.Connected(); }

    void Close() override
    {
        // The repeater takes FLock, so joining it while holding that lock could hang; it therefore
        // ends first, and only then does the statement go, before its connection.
        StopCancelRepeater();
        {
            std::lock_guard<std::mutex> g(FLock);
            FStmt.reset();
        }
        FDb.Disconnect();
    }

    bool Execute(const QString& sql, const QStringList& params, QString& error) override
    {
        error.clear();
        FTimer.start();
        std::unique_ptr<TOdbcStatement> st = FDb.Prepare(sql, error);
        if (!st) return false;
        if (FTimeoutSec > 0 && !st->SetQueryTimeout(FTimeoutSec, error)) return false;
        for (int i = 0; i < params.size(); ++i) st->BindText(i + 1, params[i]);
        // Execute runs through raw without FLock, so that Cancel can take the lock and reach the
        // statement during a long run.
        TOdbcStatement* raw = st.get();
        {
            std::lock_guard<std::mutex> g(FLock);
            FStmt = std::move(st);
        }
        // A cancel that came before FStmt was set had no statement of this query to stop, so the
        // flag is tested after the hand-over.
        if (FCancelled.load()) {
            error = CancelledText();
            return false;
        }
        StartCancelRepeater();
        if (!raw->Execute(error)) return Fail(error);
        // Row counts of statements before the first result set are skipped.
        for (;;) {
            // An INSERT followed by a SELECT first shows a result with no columns; MoreResults
            // then reaches the SELECT and its names end the loop.
            if (!raw->ColumnNames(FNames, error)) return Fail(error);
            if (!FNames.isEmpty()) return true;
            if (!raw->MoreResults(error)) {
                if (!error.isEmpty()) return Fail(error);
                return true;  // no result set at all: no rows
            }
        }
    }

    QStringList ColumnNames() const override { return FNames; }

    int Next(QString& error) override
    {
        error.clear();
        if (!FStmt) {
            error = QStringLiteral("No query is open");
            return -1;
        }
        if (FNames.isEmpty()) return 0;
        if (FStmt->Fetch(error)) return 1;
        if (error.isEmpty()) return 0;
        Fail(error);
        return -1;
    }

    bool Value(int column, QByteArrayView& utf8, bool& isNull, QString& error) override
    {
        QString e;
        const QString v = FStmt->Text(column + 1, &e);
        if (!e.isEmpty()) {
            error = e;
            Fail(error);
            return false;
        }
        isNull = v.isNull();
        // FValue keeps the bytes alive for the view, so the view is good only until the next Value
        // call.
        FValue = v.toUtf8();
        utf8 = FValue;
        return true;
    }

    void Cancel() override
    {
        {
            // The flag is set under FRepeatLock so that the repeater cannot test it, miss the
            // change and then wait through the notification.
            std::lock_guard<std::mutex> w(FRepeatLock);
            FCancelled.store(true);
        }
        FRepeatWake.notify_all();
        std::lock_guard<std::mutex> g(FLock);
        if (FStmt) FStmt->Cancel();
    }

private:
    // A driver's cancel acts only on a statement it is running: one that
    // arrives between our check and the driver's start of the run is lost.
    // So once cancelled, the cancel is repeated until the reader closes.
    void StartCancelRepeater()
    {
        if (FRepeater.joinable()) return;
        FRepeatStop = false;
        FRepeater = std::thread([this] {
            std::unique_lock<std::mutex> w(FRepeatLock);
            while (!FRepeatStop) {
                // Waits without polling until a cancel or a stop is signalled; the loop tests both
                // flags again after each wake.
                if (!FCancelled.load()) {
                    FRepeatWake.wait(w);
                    continue;
                }
                {
                    std::lock_guard<std::mutex> g(FLock);
                    if (FStmt) FStmt->Cancel();
                }
                FRepeatWake.wait_for(w, std::chrono::milliseconds(50));
            }
        });
    }

    void StopCancelRepeater()
    {
        if (!FRepeater.joinable()) return;
        {
            std::lock_guard<std::mutex> w(FRepeatLock);
            FRepeatStop = true;
        }
        FRepeatWake.notify_all();
        FRepeater.join();
    }

    // A failure after a cancel or past the time-out says so.
    bool Fail(QString& error)
    {
        // The driver ends an overlong run itself, so the elapsed time tells whether its error came
        // past the limit; its own text is kept in brackets. The result is false in every case, so
        // callers can return it directly.
        if (FCancelled.load()) error = CancelledText();
        else if (FTimeoutSec > 0 && FTimer.elapsed() >= qint64(FTimeoutSec) * 1000)
            error = TimedOutText(FTimeoutSec) + QStringLiteral(" (") + error + QLatin1Char(')');
        return false;
    }

    // Guards FStmt against Cancel and the repeater while it is replaced or released.
    std::mutex FLock;
    TOdbcConnection FDb;
    std::unique_ptr<TOdbcStatement> FStmt;
    QByteArray FValue;
    QStringList FNames;
    int FTimeoutSec = 0;
    QElapsedTimer FTimer;
    std::atomic<bool> FCancelled{false};
    std::mutex FRepeatLock;
    std::condition_variable FRepeatWake;
    bool FRepeatStop = false;
    std::thread FRepeater;
};

}  // namespace

std::unique_ptr<TSqlRowReader> OpenSqliteRowReader(const QString& file, int busyTimeoutMs,
                                                   int queryTimeoutSec, QString& error,
                                                   const std::atomic<bool>* stop)
{
    auto r = std::make_unique<TSqliteRowReader>(queryTimeoutSec);
    if (!r->Open(file, busyTimeoutMs, stop, error)) return nullptr;
    return r;
}

std::unique_ptr<TSqlRowReader> OpenOdbcRowReader(const QString& connectionString, int loginTimeoutSec,
                                                 int queryTimeoutSec, QString& error)
{
    auto r = std::make_unique<TOdbcRowReader>(queryTimeoutSec);
    if (!r->Open(connectionString, loginTimeoutSec, error)) return nullptr;
    return r;
}
