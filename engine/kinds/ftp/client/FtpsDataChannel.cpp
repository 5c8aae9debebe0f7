/*
 * Sets up, secures and moves data over the FTP data connection, in passive or active mode.
 * PrepareDataConnection runs before the transfer command and agrees on the type and the address;
 * the connection itself is made afterwards, by ConnectPassiveDataChannel or
 * AcceptActiveDataChannel, and wrapped in TLS by OpenSecureDataChannel when that is configured.
 * Meanwhile WatchControl collects control replies into FAsyncReply, FAsyncFinal and FHeldReplies,
 * which the command code reads later. File bytes then pass through ReadDataBlock or
 * WriteDataBlock, which add compression when FZ is set. A compressed upload must end with
 * FinishModeZStream before the channel is closed.
 */
#include "FtpsClient.h"

#include "FtpsModeZ.h"
#include "NetError.h"

#include <algorithm>
#include <cstring>

namespace {

[[noreturn]] void InvalidReply(int code)
{
    throw EElFTPSUnacceptedReplyError(code, QStringLiteral("Invalid server reply"));
}

}  // namespace

void TElSimpleFTPSClient::ParsePasvReply(const QString& reply, QString& host, int& port)
{
    const int code = reply.left(3).toInt();
    const int comma = reply.indexOf(QLatin1Char(','));
    if (comma < 0) InvalidReply(code);
    int i = comma;
    while (i > 0 && reply[i - 1].isDigit()) --i;
    int values[6];
    for (int n = 0; n < 6; ++n) {
        const int start = i;
        long v = 0;
        while (i < reply.size() && reply[i].isDigit() && i - start < 4) v = v * 10 + reply[i++].digitValue();
        // The loop above takes up to four digits so that an overlong number is noticed here and
        // not split; this also keeps v far from overflow.
        if (i == start || i - start > 3 || v > 255) InvalidReply(code);
        values[n] = int(v);
        if (n < 5) {
            if (i >= reply.size() || reply[i] != QLatin1Char(',')) InvalidReply(code);
            ++i;
        } else if (i < reply.size() && reply[i].isDigit()) {
            InvalidReply(code);
        }
    }
    host = QStringLiteral("%1.%2.%3.%4").arg(values[0]).arg(values[1]).arg(values[2]).arg(values[3]);
    port = values[4] * 256 + values[5];
    // Six values of at most 255 cannot exceed 65535, so in practice this refuses port 0.
    if (port < 1 || port > 65535) InvalidReply(code);
}

// The first character inside the parentheses is the separator, whatever it is. "(|||6446|)" splits
// into three empty fields and then 6446, hence index 3. The caller's port is changed only when the
// reply is valid.
void TElSimpleFTPSClient::ParseEpsvReply(const QString& reply, int& port)
{
    const int code = reply.left(3).toInt();
    const int open = reply.indexOf(QLatin1Char('('));
    const int close = reply.indexOf(QLatin1Char(')'));
    if (open < 0 || close < open) InvalidReply(code);
    const QString inner = reply.mid(open + 1, close - open - 1).trimmed();
    if (inner.size() < 2) InvalidReply(code);
    const QStringList fields = inner.split(inner[0], Qt::KeepEmptyParts);
    if (fields.size() < 4) InvalidReply(code);
    bool ok = false;
    const int p = fields[3].toInt(&ok);
    if (!ok || p < 1 || p > 65535) InvalidReply(code);
    port = p;
}

// Builds the argument for EPRT or PORT: "|2|::1|5001|" for IPv6, "10,0,0,5,19,137" for IPv4 with
// port 5001. An address whose text has a dot takes the comma form, in line with the v6 test in
// PrepareDataConnection that picks the command name.
QString TElSimpleFTPSClient::PortArgument(const net::TAddress& local, int port)
{
    const QString ip = QString::fromStdString(local.Ip());
    if (local.IsV6() && !ip.contains(QLatin1Char('.')))
        return QStringLiteral("|2|%1|%2|").arg(ip).arg(port);
    QString a = ip;
    a.replace(QLatin1Char('.'), QLatin1Char(','));
    return QStringLiteral("%1,%2,%3").arg(a).arg(port / 256).arg(port % 256);
}

