// Network: mounts for network shares, local addresses, host look-ups and
// the ping. A mount point stands where a drive letter stood; look-ups end
// at a deadline, and every wait ends at once on the rule's stop.

#include "Address.h"
#include "DSiWin32.h"
#include "NetworkMount.h"
#include "Ping.h"
#include "RuleThread.h"
#include "ScriptApiImpl.h"
#include "ScriptApiNet.h"
#include "StringList.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

constexpr int kLookupMs = 10000;
constexpr int kPingTimeoutMs = 5000;
constexpr int kPingPayload = 32;

// Ends a ping's wait when the rule that runs the script is told to stop.
class TStopLink {
public:
    explicit TStopLink(TScriptCall& call) : FThread(ApiEnv(call).Thread)
    {
        if (!FThread) return;
        FHook = FThread->AddCancelHook([this] { FStop.Stop(); });
        if (FThread->Terminated()) FStop.Stop();
    }
    ~TStopLink()
    {
        if (FThread) FThread->RemoveCancelHook(FHook);
    }
    const TProcessStop& Stop() const { return FStop; }

private:
    TRuleThread* FThread;
    int FHook = 0;
    TProcessStop FStop;
};

}  // namespace

QStringList LocalIPv4Addresses()
{
    QStringList out, loopback;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (!::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
        const QString ip = QString::fromLatin1(text);
        if (a->ifa_flags & IFF_LOOPBACK)
            loopback.append(ip);
        else if (!out.contains(ip))
            out.append(ip);
    }
    ::freeifaddrs(list);
    for (const QString& ip : loopback)
        if (!out.contains(ip)) out.append(ip);
    return out;
}

QString ScriptIPAddress(const QString& host)
{
    const QString name = host.trimmed();
    if (name.isEmpty()) {
        // The host name resolves to a loopback alias here: the machine's
        // own interfaces say which address it has.
        const QStringList local = LocalIPv4Addresses();
        return local.isEmpty() ? QString() : local.first();
    }
    if (name.contains(QChar(0))) return QString();
    try {
        const auto found = net::Resolve(name.toStdString(), 0, false, net::TDeadline::After(kLookupMs));
        for (const net::TAddress& a : found)
            if (!a.IsV6()) return QString::fromStdString(a.Ip());
    } catch (const std::exception&) {
    }
    return QString();
}

TPingResult ScriptPing(const QString& host, const TProcessStop* stop)
{
    TPingResult r;
    r.Status = TPingStatus::TimedOut;
    const QString ip = ScriptIPAddress(host);
    in_addr addr{};
    if (host.trimmed().isEmpty() || ip.isEmpty() || ::inet_pton(AF_INET, ip.toLatin1().constData(), &addr) != 1) {
        r.Text = QStringLiteral("host not found");
        return r;
    }
    return IcmpEcho(addr, kPingTimeoutMs, kPingPayload, stop);
}

void BindScriptApiNet(TApiBinder& bind)
{
    // The mount point stands for the drive letter; a letter, or none, gets
    // its folder below the data folder (NetworkMountPoint). The password
    // reaches the mount command through the mount layer's credentials file,
    // never its command line.
    bind("psConnectToNetworkResource", [](TScriptCall& c) {
        const QString resource = c.Str(0), mountPoint = NetworkMountPoint(resource, c.Str(1));
        if (mountPoint.isEmpty() || resource.trimmed().isEmpty()) {
            c.ResultBool(false);
            return;
        }
        for (int i = 0; i < 4; ++i)
            if (c.Str(i).contains(QChar(0))) {
                c.ResultBool(false);
                return;
            }
        // Another share mounted there is unmounted first; a local file
        // system on that folder is not ours to remove (the mount fails).
        const QString current = MountedResource(mountPoint);
        if (!current.isEmpty() && current.startsWith(QStringLiteral("//")) &&
            NormalizeNetworkResource(current).compare(NormalizeNetworkResource(resource), Qt::CaseInsensitive) != 0)
            UnmountNetworkResource(mountPoint);
        const int code = DSiConnectToNetworkResourceEx(resource, mountPoint, c.Str(2), c.Str(3));
        if (code != 0) ApiLog(c, 3, QStringLiteral("psConnectToNetworkResource ") + mountPoint +
                                        QStringLiteral(" failed, code ") + QString::number(code));
        c.ResultBool(code == 0);
    });
    // The letter names the folder that psConnectToNetworkResource mounted
    // for it; no mapping is remembered beyond the session, so the profile
    // flag changes nothing.
    bind("psDisconnectFromNetworkResource", [](TScriptCall& c) {
        QString letter = c.Str(0).trimmed();
        if (letter.isEmpty() && c.Int(0) > 32 && c.Int(0) < 0x10000) letter = QString(QChar(char16_t(c.Int(0))));
        const int code = letter.isEmpty() ? kMountErrNotConnected : DSiDisconnectFromNetworkResourceEx(letter);
        if (code != 0)
            ApiLog(c, 3, QStringLiteral("psDisconnectFromNetworkResource ") + letter +
                             QStringLiteral(" failed, code ") + QString::number(code));
        c.ResultBool(code == 0);
    });
    // Declared psGetIPAddress; names match without regard to case.
    bind("psGetIpAddress", [](TScriptCall& c) { c.ResultStr(ScriptIPAddress(c.Str(0))); });
    bind("psGetIpAddresses", [](TScriptCall& c) {
        TStringList* list = c.List(0);
        if (!list) return;
        for (const QString& ip : LocalIPv4Addresses()) list->Add(ip);
    });
    bind("psPing", [](TScriptCall& c) {
        TStopLink link(c);
        const TPingResult r = ScriptPing(c.Str(0), &link.Stop());
        if (r.Status == TPingStatus::NotPermitted || r.Status == TPingStatus::Failed)
            ApiLog(c, 3, QStringLiteral("psPing ") + c.Str(0) + QStringLiteral(": ") + r.Text);
        c.ResultBool(r.Status == TPingStatus::Ok);
    });
}
