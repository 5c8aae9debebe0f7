#include "FileMem.h"

#include "FileNameBytes.h"

bool TDmFileMem::CheckKeySize(const QString& fileName, qint64 fileSize, QString& logInfo)
{
    logInfo.clear();
    try {
        std::lock_guard lock(FStore.Lock());
        const QString key = LowerCase() ? fileName.toLower() : fileName;
        FlushPendingFor(key);
        if (!FStore.IsOpen() && !OpenDB()) {
            logInfo = QStringLiteral("CheckKeySize, DBConnection not Connected");
            return false;
        }
        TSqliteStatement* q = FStore.Stmt(
            QStringLiteral("SELECT 1 FROM tblFileMemory WHERE Filename = ?1 AND Filesize = ?2 LIMIT 1"));
        if (!q) {
            logInfo = QStringLiteral("CheckKeySize Not Active");
            return false;
        }
        q->BindTextBytes(1, NameToBytes(key));
        q->BindInt64(2, fileSize);
        const bool found = q->Next();
        const bool failed = q->Failed();
        const QString why = q->Error();
        q->Reset(true);
        if (failed) {
            logInfo = QStringLiteral("CheckKeySize Exception: ") + why.trimmed();
            return false;
        }
        return found;
    } catch (...) {
        logInfo = QStringLiteral("CheckKeySize Exception: unknown");
        return false;
    }
}