// Must run before each transfer command. It closes any earlier data connection, sets the transfer
// type, settles the address and starts with fresh compression state and counters. In passive mode
// nothing is connected yet; in active mode the listener is already open when it returns.
void TElSimpleFTPSClient::PrepareDataConnection(bool imageType)
{
    CloseDataChannel();
    // The server keeps its type between transfers: TYPE I once for a run of
    // binary transfers (a round trip less per file).
    if (imageType) {
        if (!FImageType) SendCmd(QStringLiteral("TYPE I"), {200, 220});
        FImageType = true;
    } else {
        FImageType = false;
        try {
            SendCmd(QStringLiteral("TYPE A"), {200, 220});
        } catch (const EElFTPSUnacceptedReplyError& e) {
            // Code 202 is tolerated for TYPE A, and the transfer goes on.
            if (e.ErrorCode() != 202) throw;
        }
    }
    const net::TAddress peer = FControl->Socket().PeerAddress();
    const bool v6 = peer.IsV6() && !QString::fromStdString(peer.Ip()).contains(QLatin1Char('.'));
    if (PassiveMode) {
        int port = 0;
        QString announced;
        if (v6) {
            SendCmd(QStringLiteral("EPSV"), {229});
            ParseEpsvReply(FLastReply, port);  // the host field is never used
        } else {
            SendCmd(QStringLiteral("PASV"), {227});
            ParsePasvReply(FLastReply, announced, port);
        }
        // Connecting where the reply says would let a server (or a NAT box
        // that rewrote the reply) send our data connection anywhere.
        QString host = QString::fromStdString(peer.Ip());
        // EPSV names no host, so announced stays empty and the control connection's peer is used.
        if (!announced.isEmpty() && announced != host) {
            net::TAddress a;
            net::TAddress::FromIp(announced.toStdString(), port, a);
            // The announced address is followed only when AdjustPasvAddress is off and the address
            // is valid, not loopback and not link-local. Otherwise the peer's address replaces it
            // and only the port is taken from the reply.
            if (!AdjustPasvAddress && a.Valid() && !a.IsLoopback() && !a.IsLinkLocal()) {
                Log(1, QStringLiteral("Passive reply names %1, not the server's %2; connecting to %1 as set up")
                           .arg(announced, host));
                host = announced;
            } else {
                Log(1, QStringLiteral("Passive reply names %1, not the server's %2; connecting to %2")
                           .arg(announced, host));
            }
        }
        FPasvHost = host;
        FPasvPort = port;
    } else {
        // Listening comes first because the port sent to the server is known only once the
        // listener is bound.
        ListenActiveDataChannel();
        const QString arg = PortArgument(FControl->Socket().LocalAddress(), FListener.LocalAddress().Port());
        SendCmd((v6 ? QStringLiteral("EPRT ") : QStringLiteral("PORT ")) + arg, {200, 220});
    }
    // Left-over output or codec state from an earlier transfer would otherwise be mixed into this
    // one.
    FZOut.clear();
    FZOutPos = 0;
    if (FModeZOn)
        FZ = std::make_unique<TFtpsModeZ>(ModeZLevel);
    else
        FZ.reset();
    TotalDataBytesSent = TotalDataBytesReceived = 0;
}

// Switches the server between compressed and stream mode. FModeZOn changes only after the server
// agreed, since PrepareDataConnection creates the codec from it and both sides must match. Asking
// for compression while ModeZSupported is false selects MODE S.
void TElSimpleFTPSClient::ApplyModeZ(bool on)
{
    if (on && ModeZSupported) {
        // The clamp keeps the level to one digit, which the character arithmetic below relies on:
        // 12 becomes 9, and -1 becomes 0.
        const int level = std::clamp(ModeZLevel, 0, 9);
        // A 501 or 504 only rejects the level parameter, so plain MODE Z is tried next.
        const int code = SendCmd(QStringLiteral("MODE Z LEVEL ") + QChar(u'0' + level), {200, 504, 501});
        if (code != 200 && SendCmd(QStringLiteral("MODE Z"), {200, 220}) != 200)
            throw EElFTPSUnacceptedReplyError(FLastReply.left(3).toInt(), QStringLiteral("Unsupported MODE Z parameter"));
        FModeZOn = true;
    } else {
        SendCmd(QStringLiteral("MODE S"), {200, 220});
        FModeZOn = false;
    }
}

