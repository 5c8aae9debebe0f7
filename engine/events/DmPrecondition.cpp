/*
 * Answers the tests of a rule's precondition: whether an address is the machine's own, whether
 * listed hosts answer a ping, and whether a disk percentage lies in its window. The measuring goes
 * through function members that the constructor fills, so a caller can replace each of them. A
 * ping test ties FStop to the rule's source thread, then takes the hosts in turn: the datagram
 * ping first, the raw one when that fails to run. The space tests carry an open or closed state
 * from one call to the next, so their outcome depends on earlier readings.
 */
#include "DmPrecondition.h"

#include "GlobalSystem.h"
#include "NetError.h"
#include "RuleObject.h"
#include "UnitPing.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>

namespace {

const QString kTag = QStringLiteral("[PRECOND]");
constexpr int kPingTimeoutMs = 1000;
constexpr int kRawPingTimeoutMs = 5000;
constexpr int kRawPingPayload = 32;

QString Quoted(const QString& s)
{
    return QStringLiteral("\"") + s + QStringLiteral("\"");
}

// The ";"-separated items, each trimmed, blank ones dropped.
QStringList Items(const QString& list)
{
    QStringList out;
    for (const QString& item : list.split(QLatin1Char(';'))) {
        const QString t = item.trimmed();
        if (!t.isEmpty()) out.append(t);
    }
    return out;
}

// A host that cannot be resolved counts as kPingNoAnswer, not kPingFailed, so CheckPingIndy gives
// NoAnswer and does not claim that the machine is unable to ping.
int DefaultRawPing(const QString& host, int timeoutMs, int& status, const TProcessStop* stop)
{
    net::TAddress address;
    if (!ResolveHostAddress(host, address, status)) return kPingNoAnswer;
    return SendIcmpEcho(address, timeoutMs, TIcmpSocketKind::Raw, status, kRawPingPayload, stop);
}

// A link-local address names an interface too: a zone in the setting must match.
bool SameOwnAddress(const net::TAddress& wanted, const net::TAddress& own)
{
    if (!wanted.SameHost(own)) return false;
    if (!wanted.IsV6() || !own.IsV6() || !wanted.IsLinkLocal()) return true;
    const auto scope = reinterpret_cast<const sockaddr_in6*>(wanted.Raw())->sin6_scope_id;
    // Scope 0 means the setting names no zone: fe80::1 matches on whichever interface has it,
    // while fe80::1%eth0 needs the same interface index.
    return scope == 0 || scope == reinterpret_cast<const sockaddr_in6*>(own.Raw())->sin6_scope_id;
}

// Ends this check's ping waits when the rule's source thread is told to stop.
class TStopLink {
public:
    TStopLink(TDmRule* rule, TProcessStop& stop) : FRule(rule)
    {
        // The reset comes before the hook: a stop left from an earlier check is cleared, and one
        // that arrives through the hook is not wiped out again.
        stop.Reset();
        if (!FRule) return;
        FHook = FRule->SourceThread.AddCancelHook([&stop] { stop.Stop(); });
        // Asked after the hook is in place, so a stop requested before that moment still ends this
        // check.
        if (FRule->SourceThread.Terminated()) stop.Stop();
    }
    ~TStopLink()
    {
        // The hook holds a reference to the stop object, so it must not stay registered after the
        // check.
        if (FRule) FRule->SourceThread.RemoveCancelHook(FHook);
    }

private:
    TDmRule* FRule;
    int FHook = 0;
};

}  // namespace

// CheckPing compares an error with this text to recognise the case, so CheckPingIndy has to report
// it unaltered.
QString PingNotPermittedText()
{
    return QStringLiteral(
        "pinging is not permitted: allow the service's group in net.ipv4.ping_group_range or give it CAP_NET_RAW");
}

bool ListOwnAddresses(QList<net::TAddress>& addresses, QString& error)
{
    addresses.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        error = QStringLiteral("Local addresses cannot be listed: ") + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // getifaddrs also lists interfaces without an address, where ifa_addr is null; the test
        // for null must come before the family is read.
        if (!a->ifa_addr || !(a->ifa_flags & IFF_UP)) continue;
        const int family = a->ifa_addr->sa_family;
        if (family == AF_INET)
            addresses.append(net::TAddress(a->ifa_addr, sizeof(sockaddr_in)));
        else if (family == AF_INET6)
            addresses.append(net::TAddress(a->ifa_addr, sizeof(sockaddr_in6)));
    }
    ::freeifaddrs(list);
    return true;
}

TDmPrecondition::TDmPrecondition(QObject* parent)
    : TPersistent(parent),
      FIncludeIP(QStringLiteral("127.0.0.1")),
      FIncludePing(QStringLiteral("127.0.0.1")),
      FIncludePingFail(QStringLiteral("127.0.0.1"))
{
    Ping = [](const QString& host, int timeoutMs, int& status, const TProcessStop* stop) {
        return PingHost(host, timeoutMs, status, stop);
    };
    PingRaw = DefaultRawPing;
    FreePercentOf = [](const QString& dir) { return GetDiskFreePercent(dir); };
    UsedPercentOf = [](const QString& dir) { return GetDiskUsedPercent(dir); };
    OwnAddresses = ListOwnAddresses;
}

