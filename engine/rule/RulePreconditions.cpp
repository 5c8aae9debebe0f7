// Whether a rule may run a cycle now. Each outcome is logged only when its
// text changes, so a rule tested every few seconds logs changes only.

#include "RuleObject.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kTag = QStringLiteral("[PRECOND]");

QString Quoted(const QString& s)
{
    return QStringLiteral("\"") + s + QStringLiteral("\"");
}
}  // namespace

bool TDmRule::PrecondLogChanged(QString& memory, const QString& text)
{
    if (memory == text) return false;
    memory = text;
    UpdateLogging(0, 1, kTag, text);
    return true;
}

bool TDmRule::CheckPreCondition()
{
    auto* pc = SlotAs<IRulePrecondition>(QStringLiteral("DmPrecondition"));
    if (!pc) return true;

    if (pc->UseRuleIdNotRunning() && CheckRuleIdRunning(pc->RuleIdNotRunning())) {
        UpdateLogging(0, 1, kTag, QStringLiteral("RuleId Running, Exit"));
        return false;
    }

    if (pc->UseExcludeDates()) {
        try {
            // Today at 00:00 as seconds since 1970-01-01 00:00, no time-zone conversion.
            const QDate today = pc->Today();
            const qint64 seconds = qint64(QDate(1970, 1, 1).daysTo(today)) * 86400;
            const QString key = QString::number(seconds);
            if (pc->ExcludeDates().contains(key)) {
                PrecondLogChanged(pc->ExcludeDateMem, QStringLiteral("Current Date in Exlude List, Exit"));
                return false;
            }
            PrecondLogChanged(pc->ExcludeDateMem,
                              QStringLiteral("Current Date not in Exlude List, Continue"));
        } catch (const std::exception& e) {
            // A date test that cannot be made does not let the rule run.
            UpdateLogging(0, 1, kTag,
                          QStringLiteral("Current Date in Exclude List Exception: ") +
                              QString::fromLocal8Bit(e.what()).trimmed());
            return false;
        }
    }

    // Why a test could not be made as asked; said once while it stays.
    auto reason = [this](QString& memory, const QString& error) {
        if (error.isEmpty())
            memory.clear();
        else
            PrecondLogChanged(memory, error);
    };

    if (pc->UseIncludeIP()) {
        QString error;
        // A machine that cannot list its addresses passes, with the reason.
        const bool ok = pc->CheckIncludeIP(error);
        reason(pc->IncludeIPErrorMem, error);
        const QString head = QStringLiteral("IP address ") + Quoted(pc->IncludeIP());
        if (!ok) {
            PrecondLogChanged(pc->IncludeIPMem, head + QStringLiteral(" not Valid, Exit"));
            return false;
        }
        PrecondLogChanged(pc->IncludeIPMem, head + QStringLiteral(" Valid, Continue"));
    }

    if (pc->UseIncludePing()) {
        QString error;
        const bool ok = pc->CheckIncludePing(error) && error.isEmpty();
        reason(pc->IncludePingErrorMem, error);
        const QString head = QStringLiteral("Ping to address ") + Quoted(pc->IncludePing());
        if (!ok) {
            PrecondLogChanged(pc->IncludePingMem, head + QStringLiteral(" Failed, Exit"));
            return false;
        }
        PrecondLogChanged(pc->IncludePingMem, head + QStringLiteral(" Successful, Continue"));
    }

    if (pc->UseIncludePingFail()) {
        QString error;
        const bool answered = pc->CheckIncludePingFail(error);
        reason(pc->IncludePingFailErrorMem, error);
        const QString head = QStringLiteral("Ping to address ") + Quoted(pc->IncludePingFail());
        if (!error.isEmpty()) {
            // Hosts that could not be pinged are not taken for hosts that are
            // down: the rule waits, and the reason line says how to allow it.
            PrecondLogChanged(pc->IncludePingFailMem, head + QStringLiteral(" cannot be checked, Exit"));
            return false;
        }
        if (answered) {
            PrecondLogChanged(pc->IncludePingFailMem, head + QStringLiteral(" Successful, Exit"));
            return false;
        }
        PrecondLogChanged(pc->IncludePingFailMem, head + QStringLiteral(" Failed, Continue"));
    }

    auto diskTest = [&](bool use, const QString& what, const QString& dir, QString& memory, QString& errorMemory,
                        bool (IRulePrecondition::*check)(qint64&, QString&)) {
        if (!use) return true;
        qint64 percent = 0;
        QString error;
        const bool ok = (pc->*check)(percent, error) && error.isEmpty();
        reason(errorMemory, error);
        const QString head = what + Quoted(dir) + QStringLiteral(" ") + QString::number(percent);
        if (!ok) {
            PrecondLogChanged(memory, head + QStringLiteral("% Failed, Exit"));
            return false;
        }
        PrecondLogChanged(memory, head + QStringLiteral("% Successful, Continue"));
        return true;
    };
    if (!diskTest(pc->UseFreeDiskSpace(), QStringLiteral("Check Free Disk Space of "), pc->FreeDiskSpaceDir(),
                  pc->FreeDiskSpaceMem, pc->FreeDiskSpaceErrorMem, &IRulePrecondition::CheckFreeDiskSpace))
        return false;
    if (!diskTest(pc->UseUsedDiskSpace(), QStringLiteral("Check Used Disk Space of "), pc->UsedDiskSpaceDir(),
                  pc->UsedDiskSpaceMem, pc->UsedDiskSpaceErrorMem, &IRulePrecondition::CheckUsedDiskSpace))
        return false;

    if (pc->UseFileExists()) {
        pc->FileExistsValidCopy = true;
        const QString file = pc->FileExists();
        if (!file.isEmpty()) {
            const QString head = QStringLiteral("Check File Exists ") + Quoted(file);
            struct stat st;
            const QByteArray name = QFile::encodeName(file);
            if (::stat(name.constData(), &st) != 0 || ::lstat(name.constData(), &st) != 0) {
                pc->FileExistsSeen = TFileIdentity();
                PrecondLogChanged(pc->FileExistsMem, head + QStringLiteral(" Exists Failed, Exit"));
                return false;
            }
            // The name's own entry (a link itself, not its target) is what gets deleted.
            pc->FileExistsSeen = TFileIdentity::Of(st);
            PrecondLogChanged(pc->FileExistsMem, head + QStringLiteral(" Exists Successful, Continue"));
        }
    }
    return true;
}