// Watches the control connection while a data connection is made. Until
// the data command's first reply came, a reply outside FAsyncCodes ends the
// wait. After it, a failure (4xx, 5xx) ends the wait as the command's final
// reply; any other reply is kept for ReadReply: a quick transfer's 226 can
// arrive before its connection was accepted or its TLS handshake done, and
// taking it here would leave the end of the transfer waiting for nothing.
bool TElSimpleFTPSClient::WatchControl()
{
    // Once a failure is recorded, each later wait of the same command ends at once without reading
    // more.
    if (FAsyncFinal) return true;
    FillControlBuffer(true);
    // One read can bring several replies. If 150 is in FAsyncCodes and "150" and "226" arrive
    // together, 150 goes to FAsyncReply and 226 is queued for ReadReply.
    while (ExtractReply()) {
        bool ok = false;
        const int code = FLastReply.left(3).toInt(&ok);
        if (FLastReply.size() < 4 || !ok || code <= 0) throw EElFTPSError(QStringLiteral("Invalid server reply"));
        if (FAsyncFirst) {
            FAsyncReply = code;
            if (!IsAcceptedCode(code, FAsyncCodes)) return true;
            FAsyncFirst = false;
        } else if (code >= 400) {
            FAsyncFinal = code;
            return true;
        } else {
            FHeldReplies.push_back(FLastReply);
        }
    }
    return false;
}

// Connects to the address stored by PrepareDataConnection. Returns the command's first reply if it
// arrived during the connect, or -1 if it is still to be read. The FAsync fields are reset first,
// because WatchControl would otherwise act on the previous command's replies.
int TElSimpleFTPSClient::ConnectPassiveDataChannel(const TCodes& accept)
{
    FAsyncReply = 0;
    FAsyncFirst = true;
    FAsyncFinal = 0;
    FAsyncCodes = accept;
    net::TSocket s;
    bool connected = false;
    try {
        net::TAddress addr;
        if (!net::TAddress::FromIp(FPasvHost.toStdString(), FPasvPort, addr))
            throw EElFTPSError(QStringLiteral("Connection failed"), net::kErrHostNotFound);
        // The proxy and foSyncDataChannel branches connect without the watch, so replies that come
        // meanwhile stay unread on the control connection and the result is -1.
        if (NetProxy.Active() && UseProxySettingsForDataChannel) {
            s = net::ConnectThrough(NetProxy, addr.Ip(), addr.Port(), UseIPv6, DataDeadline());
            connected = true;
        } else if (Options & foSyncDataChannel) {
            connected = s.Connect({addr}, nullptr, DataDeadline());
        } else {
            net::TWatch watch{FControl->Socket().Fd(), [this] { return WatchControl(); }};
            connected = s.Connect({addr}, nullptr, DataDeadline(), &watch);
        }
    } catch (const net::ENetError& e) {
        throw EElFTPSError(QStringLiteral("Connection failed"), e.Code());
    }
    if (connected) {
        FData = std::make_unique<net::TStream>(std::move(s));
        FLastDataEncrypted = false;
        FLastDataReused = false;
    }
    if (FAsyncReply) {
        // The connection is of no use if it was not made or the server refused the command. The
        // code is still returned so that the caller can report it.
        if (!connected || !IsAcceptedCode(FAsyncReply, accept) || FAsyncFinal) CloseDataChannel();
        return FAsyncReply;
    }
    return -1;
}

void TElSimpleFTPSClient::ListenActiveDataChannel()
{
    FListener.Close();
    try {
        // Listens on the local address of the control connection, the same one
        // PrepareDataConnection announces. The port is cleared because it comes from the
        // DataPortFrom to DataPortTo range.
        net::TAddress local = FControl->Socket().LocalAddress();
        local.SetPort(0);
        FListener.Listen(local, DataPortFrom, DataPortTo);
    } catch (const net::ENetError& e) {
        throw EElFTPSError(QStringLiteral("Can't establish data connection"), e.Code());
    }
}

