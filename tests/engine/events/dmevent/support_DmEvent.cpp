#include "support_DmEvent.h"

#include "EventLog.h"
#include "RuleList.h"
#include "SoundPlayer.h"
#include "UnitTypesRuleOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

void TLineLog::RuleLog(int, int level, const QString&, const QString& text)
{
    // Needs a living QCoreApplication, whose thread counts as the main one.
    const bool main = QThread::currentThread() == QCoreApplication::instance()->thread();
    std::lock_guard g(FLock);
    FLines.push_back({level, text, main});
}

std::vector<TLogLine> TLineLog::Lines() const
{
    std::lock_guard g(FLock);
    return FLines;
}

int TLineLog::Count(const QString& part) const
{
    std::lock_guard g(FLock);
    int n = 0;
    for (const TLogLine& l : FLines) n += l.Text.contains(part) ? 1 : 0;
    return n;
}

int TLineLog::CountExact(const QString& text) const
{
    std::lock_guard g(FLock);
    int n = 0;
    for (const TLogLine& l : FLines) n += l.Text == text ? 1 : 0;
    return n;
}

TEventRule::TEventRule(int id) : Rule(new TDmRule(id))
{
    Rule->DmRuleOptions->SetDisplayName(QStringLiteral("Rule%1").arg(id));
    Rule->SetExtraLogger(&Log);
}

TEventRule::~TEventRule()
{
    // Threads stop first, and the logger is detached before Log, a member of this object, is
    // destroyed.
    Rule->StopThreads();
    Rule->SetExtraLogger(nullptr);
    if (InList)
        TRuleList::Global().Remove(QString::number(Rule->RuleID));
    else
        delete Rule;
}

void TEventRule::AddToList()
{
    // If Add refuses the rule, InList stays false and the destructor deletes the rule itself.
    InList = TRuleList::Global().Add(Rule);
}

TSyslogSink::TSyslogSink(const QString& path) : FOld(SyslogSocketPath())
{
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    std::memcpy(addr.sun_path, p.constData(),
                size_t(std::min<qsizetype>(p.size(), sizeof(addr.sun_path) - 1)));
    // After a failed bind FFd is -1, which is what Bound() reports.
    if (FFd >= 0 && ::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(FFd);
        FFd = -1;
    }
    SetSyslogSocketPath(path);
}

TSyslogSink::~TSyslogSink()
{
    SetSyslogSocketPath(FOld);
    if (FFd >= 0) ::close(FFd);
}

QStringList TSyslogSink::Take()
{
    QStringList out;
    QByteArray buf(1 << 20, '\0');
    for (;;) {
        // One recv takes one datagram; MSG_DONTWAIT makes an empty queue return -1, which ends the
        // loop instead of blocking.
        const ssize_t n = ::recv(FFd, buf.data(), size_t(buf.size()), MSG_DONTWAIT);
        if (n < 0) break;
        out << QString::fromUtf8(buf.constData(), int(n));
    }
    return out;
}

bool TFakePresenter::ShowPopup(TDmRule&, const TRulePopup& popup)
{
    if (Throw.load()) throw std::runtime_error("no desktop session");
    std::lock_guard g(FLock);
    // Recorded whatever Answer says, so a refused popup still counts in Shown(); one that threw
    // above does not.
    FShown.push_back(popup);
    return Answer.load();
}

void TFakePresenter::ClosePopups(TDmRule&)
{
    FClosed.fetch_add(1);
}

std::vector<TRulePopup> TFakePresenter::Shown() const
{
    std::lock_guard g(FLock);
    return FShown;
}

TStandInPlayer::TStandInPlayer(const QString& then)
{
    // Each play appends its arguments and a closing "--" before the marker is created, so once the
    // marker exists that play is fully logged, even if the last shell line never returns.
    const QString script = QStringLiteral(
                               "#!/bin/sh\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '%1'\n"
                               "echo -- >> '%1'\n"
                               ": > '%2'\n%3\n")
                               .arg(FDir.File(QStringLiteral("plays.log")), Marker(), then);
    const QString file = FDir.Write(QStringLiteral("bin/aplay"), script.toUtf8());
    ::chmod(QFile::encodeName(file).constData(), 0755);
    SetSoundPlayerSearchPath({Folder()});
}

TStandInPlayer::~TStandInPlayer()
{
    SetSoundPlayerSearchPath({});
}

QStringList TStandInPlayer::Plays() const
{
    QStringList plays;
    QStringList current;
    for (const QString& line :
         QString::fromUtf8(ReadAll(FDir.File(QStringLiteral("plays.log")))).split('\n')) {
        if (line == QLatin1String("--")) {
            // Arguments "-q" and "s.wav" become "-q|s.wav"; lines not yet closed by "--" are left
            // out.
            plays << current.join(QLatin1Char('|'));
            current.clear();
        } else if (!line.isEmpty()) {
            current << line;
        }
    }
    return plays;
}

QByteArray WaveBytes(qint64 claimedMs, int dataBytes)
{
    auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
        return b;
    };
    auto le16 = [](quint16 v) { return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8)); };
    // 8000 bytes/s is 8 per millisecond, so 50 ms claims 400 bytes. The claim is independent of
    // dataBytes: a header can promise an hour with no samples behind it.
    const quint32 claimed = quint32(std::min<qint64>(claimedMs * 8, 0xFFFFFFF0u));
    QByteArray w = "RIFF" + le32(36 + claimed) + "WAVE";
    w += "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(8000) + le16(1) + le16(8);
    // 0x80 is the midpoint of unsigned 8-bit samples, so the sound is silence.
    w += "data" + le32(claimed) + QByteArray(dataBytes, char(0x80));
    return w;
}

void Fire(TDmEvent& event, TDmRule& rule, bool success, int cat, const QString& name, const QString& subPath,
          int eventId)
{
    // ExecuteEvents takes the event id before the category, the reverse of the order in Fire.
    event.ExecuteEvents(rule, success, eventId, cat, name, QStringLiteral("/src/"), subPath,
                        QStringLiteral("/dst/"), QString(), 4, QDateTime::currentDateTime(), QString());
}
