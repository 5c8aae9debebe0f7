// Event-log entries of the event module as a real system-log daemon
// (rsyslogd on a private socket) stores them: priority, tag, event id and
// category, and one entry per call whatever the names hold.

#include "EventLog.h"
#include "FileNameBytes.h"
#include "PeerScript.h"
#include "support_DmEvent.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(DmEventSyslog, EntriesAsTheDaemonStoresThem)
{
    TPeerScript peer(QStringLiteral("rsyslog_peer.py"), {});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    const QString old = SyslogSocketPath();
    SetSyslogSocketPath(peer.ReadyValue(QStringLiteral("socket")));
    RuleEnv().BaseName = QStringLiteral("CorventaX");
    TEventRule rule(1);
    TDmEvent e(rule.Rule);
    e.SetUseEvtLog(true);
    e.SetEvtLogInfo(QStringLiteral("Moved %SFN"));

    struct TRow {
        bool Success;
        int Cat, Id;
        QString Name;
        QString Expected;  // priority|message
    } rows[] = {
        {true, 1, 2, QStringLiteral("a.txt"), QStringLiteral("14|[EventID=2 Category=1] Moved a.txt")},
        {false, 2, 7, QStringLiteral("b.txt"), QStringLiteral("11|[EventID=7 Category=2] Moved b.txt")},
        {false, 6, 72, QString::fromUtf8("x\r\ny\x1b[2J.txt"),
         QStringLiteral("11|[EventID=72 Category=6] Moved x\\r\\ny\\x1B[2J.txt")},
        {true, 12, 98, NameFromBytes(QByteArray("bad\xff.txt")),
         QStringLiteral("14|[EventID=98 Category=12] Moved bad\\xFF.txt")},
    };
    for (const TRow& row : rows)
        Fire(e, *rule, row.Success, row.Cat, row.Name, QStringLiteral("/src/"), row.Id);
    e.SetEvtLogInfo(QString(2 * 1024 * 1024, QLatin1Char('z')));
    Fire(e, *rule, false, 2, QStringLiteral("c.txt"), QStringLiteral("/src/"), 7);

    const QString file = peer.ReadyValue(QStringLiteral("file"));
    const QString tag = QStringLiteral("CorventaX[%1]:").arg(::getpid());
    QStringList lines;
    // The daemon writes in its own time, so each poll reads the whole file again; clearing first
    // keeps an earlier partial read from being counted twice.
    auto ours = [&] {
        lines.clear();
        for (const QString& l : QString::fromUtf8(ReadAll(file)).split('\n', Qt::SkipEmptyParts))
            if (!l.contains(QStringLiteral("|peer:|"))) lines << l;
        return lines.size() >= 5;
    };
    ASSERT_TRUE(WaitFor(ours)) << lines.join('\n').toStdString();
    // The wait also ends with more than five lines, as when a line break in a name splits its
    // entry in two.
    EXPECT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    for (int i = 0; i < 4; ++i) {
        const QStringList parts = lines[i].split('|');
        ASSERT_GE(parts.size(), 3) << lines[i].toStdString();
        EXPECT_EQ(parts[1], tag);
        // A message may hold a bar itself, so all parts after the tag are joined again.
        EXPECT_EQ(parts[0] + '|' + parts.mid(2).join('|').trimmed(), rows[i].Expected);
    }
    EXPECT_TRUE(
        lines[4].startsWith(QStringLiteral("11|") + tag + QStringLiteral("| [EventID=7 Category=2] zzz")) ||
        lines[4].startsWith(QStringLiteral("11|") + tag + QStringLiteral("|[EventID=7 Category=2] zzz")))
        << lines[4].left(80).toStdString();
    // The 2097152 characters must have been cut; the extra 100 leave room for priority and tag.
    EXPECT_LT(lines[4].size(), kSyslogMessageBound + 100);
    SetSyslogSocketPath(old);
}

}  // namespace