namespace {

// The same trigger: a file written anew meanwhile differs in one of these.
bool SameTrigger(const TFileIdentity& a, const TFileIdentity& b)
{
    return a.SameFile(b) && a.Size == b.Size && a.MTimeNs == b.MTimeNs;
}

}  // namespace

void TDmRule::RemoveFileExistsTrigger(IRulePrecondition& pc)
{
    const QString file = pc.FileExists();
    const TFileIdentity seen = pc.FileExistsSeen;
    pc.FileExistsSeen = TFileIdentity();
    if (file.isEmpty() || !seen.Valid()) return;
    const QByteArray name = QFile::encodeName(file);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0) return;
    if (!SameTrigger(seen, TFileIdentity::Of(st))) {
        UpdateLogging(0, 1, kTag, QStringLiteral("Check File Exists ") + Quoted(file) +
                                      QStringLiteral(" was written again during the cycle, not deleted"));
        return;
    }
    // Moved aside first, so a file written in between is never the one deleted.
    const QByteArray aside = name + ".cx-delete-" + QByteArray::number(qint64(::getpid())) + '-' +
                             QByteArray::number(qint64(st.st_ino));
    if (::rename(name.constData(), aside.constData()) != 0) {
        UpdateLogging(0, 1, kTag, QStringLiteral("Check File Exists ") + Quoted(file) +
                                      QStringLiteral(" cannot be deleted: ") +
                                      QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    if (::lstat(aside.constData(), &st) == 0 && SameTrigger(seen, TFileIdentity::Of(st))) {
        ::unlink(aside.constData());
        return;
    }
    // Replaced just now: put it back unless yet another one took the name.
    if (::renameat2(AT_FDCWD, aside.constData(), AT_FDCWD, name.constData(), RENAME_NOREPLACE) == 0) {
        UpdateLogging(0, 1, kTag, QStringLiteral("Check File Exists ") + Quoted(file) +
                                      QStringLiteral(" was written again during the cycle, not deleted"));
        return;
    }
    UpdateLogging(0, 1, kTag, QStringLiteral("Check File Exists ") + Quoted(file) +
                                  QStringLiteral(" was written again during the cycle, kept as ") +
                                  Quoted(QFile::decodeName(aside)));
}
