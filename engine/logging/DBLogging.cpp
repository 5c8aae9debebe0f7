/*
 * Turns queued comma-text log entries into rows of tbl_logging through a prepared ODBC statement.
 * InsertDmDBLogging checks and cuts an entry, has OpenLocked connect, find or create the table and
 * prepare the statement, then binds and executes. Settings, connection, statement and the record
 * of the last failure share FLock, which must be recursive because locked methods call each other,
 * as OpenLocked does with ConnectionString. The instance pointer and its user count have a
 * separate lock, and CreateDmDBLogging ties the instance's life to its registration as log writer.
 */
#include "DBLogging.h"

#include "AppStorage.h"
#include "Cipher.h"
#include "GlobalDebug.h"
#include "MssqlConnection.h"
#include "Odbc.h"

#include <QDateTime>
#include <QStringList>

namespace {

// InsertDmDBLogging cuts its texts to these widths (255, 100, 15 and 4000), so a column and its
// Cut must change together.
const QString kCreateTable = QStringLiteral(
    "CREATE TABLE tbl_logging (timestamp DATETIME NOT NULL , hostname NVARCHAR(255) NULL , rule_id INT NOT "
    "NULL , rule_name NVARCHAR(100) NULL , log_source NVARCHAR(15) NULL , log_msg NVARCHAR(4000) NOT NULL)");
// The markers are bound by position, 1 to 6, in InsertDmDBLogging; the column order here and the
// bind numbers there must agree.
const QString kInsert = QStringLiteral(
    "INSERT INTO tbl_logging (timestamp , hostname , rule_id , rule_name , log_source , log_msg) VALUES (? , "
    "? "
    ", ? , ? , ? , ?)");

// The first n UTF-16 units, never half a surrogate pair.
QString Cut(const QString& s, qsizetype n)
{
    // With n = 15 and a pair in units 15 and 16, left(15) ends in the first half of that pair;
    // chopping it leaves 14 units.
    if (s.size() <= n) return s;
    QString r = s.left(n);
    if (!r.isEmpty() && r.back().isHighSurrogate()) r.chop(1);
    return r;
}

// Guards gInstance and gUsers. A function-local static is built on first use, so it does not
// depend on the start-up order of other source files.
std::mutex& InstanceLock()
{
    static std::mutex lock;
    return lock;
}
std::shared_ptr<TDmDBLogging> gInstance;
int gUsers = 0;

}  // namespace

TDmDBLogging::TDmDBLogging(QObject* parent)
    : TPersistent(parent),
      FAddress(QStringLiteral("127.0.0.1")),
      FDatabase(QStringLiteral("tempdb")),
      FDriver(QStringLiteral("FreeTDS"))
{
}

TDmDBLogging::~TDmDBLogging()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    CloseLocked(QStringLiteral("DmDBLogging.DataModuleDestroy"), false);
}

QString TDmDBLogging::Address() const
{
    const auto g = Guard();
    return FAddress;
}
// Like the other login setters this leaves an open connection alone: the settings are read when
// OpenLocked next connects, so a change takes effect only after a close.
void TDmDBLogging::SetAddress(const QString& value)
{
    const auto g = Guard();
    FAddress = value;
}
QString TDmDBLogging::Database() const
{
    const auto g = Guard();
    return FDatabase;
}
void TDmDBLogging::SetDatabase(const QString& value)
{
    const auto g = Guard();
    FDatabase = value;
}
QString TDmDBLogging::Username() const
{
    const auto g = Guard();
    return FUsername;
}
void TDmDBLogging::SetUsername(const QString& value)
{
    const auto g = Guard();
    FUsername = value;
}
QString TDmDBLogging::Password() const
{
    const auto g = Guard();
    return FPassword;
}
void TDmDBLogging::SetPassword(const QString& value)
{
    const auto g = Guard();
    FPassword = value;
}
int TDmDBLogging::Authentication() const
{
    const auto g = Guard();
    return FAuthentication;
}
void TDmDBLogging::SetAuthentication(int value)
{
    const auto g = Guard();
    FAuthentication = value;
}
QString TDmDBLogging::Driver() const
{
    const auto g = Guard();
    return FDriver;
}
void TDmDBLogging::SetDriver(const QString& value)
{
    const auto g = Guard();
    FDriver = value;
}
void TDmDBLogging::SetReconnectDelay(int ms)
{
    const auto g = Guard();
    FReconnectDelayMs = ms;
}
void TDmDBLogging::SetLoginTimeout(int seconds)
{
    const auto g = Guard();
    FLoginTimeoutSec = seconds;
}
bool TDmDBLogging::Connected() const
{
    const auto g = Guard();
    return FDb && FDb->Connected();
}

QString TDmDBLogging::GetDecUserPassword() const
{
    return DecodePassword(Password(), ScramblerKey());
}

bool TDmDBLogging::SetEncUserPassword(const QString& value)
{
    bool ok = false;
    const QString enc = EncodePassword(value, ScramblerKey(), &ok);
    if (ok) SetPassword(enc);
    return ok;
}

