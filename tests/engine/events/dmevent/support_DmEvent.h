#pragma once

// What the event tests share: a rule with its log collected, a stand-in for
// the system log's socket, a popup presenter that records, a stand-in sound
// player, and wave files.

#include "DmEvent.h"
#include "RuleObject.h"
#include "RulePopup.h"
#include "TestSupport.h"

#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

struct TLogLine {
    int Level;
    QString Text;
    bool MainThread;
};

class TLineLog : public IRuleLogger {
public:
    void RuleLog(int options, int level, const QString& tag, const QString& text) override;
    std::vector<TLogLine> Lines() const;
    int Count(const QString& part) const;  // lines containing part
    bool Has(const QString& part) const { return Count(part) > 0; }
    int CountExact(const QString& text) const;

private:
    mutable std::mutex FLock;
    std::vector<TLogLine> FLines;
};

// A rule of its own with a display name; its lines go to Log.
struct TEventRule {
    explicit TEventRule(int id);
    ~TEventRule();
    TDmRule& operator*() { return *Rule; }
    TDmRule* operator->() { return Rule; }
    TDmRule* Rule;
    TLineLog Log;
    bool InList = false;
    // Puts the rule into the global rule list (which then owns it).
    void AddToList();
};

// A datagram socket standing for the system log; the engine writes there
// while the sink lives.
class TSyslogSink {
public:
    explicit TSyslogSink(const QString& path);
    ~TSyslogSink();
    bool Bound() const { return FFd >= 0; }
    // The datagrams received so far.
    QStringList Take();
    int Fd() const { return FFd; }

private:
    int FFd = -1;
    QString FOld;
};

class TFakePresenter : public IRulePopupPresenter {
public:
    TFakePresenter() { SetRulePopupPresenter(this); }
    ~TFakePresenter() override { SetRulePopupPresenter(nullptr); }
    bool ShowPopup(TDmRule& rule, const TRulePopup& popup) override;
    void ClosePopups(TDmRule& rule) override;
    std::vector<TRulePopup> Shown() const;
    int Closed() const { return FClosed.load(); }
    std::atomic<bool> Throw{false};
    std::atomic<bool> Answer{true};

private:
    mutable std::mutex FLock;
    std::vector<TRulePopup> FShown;
    std::atomic<int> FClosed{0};
};

// A folder with an "aplay" that writes its arguments, one a line, to
// plays.log and then runs the given shell line (e.g. "exec sleep 600").
class TStandInPlayer {
public:
    explicit TStandInPlayer(const QString& then = QString());
    ~TStandInPlayer();
    QString Folder() const { return FDir.Path() + QStringLiteral("/bin"); }
    // Argument lists of the plays so far (one entry per play).
    QStringList Plays() const;
    QString Marker() const { return FDir.File(QStringLiteral("started")); }

private:
    TTempDir FDir;
};

// A PCM wave whose header claims claimedMs of sound at 8000 bytes/s; it
// holds dataBytes bytes of samples.
QByteArray WaveBytes(qint64 claimedMs, int dataBytes = 0);

// Calls the event as the engine's callers do (a file in "/src/sub/").
void Fire(TDmEvent& event, TDmRule& rule, bool success, int cat,
          const QString& name = QStringLiteral("a.txt"), const QString& subPath = QStringLiteral("/src/sub/"),
          int eventId = 2);