// Only the server itself may connect: a connection from another host is
// closed and the wait goes on until ListenTimeout.
void TElSimpleFTPSClient::AcceptActiveDataChannel()
{
    const net::TAddress server = FControl->Socket().PeerAddress();
    // A negative ListenTimeout waits without limit, and 0 is raised to 1. The deadline is set
    // once, outside the loop, so refused connections do not prolong the wait.
    const net::TDeadline deadline = ListenTimeout < 0 ? net::TDeadline::Never() : net::TDeadline::After(ListenTimeout == 0 ? 1 : ListenTimeout);
    // The command's first reply was read before this wait.
    FAsyncFirst = false;
    // A failure left from an earlier command would make WatchControl end this wait immediately.
    FAsyncFinal = 0;
    net::TWatch watch{FControl->Socket().Fd(), [this] { return WatchControl(); }};
    for (;;) {
        net::TAddress peer;
        bool timedOut = false;
        net::TSocket s;
        try {
            s = FListener.Accept(deadline, peer, timedOut, &watch);
        } catch (const net::ENetError& e) {
            FListener.Close();
            throw EElFTPSError(QStringLiteral("Socket error"), e.Code());
        }
        // Tested before the timeout, so that a failure reply from the server is reported with its
        // own code and not as a time-out.
        if (FAsyncFinal) {
            FListener.Close();
            throw EElFTPSUnacceptedReplyError(FAsyncFinal, QStringLiteral("Can't establish data connection"));
        }
        if (timedOut || !s.Valid()) {
            FListener.Close();
            throw EElFTPSError(QStringLiteral("Socket error"), net::kErrTimedOut);
        }
        if (!peer.SameHost(server)) {
            Log(1, QStringLiteral("Data connection from %1 refused: only the server %2 may connect")
                       .arg(QString::fromStdString(peer.Ip()), QString::fromStdString(server.Ip())));
            s.Close();
            continue;
        }
        // One connection serves the transfer, so the port is released as soon as the server has
        // connected.
        FListener.Close();
        FData = std::make_unique<net::TStream>(std::move(s));
        FLastDataEncrypted = false;
        FLastDataReused = false;
        break;
    }
    // Here a false result always comes with FAsyncFinal set: with FAsyncFirst false, WatchControl
    // stops the handshake only for a failure reply.
    if (UseSSL && EncryptDataChannel && !OpenSecureDataChannel()) {
        CloseDataChannel();
        throw EElFTPSUnacceptedReplyError(FAsyncFinal);
    }
}

// Each data connection checks its own certificate and host name, and must
// show the control connection's certificate.
bool TElSimpleFTPSClient::OpenSecureDataChannel()
{
    if (!FData) throw EElFTPSError(QStringLiteral("Error occured while establishing SSL/TLS data connection"));
    const bool resume = UseSSLSessionResumption && FControl->Encrypted();
    net::TTlsSession session;
    // A kept session is removed from FSessions when taken, so it is not offered again from there.
    // With none kept, the control connection's session is used; with resumption off, the session
    // stays empty.
    if (resume && !FSessions.empty()) {
        session = FSessions.back();
        FSessions.pop_back();
    } else if (resume) {
        session = FControl->Session();
    }
    // Set before the handshake so that sessions the server issues during it are kept too.
    FData->SetSessionSink([this](const net::TTlsSession& s) { KeepSession(s); });
    // A data connection never goes back to plain text.
    FData->SetReadAhead(true);
    net::TWatch watch{FControl->Socket().Fd(), [this] { return WatchControl(); }};
    bool done = false;
    try {
        done = FData->StartTls(*FTls, TlsHost().toStdString(), session, DataDeadline(), &watch);
    } catch (const net::ENetError& e) {
        Log(1, QStringLiteral("TLS handshake on the data connection failed: ") + QString::fromStdString(e.what()));
        CloseDataChannel();
        if (e.Code() == net::kErrTimedOut)
            throw EElFTPSError(QStringLiteral("Timeout occured while establishing SSL/TLS data connection"),
                               net::kErrTimedOut);
        throw EElFTPSError(QStringLiteral("Error occured while establishing SSL/TLS data connection"), e.Code());
    }
    if (!done) return false;
    try {
        // The check comes before any file data is read or written on this channel.
        CheckCertificate(*FData, true);
    } catch (...) {
        CloseDataChannel();
        throw;
    }
    FLastDataEncrypted = true;
    FLastDataReused = FData->SessionReused();
    return true;
}

// May be called at any time, also when nothing is open: it stops the listener and drops the stream
// if there is one. Errors during the graceful close are ignored and the wait is bounded, since the
// stream is discarded either way.
void TElSimpleFTPSClient::CloseDataChannel()
{
    FListener.Close();
    if (!FData) return;
    try {
        FData->CloseGraceful(net::TDeadline::After(500));
    } catch (const net::ENetError&) {
    }
    FData.reset();
}