// Copies the login settings only; the reconnect delay, login timeout, connection and statement
// stay this object's own. A source of another type goes to the base class.
void TDmDBLogging::Assign(const TPersistent& source)
{
    const auto* other = qobject_cast<const TDmDBLogging*>(&source);
    if (!other) return TPersistent::Assign(source);
    if (other == this) return;
    // Read the source first: taking both locks at once could deadlock.
    const QString address = other->Address(), database = other->Database(), user = other->Username(),
                  password = other->Password(), driver = other->Driver();
    const int auth = other->Authentication();
    std::lock_guard<std::recursive_mutex> g(FLock);
    FAddress = address;
    FDatabase = database;
    FUsername = user;
    FPassword = password;
    FAuthentication = auth;
    FDriver = driver;
}

// The login is filled with the unscrambled password, which is why OpenLocked and TestConnection
// mask that text in driver errors.
QString TDmDBLogging::ConnectionString() const
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    TMssqlLogin login;
    login.Driver = FDriver;
    login.Server = FAddress;
    login.Database = FDatabase;
    login.Username = FUsername;
    login.Password = DecodePassword(FPassword, ScramblerKey());
    login.OsLogin = FAuthentication == 1;
    return MssqlConnectionString(login);
}

bool TDmDBLogging::TestConnection(QString& errorMsg) const
{
    QString connection, password;
    int timeout = 5;
    {
        // The lock ends with this block, before the connect: a server that does not answer then
        // holds up this call for the login timeout, but not the inserts of other threads.
        std::lock_guard<std::recursive_mutex> g(FLock);
        connection = ConnectionString();
        password = DecodePassword(FPassword, ScramblerKey());
        timeout = FLoginTimeoutSec;
    }
    TOdbcConnection db;
    QString error;
    const bool ok = db.Connect(connection, timeout, error) && db.ExecuteDirect(QStringLiteral("SELECT 1"), error);
    db.Disconnect();
    if (ok) {
        errorMsg.clear();
        return true;
    }
    // The test for empty matters: replacing an empty string would put the stars between all the
    // characters of the message.
    if (!password.isEmpty()) error.replace(password, QStringLiteral("***"));
    errorMsg = error.trimmed().isEmpty() ? QStringLiteral("Open Logging Database failed") : error.trimmed();
    return false;
}

bool TDmDBLogging::OpenDBConfig(const QString& stepInfo, bool debug, QString& errorMsg)
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    return OpenLocked(stepInfo, debug, errorMsg);
}

// The caller holds FLock. Returns at once when the connection and the statement are both there;
// otherwise it connects, makes sure the table exists and prepares the insert, and success needs
// all of these.
bool TDmDBLogging::OpenLocked(const QString& stepInfo, bool debug, QString& errorMsg)
{
    errorMsg.clear();
    if (FDb && FDb->Connected() && FInsert) return true;
    // A server that just failed is not asked again before the delay is over.
    if (FLastFailure.isValid() && FLastFailure.elapsed() < FReconnectDelayMs) {
        // With a delay of 10000 ms, a call 4 s after a failure gets the stored error back without
        // touching the network; a call after 10 s tries to connect again.
        errorMsg = FLastError;
        return false;
    }
    const QString password = DecodePassword(FPassword, ScramblerKey());
    auto clean = [&](QString text) {
        if (password.size() > 0) text.replace(password, QStringLiteral("***"));
        return text.trimmed();
    };
    if (!FDb) FDb = std::make_unique<TOdbcConnection>();
    bool result = false;
    DebugLog(debug, stepInfo + QStringLiteral(" Open Logging Database.."));
    QString error;
    if (FDb->Connect(ConnectionString(), FLoginTimeoutSec, error)) {
        QStringList tables;
        // SQL Server lists by catalog and schema; drivers without schemas list everything.
        bool listed = FDb->TableNames(FDatabase, QStringLiteral("dbo"), tables, error);
        // An empty list may only mean that the driver knows no such catalog or schema, so the
        // names are asked for once more without a filter before the table counts as missing.
        if (!listed || tables.isEmpty()) listed = FDb->TableNames(QString(), QString(), tables, error);
        bool exists = false;
        for (const QString& t : tables)
            if (t.compare(QLatin1String("tbl_logging"), Qt::CaseInsensitive) == 0) exists = true;
        // Creation needs a listing that worked: after a failed one, a missing name proves nothing
        // about the table.
        if (listed && !exists && FDb->ExecuteDirect(kCreateTable, error)) {
            DebugLog(debug, stepInfo + QStringLiteral(" Create Logging Table Successful"));
            exists = true;
        } else if (exists) {
            DebugLog(debug, stepInfo + QStringLiteral(" Logging Table Already Exists"));
        }
        if (exists) FInsert = FDb->Prepare(kInsert, error);
        result = exists && FInsert;
        if (!result) {
            errorMsg = clean(error);
            DebugLog(debug, stepInfo + QStringLiteral(" Create Logging Table Exception ") + errorMsg);
        }
    } else {
        errorMsg = clean(error);
        DebugLog(debug, stepInfo + QStringLiteral(" Open Configuration Database Exception ") + errorMsg);
    }
    DebugLog(debug, stepInfo + QStringLiteral(" Open Logging Database Result = ") +
                        (result ? QStringLiteral("True") : QStringLiteral("False")));
    if (result) {
        FLastFailure.invalidate();
        FLastError.clear();
    } else {
        // The text must not stay empty: TDatabaseLogger::QueueAndFlush takes a failure without
        // text as a refused entry and deletes it, so an outage would lose rows.
        if (errorMsg.isEmpty()) errorMsg = QStringLiteral("Open Logging Database failed");
        FLastError = errorMsg;
        FLastFailure.start();
        // Also drops a connection that opened but had no usable table or statement, so the next
        // attempt starts from the beginning.
        CloseLocked(stepInfo, debug);
    }
    return result;
}

