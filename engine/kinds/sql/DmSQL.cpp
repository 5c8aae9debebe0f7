/*
 * Opens, closes and cancels the database connection of one SQL cycle. OpenMSSQL picks the reader
 * by driver id, 0 for an SQLite file and 1 for SQL Server through ODBC, and publishes it in
 * FReader only once it is open. FReaderLock covers each swap of that pointer, so CancelSQL can
 * come from another thread and finds either a whole reader or none.
 */
#include "DmSQL.h"

#include "MssqlConnection.h"

TDmSQL::TDmSQL(QObject* parent)
    : TDmRenameSettings(parent), FDBC(new TDmDBConnection(this))
{
    setObjectName(QStringLiteral("DmSQL"));
    FDBC->setObjectName(QStringLiteral("DBC"));
    FDBC->SetDriverId(1);
    FDBC->SetServer(QStringLiteral("LOCALHOST\\SQLEXPRESS"));
    FDBC->SetAuthId(1);
    DirectionId = 0;
}

TDmSQL::~TDmSQL()
{
    CloseMSSQL();
}

bool TDmSQL::OpenMSSQL(const TDmDBConnection& dbc, QString& ErrorMsg)
{
    ErrorMsg.clear();
    if (FReader && FReader->IsOpen()) return true;
    QString error;
    std::unique_ptr<TSqlRowReader> reader;
    switch (dbc.DriverId()) {
        case 0:
            reader = OpenSqliteRowReader(dbc.DatabaseFile(), BusyTimeoutMs, kSqlQueryTimeoutSec, error,
                                         &FCancelled);
            break;
        case 1: {
            TMssqlLogin login;
            login.Driver = SqlServerOdbcDriver();
            login.Server = dbc.Server();
            login.Database = dbc.Database();
            login.Username = dbc.Username();
            login.Password = dbc.GetDecUserPassword();
            login.OsLogin = dbc.AuthId() == 1;
            if (login.OsLogin) error = MssqlOsLoginProblem();
            if (error.isEmpty())
                reader = OpenOdbcRowReader(MssqlConnectionString(login), kSqlLoginTimeoutSec, kSqlQueryTimeoutSec,
                                           error);
            // The driver's error text may repeat parts of the connection string, and the caller
            // logs it, so the password is masked first.
            if (!login.Password.isEmpty()) error.replace(login.Password, QStringLiteral("***"));
            break;
        }
        default:
            error = QStringLiteral("unknown database driver %1").arg(dbc.DriverId());
    }
    if (!reader) {
        ErrorMsg = QStringLiteral("Open Database Exception ") + error.trimmed();
        CloseMSSQL();
        return false;
    }
    std::lock_guard<std::mutex> g(FReaderLock);
    FReader = std::move(reader);
    return true;
}

bool TDmSQL::CloseMSSQL()
{
    // The reader is taken out under the lock but closed outside it, so a slow Close does not hold
    // up CancelSQL.
    std::unique_ptr<TSqlRowReader> reader;
    {
        std::lock_guard<std::mutex> g(FReaderLock);
        reader.swap(FReader);
    }
    if (reader) reader->Close();
    return true;
}

bool TDmSQL::DisconnectSQL(QString& ResultStr)
{
    ResultStr.clear();
    return true;
}

void TDmSQL::CancelSQL()
{
    // The flag goes first: while an SQLite open still waits for a lock there is no FReader to
    // cancel, and the open watches this flag.
    FCancelled.store(true);
    std::lock_guard<std::mutex> g(FReaderLock);
    if (FReader) FReader->Cancel();
}