// Returns the number of bytes put in buf, with 0 only at the end of the data when size is above
// zero.
size_t TElSimpleFTPSClient::ReadDataBlock(char* buf, size_t size)
{
    if (!FZ) return ReadRawDataBlock(buf, size);
    // Under MODE Z a read hands out inflated bytes; a compressed read may
    // yield none yet, or more than fits, which waits for the next call.
    while (FZOutPos >= FZOut.size()) {
        FZOut.clear();
        FZOutPos = 0;
        // The caller's buffer first holds the compressed bytes and is overwritten below with
        // inflated ones. If 4096 bytes are asked for and a read inflates to 10000, successive
        // calls return 4096, 4096 and 1808 before the connection is read again.
        const size_t n = ReadRawDataBlock(buf, size);
        if (n == 0) {
            // A connection that closes before the compressed stream has ended means a truncated
            // file, which must not pass as a normal end.
            if (!FZ->InflateEnded())
                throw EElFTPSError(QStringLiteral("MODE Z: the data connection ended inside the compressed stream"));
            return 0;
        }
        FZ->Inflate(buf, n, FZOut);
    }
    const size_t n = std::min(size, FZOut.size() - FZOutPos);
    std::memcpy(buf, FZOut.data() + FZOutPos, n);
    FZOutPos += n;
    return n;
}

size_t TElSimpleFTPSClient::ReadRawDataBlock(char* buf, size_t size)
{
    try {
        const size_t chunk = TFtpsRate::Chunk(IncomingSpeedLimit, size);
        size_t n = FData->Read(buf, chunk, DataDeadline());
        // TLS hands out one record a read: the records there already fill
        // the block, for fewer and larger writes of the file.
        if (FData->Encrypted())
            for (long more; n > 0 && n < chunk && (more = FData->TryRead(buf + n, chunk - n)) > 0;)
                n += size_t(more);
        TotalDataBytesReceived += static_cast<long long>(n);
        FInRate.Took(IncomingSpeedLimit, n);
        return n;
    } catch (const net::ENetError& e) {
        Log(1, QStringLiteral("Data connection: ") + QString::fromStdString(e.what()));
        throw EElFTPSError(QStringLiteral("Data channel transfer error"), e.Code());
    }
}

// Sends one block, compressed if FZ is set. The codec may hold data back and produce nothing for a
// small block, in which case nothing is sent.
void TElSimpleFTPSClient::WriteDataBlock(const char* data, size_t size)
{
    if (!FZ) return SendRaw(false, data, size);
    FZOut.clear();
    FZ->Deflate(data, size, FZOut);
    if (!FZOut.empty()) SendRaw(false, FZOut.data(), FZOut.size());
    FZOut.clear();
}

// Sends what the codec still holds and the end of the stream, so it belongs after the last
// WriteDataBlock. Resetting FZ makes a second call do nothing.
void TElSimpleFTPSClient::FinishModeZStream()
{
    if (!FZ) return;
    FZOut.clear();
    FZ->Finish(FZOut);
    SendRaw(false, FZOut.data(), FZOut.size());
    FZOut.clear();
    FZ.reset();
}

// Writes the whole buffer to the control or data connection, each with its own rate meter, counter
// and deadline but under the same OutgoingSpeedLimit. If Chunk allows 1000 bytes at a time, 2500
// bytes go out as 1000, 1000 and 500.
void TElSimpleFTPSClient::SendRaw(bool control, const char* data, size_t size)
{
    net::TStream& to = control ? *FControl : *FData;
    TFtpsRate& rate = control ? FControlOutRate : FOutRate;
    long long& total = control ? TotalBytesSent : TotalDataBytesSent;
    try {
        // The speed limits hold the control connection as well.
        for (size_t done = 0; done < size;) {
            const size_t n = TFtpsRate::Chunk(OutgoingSpeedLimit, size - done);
            to.WriteAll(data + done, n, control ? ControlDeadline() : DataDeadline());
            // Counted only after WriteAll returned, so a chunk that failed is not in the total.
            total += static_cast<long long>(n);
            rate.Took(OutgoingSpeedLimit, n);
            done += n;
        }
    } catch (const net::ENetError& e) {
        if (e.Code() == net::kErrTimedOut) throw EElFTPSError(QStringLiteral("Timeout occured"), net::kErrTimedOut);
        throw EElFTPSError(control ? QStringLiteral("Control channel transfer error")
                                   : QStringLiteral("Data channel transfer error"),
                           e.Code());
    }
}