bool TDmDBLogging::InsertDmDBLogging(const QString& stepInfo, bool debug, const QString& commaText,
                                     QString& errorMsg)
{
    errorMsg.clear();
    try {
        QStringList f;
        // Returning with errorMsg still empty marks the entry itself as bad, and the queue drops
        // it instead of trying it for ever. The empty message below is refused the same way.
        if (!TDatabaseLogger::SplitEntry(commaText, f)) return false;
        QDateTime when;
        // An unreadable time or rule id does not cost the row: the current time and rule id 0
        // stand in.
        if (!TDatabaseLogger::ParseTimestamp(f[0], when)) when = QDateTime::currentDateTime();
        bool ok = false;
        const int ruleId = f[2].toInt(&ok);
        const QString message = Cut(f[5], 4000);
        if (message.isEmpty()) return false;

        // Held from the open to the execute, because the bound values belong to the one shared
        // statement and another thread's bindings must not mix with them.
        std::lock_guard<std::recursive_mutex> g(FLock);
        if (!OpenLocked(stepInfo, debug, errorMsg)) return false;
        DebugLog(debug, stepInfo + QStringLiteral(" Insert Logging Database.."));
        FInsert->BindDateTime(1, when);
        FInsert->BindText(2, Cut(f[1], 255));
        FInsert->BindInt(3, ok ? ruleId : 0);
        FInsert->BindText(4, Cut(f[3], 100));
        FInsert->BindText(5, Cut(f[4], 15));
        FInsert->BindText(6, message);
        QString error;
        if (FInsert->Execute(error)) return true;
        errorMsg =
            error.trimmed().isEmpty() ? QStringLiteral("Insert Logging Database failed") : error.trimmed();
        DebugLog(debug, stepInfo + QStringLiteral(" Insert Logging Database Exception: ") + errorMsg);
        return false;
    } catch (...) {
        if (errorMsg.isEmpty()) errorMsg = QStringLiteral("Insert Logging Database failed");
        return false;
    }
}

bool TDmDBLogging::CloseDBLogging(const QString& stepInfo, bool debug)
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    CloseLocked(stepInfo, debug);
    // A deliberate close lets the next call connect at once.
    FLastFailure.invalidate();
    return !(FDb && FDb->Connected());
}

void TDmDBLogging::CloseLocked(const QString& stepInfo, bool debug)
{
    if (!FDb || !FDb->Connected()) {
        FInsert.reset();
        return;
    }
    DebugLog(debug, stepInfo + QStringLiteral(" Close Logging Database.."));
    // The statement belongs to the connection, so it is released before the disconnect.
    FInsert.reset();
    FDb->Disconnect();
}

// Two users take the count to 2; the first drop leaves 1 and the instance stays, the second
// reaches 0 and frees it. If building the instance throws, the count is not raised and the answer
// is false.
bool CreateDmDBLogging(bool create)
{
    std::shared_ptr<TDmDBLogging> freed;
    try {
        std::lock_guard<std::mutex> g(InstanceLock());
        if (create) {
            if (!gInstance) {
                gInstance = std::make_shared<TDmDBLogging>();
                SetDatabaseLogWriter(gInstance);
            }
            ++gUsers;
            return true;
        }
        // A drop without a matching create leaves the count at 0, so it cannot upset later users.
        if (gUsers > 0) --gUsers;
        if (gUsers == 0 && gInstance) {
            // Unregistering comes first, so no new flush can pick up the instance while it is
            // being let go.
            SetDatabaseLogWriter(nullptr);
            freed = std::move(gInstance);
        }
    } catch (...) {
        return false;
    }
    freed.reset();  // outside the lock; a running flush may still hold it
    return true;
}

bool ReadDmDBLogging(TJvCustomAppStorage& store)
{
    const std::shared_ptr<TDmDBLogging> db = DmDBLogging();
    if (!db) return false;
    // Held over the whole read, so an insert on another thread cannot connect with half-loaded
    // settings; the setters can take the same recursive lock again on this thread.
    db->LockCS();
    try {
        store.ReadPersistent(QStringLiteral("Quillorex\\DmDBLogging"), db.get());
    } catch (...) {
    }
    db->UnlockCS();
    return true;
}

std::shared_ptr<TDmDBLogging> DmDBLogging()
{
    std::lock_guard<std::mutex> g(InstanceLock());
    return gInstance;
}