TDmPrecondition::~TDmPrecondition() = default;

void TDmPrecondition::Log(int level, const QString& text)
{
    if (FRule) FRule->UpdateLogging(0, level, kTag, text);
    if (OnLog) OnLog(level, text);
}

// After the reset a reading must exceed the start value again: with start 80 and stop 70, a
// reading of 75 passes in an open window but fails after this call.
void TDmPrecondition::ResetSpaceWindows()
{
    FreeDiskSpaceMem.clear();
    UsedDiskSpaceMem.clear();
    FreeDiskSpaceMemory = false;
    UsedDiskSpaceMemory = false;
}

namespace {

// Whether a setting is written as an address (or a list of them, or a
// mistyped one) rather than a host name: only hexadecimal digits and the
// signs of addresses. An address zone ("%eth0") is part of the address.
bool WrittenAsAddress(const QString& text)
{
    const QString bare = text.section(QLatin1Char('%'), 0, 0);
    if (!IsNotIPAddress(bare)) return true;
    if (bare.isEmpty()) return false;
    for (const QChar c : bare)
        if (!isxdigit(c.toLatin1()) && c != QLatin1Char('.') && c != QLatin1Char(':') && c != QLatin1Char(';') &&
            !c.isSpace())
            return false;
    return true;
}

}  // namespace

bool TDmPrecondition::CheckIncludeIP(QString& error)
{
    const QString text = FIncludeIP.trimmed();
    // A host name (or nothing) is no address to look for: it passes.
    if (!WrittenAsAddress(text)) return true;
    // Numeric only, no name is looked up; several addresses or a mistyped
    // one are never the machine's.
    net::TAddress wanted;
    if (!net::TAddress::FromIp(text.toStdString(), 0, wanted)) {
        const QString bare = text.section(QLatin1Char('%'), 0, 0);
        // Only an address followed by a zone goes on to Resolve. Without a "%" part, bare equals
        // text, and FromIp has already refused it.
        if (bare == text || IsNotIPAddress(bare)) return false;
        try {
            // An address with its zone: the system reads the zone, no name is looked up.
            wanted = net::Resolve(text.toStdString(), 0, true, net::TDeadline::After(kPingLookupMs)).at(0);
        } catch (...) {
            return false;
        }
    }
    QList<net::TAddress> own;
    QString listError;
    if (!OwnAddresses || !OwnAddresses(own, listError)) {
        // The machine cannot tell its addresses: the test passes, the reason is logged.
        error = listError.isEmpty() ? QStringLiteral("Local addresses cannot be listed") : listError;
        return true;
    }
    // Loopback is added by hand, so it matches even when the listing does not contain it.
    net::TAddress loopback;
    net::TAddress::FromIp("127.0.0.1", 0, loopback);
    own.append(loopback);
    for (const net::TAddress& o : own)
        if (SameOwnAddress(wanted, o)) return true;
    return false;
}

// Three outcomes of the datagram ping are told apart: kPingFailed hands over to the raw ping,
// another negative result means NoAnswer, zero or more means Answered. Only CannotPing comes with
// an error text.
TPingVerdict TDmPrecondition::CheckPing(const QString& host, QString& error)
{
    int status = kPingStatusGeneralError;
    int result = kPingNoAnswer;
    try {
        // An empty Ping function acts like a failed datagram socket and leads to the raw ping; an
        // exception becomes NoAnswer without trying it.
        result = Ping ? Ping(host, kPingTimeoutMs, status, &FStop) : kPingFailed;
    } catch (const std::exception& e) {
        Log(1, QStringLiteral("Check Ping Exception Error: ") + QString::fromLocal8Bit(e.what()).trimmed());
        result = kPingNoAnswer;
    }
    // Looked at before the result, since a wait cut short says nothing about the host and must not
    // pass for NoAnswer.
    if (FStop.Stopped()) {
        error = QStringLiteral("Ping stopped");
        return TPingVerdict::CannotPing;
    }
    if (result == kPingFailed) {
        // No datagram socket here (or it failed otherwise): the raw one decides.
        const int datagramStatus = status;
        const TPingVerdict verdict = CheckPingIndy(host, error);
        // When the raw ping lacks permission but the datagram one failed for another reason, the
        // datagram status is the more telling one and replaces the permission text.
        if (verdict == TPingVerdict::CannotPing && datagramStatus != kPingStatusNotPermitted &&
            error == PingNotPermittedText())
            error = QStringLiteral("Ping failed: ") + IcmpStatusName(datagramStatus);
        return verdict;
    }
    if (result < 0) {
        Log(2, QStringLiteral("Check Ping Result: ") + QString::number(result) + QStringLiteral(", ") +
                   IcmpStatusName(status));
        return TPingVerdict::NoAnswer;
    }
    Log(2, QStringLiteral("Check Ping Result: ") + IcmpStatusName(status));
    return TPingVerdict::Answered;
}

// The last resort, with a 5000 ms wait instead of 1000. A kPingFailed here has no further fallback
// and ends as CannotPing.
TPingVerdict TDmPrecondition::CheckPingIndy(const QString& host, QString& error)
{
    int status = kPingStatusGeneralError;
    int result = kPingFailed;
    try {
        result = PingRaw ? PingRaw(host.trimmed(), kRawPingTimeoutMs, status, &FStop) : kPingFailed;
    } catch (const std::exception& e) {
        Log(1, QStringLiteral("Check Ping Exception Error: ") + QString::fromLocal8Bit(e.what()).trimmed());
        result = kPingNoAnswer;
    }
    if (FStop.Stopped()) {
        error = QStringLiteral("Ping stopped");
        return TPingVerdict::CannotPing;
    }
    if (result == kPingFailed) {
        // Not a host that is down: the machine cannot tell.
        error = status == kPingStatusNotPermitted ? PingNotPermittedText()
                                                   : QStringLiteral("Ping failed: ") + IcmpStatusName(status);
        return TPingVerdict::CannotPing;
    }
    Log(2, QStringLiteral("Check Ping using Raw Socket Result: ") +
               (result >= 0 ? QStringLiteral("True") : QStringLiteral("False")));
    return result >= 0 ? TPingVerdict::Answered : TPingVerdict::NoAnswer;
}

bool TDmPrecondition::CheckPingList(const QString& list, QString& error)
{
    const QStringList hosts = Items(list);
    // One link covers the whole list, so a stop during the first ping also keeps the later hosts
    // from being tried.
    TStopLink link(FRule, FStop);
    for (const QString& host : hosts) {
        if (FStop.Stopped()) {
            error = QStringLiteral("Ping stopped");
            return false;
        }
        // Host names are not pinged: they count as answering.
        if (IsNotIPAddress(host.section(QLatin1Char('%'), 0, 0))) continue;
        const TPingVerdict verdict = CheckPing(host, error);
        if (verdict != TPingVerdict::Answered) return false;
    }
    return true;
}

bool TDmPrecondition::CheckIncludePing(QString& error)
{
    return CheckPingList(FIncludePing, error);
}

bool TDmPrecondition::CheckIncludePingFail(QString& error)
{
    // Nothing is inverted here: true means that the addresses answered, just as in
    // CheckIncludePing.
    return CheckPingList(FIncludePingFail, error);
}

namespace {

// The window opens above start and closes at or below stop; a reading that
// failed leaves it as it was.
bool SpaceWindow(int measured, qint64 start, qint64 stop, bool& open)
{
    // With start 20 and stop 10, a closed window stays closed at 15 and opens at 21; once open, it
    // stays open at 15 and closes at 10. The two limits keep a value hovering around one of them
    // from switching the result each time.
    open = open ? measured > stop : measured > start;
    return open;
}

}  // namespace

bool TDmPrecondition::CheckFreeDiskSpace(qint64& percent, QString& error)
{
    int measured = -1;
    try {
        measured = FreePercentOf ? FreePercentOf(FFreeDiskSpaceDir) : -1;
    } catch (...) {
        measured = -1;
    }
    if (measured < 0) {
        // An unreadable directory is reported like a full disk: 0 percent free here, 100 percent
        // used in CheckUsedDiskSpace.
        percent = 0;
        error = QStringLiteral("Free disk space of ") + Quoted(FFreeDiskSpaceDir) +
                QStringLiteral(" cannot be measured");
        return false;
    }
    percent = measured;
    return SpaceWindow(measured, FFreeDiskSpaceStart, FFreeDiskSpaceStop, FreeDiskSpaceMemory);
}

bool TDmPrecondition::CheckUsedDiskSpace(qint64& percent, QString& error)
{
    int measured = -1;
    try {
        measured = UsedPercentOf ? UsedPercentOf(FUsedDiskSpaceDir) : -1;
    } catch (...) {
        measured = -1;
    }
    if (measured < 0) {
        percent = 100;
        error = QStringLiteral("Used disk space of ") + Quoted(FUsedDiskSpaceDir) +
                QStringLiteral(" cannot be measured");
        return false;
    }
    percent = measured;
    return SpaceWindow(measured, FUsedDiskSpaceStart, FUsedDiskSpaceStop, UsedDiskSpaceMemory);
}

void RegisterPreconditionModule()
{
    TRuleModuleRegistry::Global().Register(QStringLiteral("TDmPrecondition"), [](TDmRule& rule) -> QObject* {
        auto* m = new TDmPrecondition;
        // The rule is set before the module is handed out, so its first test can already log and
        // be stopped. It is created without a QObject parent.
        m->SetRule(&rule);
        return m;
    });
}
