/*
 * Carries the bytes of a mail session between the socket and the protocol clients. The line reader
 * keeps a buffer with a read position and, when it runs short, calls back into the connection's
 * Fill(), which applies the deadline and the pace. The connection owns the stream; closing it also
 * empties the reader, so no bytes of an old session reach a new one. One thread drives the
 * session, while Interrupt() may come from another and shares the stream lock and an atomic flag
 * with it. Two base64 helpers on OpenSSL complete it.
 */
#include "Pop3Imap4Io.h"

#include "NetError.h"
#include "Printable.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace net {

bool TMailLineReader::More()
{
    // A fully read buffer is simply emptied. Otherwise the read part is cut off after it passes 64
    // KB, so that short lines do not cause the unread rest to be moved at each refill.
    if (FPos > 0 && FPos == FData.size()) {
        FData.clear();
        FPos = 0;
    } else if (FPos > 65536) {
        FData.erase(0, FPos);
        FPos = 0;
    }
    char buf[65536];
    const size_t n = FSource.Fill(buf, sizeof buf);
    if (n == 0) return false;
    FData.append(buf, n);
    return true;
}

std::string TMailLineReader::ReadLine(size_t cap)
{
    // Remembers how far the search for LF has come, so a long line arriving in small pieces is not
    // searched from its start again.
    size_t scanned = FPos;
    for (;;) {
        const size_t lf = FData.find('\n', scanned);
        if (lf != std::string::npos) {
            size_t end = lf;
            if (end > FPos && FData[end - 1] == '\r') --end;
            if (end - FPos > cap) throw EMailProtocolError("Invalid server reply (line too long)");
            std::string line = FData.substr(FPos, end - FPos);
            FPos = lf + 1;
            return line;
        }
        // A line of cap bytes may wait for the LF after its CR.
        if (FData.size() - FPos > cap + 1) throw EMailProtocolError("Invalid server reply (line too long)");
        scanned = FData.size();
        const size_t before = FPos;
        if (!More()) throw EMailProtocolError("Connection closed by the server", kErrConnectionReset);
        // More() may have moved the unread bytes to the front.
        scanned -= before - FPos;
    }
}

void TMailLineReader::ReadCounted(unsigned long long size, const TMailSink& sink)
{
    while (size > 0) {
        if (FPos == FData.size() && !More())
            throw EMailProtocolError("Connection closed by the server", kErrConnectionReset);
        // Takes no more than was asked for. With 10 bytes wanted and 4 buffered, it hands on 4,
        // refills and hands on 6; whatever follows stays buffered for the next ReadLine.
        const size_t take = size_t(std::min<unsigned long long>(size, FData.size() - FPos));
        sink(FData.data() + FPos, take);
        FPos += take;
        size -= take;
    }
}

// Hands on the longest stretches that need no change and breaks them at a stuffed dot or a bare
// LF. For "ab", "..c" and ".", each ended by CR LF, the sink gets "ab" with its line end, then
// ".c" with its line end, and the ending line is consumed but not passed on.
void TMailLineReader::ReadDotBody(size_t cap, const TMailSink& sink, const std::function<bool()>& cancel)
{
    const char* const crlf = "\r\n";
    for (;;) {
        size_t run = FPos;  // start of the bytes handed on as they are
        size_t p = FPos;    // start of the current line
        auto hand = [&](size_t from, size_t to) {
            if (to > from) sink(FData.data() + from, to - from);
        };
        for (;;) {
            const void* hit = std::memchr(FData.data() + p, '\n', FData.size() - p);
            if (!hit) {
                // The unfinished line may hold cap bytes plus a CR whose LF has yet to arrive.
                if (FData.size() - p > cap + 1)
                    throw EMailProtocolError("Invalid server reply (line too long)");
                break;
            }
            const size_t lf = size_t(static_cast<const char*>(hit) - FData.data());
            size_t end = lf;
            const bool cr = end > p && FData[end - 1] == '\r';
            if (cr) --end;
            if (end - p > cap) throw EMailProtocolError("Invalid server reply (line too long)");
            if (end > p && FData[p] == '.') {
                hand(run, p);
                if (end - p == 1) {
                    FPos = lf + 1;
                    return;
                }
                // The next run starts behind the stuffed dot, which drops it without copying the
                // buffer.
                run = p + 1;
            }
            if (!cr) {
                // A bare LF ends a line as well; it is handed on as CR LF.
                hand(run, end);
                sink(crlf, 2);
                run = lf + 1;
            }
            p = lf + 1;
        }
        // Complete lines must be handed on before More(), which may move or reallocate the buffer
        // and so invalidate these offsets. A partial line stays from FPos on and is looked at
        // again after the refill.
        hand(run, p);
        FPos = p;
        if (cancel && cancel()) throw EMailProtocolError("Cancelled", kErrInterrupted);
        if (!More()) throw EMailProtocolError("Connection closed by the server", kErrConnectionReset);
    }
}

TMailConnection::TMailConnection(const TSettings& settings)
    : FSettings(settings), FInPace(settings.InBytesPerSecond), FOutPace(settings.OutBytesPerSecond)
{
}

TMailConnection::~TMailConnection() { Abort(); }

void TMailConnection::Open(bool implicitTls)
{
    // Reopening starts from nothing: an earlier stream is dropped and its unread bytes are
    // cleared.
    Abort();
    FReader.Clear();
    if (FSettings.Host.empty()) throw EMailProtocolError("No server address given");
    try {
        // The flag is tested before the connect and again once the stream is in place. Interrupt()
        // sets it under the lock that SetStream takes, so it either finds the new socket or is
        // noticed by the second test.
        if (FInterrupted.load()) throw EMailProtocolError("Cancelled", kErrInterrupted);
        TSocket s = ConnectThrough(FSettings.Proxy, FSettings.Host, FSettings.Port, FSettings.AllowIPv6, Deadline());
        SetStream(std::make_unique<TStream>(std::move(s)));
        // An interrupt during the connect found no socket to shut.
        if (FInterrupted.load()) {
            Abort();
            throw EMailProtocolError("Cancelled", kErrInterrupted);
        }
    } catch (const ENetError& e) {
        throw EMailProtocolError("Connection to " + PrintableText(FSettings.Host) + ":" +
                                     std::to_string(FSettings.Port) + " failed: " + e.what(),
                                 e.Code());
    }
    if (implicitTls) StartTls();
}

void TMailConnection::StartTls()
{
    if (!FStream) throw EMailProtocolError("Not connected", kErrNotConnected);
    // Bytes the server sent before the handshake would be taken as if they
    // came through TLS.
    if (FReader.Buffered() > 0) {
        Abort();
        throw EMailProtocolError("The server sent data before the TLS handshake; refused", kErrTls);
    }
    // The check is taken by value because Abort() destroys the stream it came from before the
    // message is built.
    const auto rejected = [this](TCertCheck check) {
        Abort();
        return EMailProtocolError("Server certificate rejected: " + PrintableText(check.Reason) + " (" +
                                      PrintableText(check.Subject) + ")",
                                  kErrTls);
    };
    try {
        // The context is made once and kept for later handshakes of this object.
        if (!FTls) {
            FTls = std::make_unique<TTlsContext>(FSettings.Tls);
            WatchTlsAlerts(FTls->Raw(), &OnTlsAlert);
        }
        if (OnTlsInfo) FStream->SetInfoSink(OnTlsInfo);
        // Refused in the handshake, so the server hears why.
        FStream->SetRefuseUnverified(true);
        FStream->StartTls(*FTls, FSettings.Host, nullptr, Deadline());
    } catch (const ENetError& e) {
        // A refusal of the certificate also surfaces as a network error, so it is told apart first
        // to report the certificate's reason and subject.
        if (FStream->RefusedInHandshake()) throw rejected(FStream->RefusedCertificate());
        Abort();
        throw EMailProtocolError(std::string("TLS handshake failed: ") + e.what(), e.Code());
    }
    // A handshake that completed is not enough: any verdict other than Ok closes the connection
    // here.
    const TCertCheck check = FStream->CertificateCheck();
    if (check.Verdict != TCertVerdict::Ok) throw rejected(check);
}

void TMailConnection::Write(const std::string& bytes)
{
    if (!FStream) throw EMailProtocolError("Not connected", kErrNotConnected);
    try {
        if (!FOutPace.Limited()) {
            FStream->WriteAll(bytes.data(), bytes.size(), Deadline());
            return;
        }
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = FOutPace.Piece(bytes.size() - at);
            // Each piece gets a fresh deadline, so a long transfer at a low rate does not time out
            // as a whole. At 100000 bytes per second a piece is 10000 bytes, followed by a wait of
            // about a tenth of a second.
            FStream->WriteAll(bytes.data() + at, n, Deadline());
            at += n;
            Wait(FOutPace.Moved(n));
        }
    } catch (const ENetError& e) {
        Abort();
        throw EMailProtocolError(e.what(), e.Code());
    }
}

size_t TMailConnection::Fill(char* buf, size_t size)
{
    if (!FStream) throw EMailProtocolError("Not connected", kErrNotConnected);
    try {
        // Limits the read itself to one piece; the wait after it delays the next read, which holds
        // the sender back. A result of 0, the end of the stream, causes no wait.
        const size_t n = FStream->Read(buf, FInPace.Piece(size), Deadline());
        Wait(FInPace.Moved(n));
        return n;
    } catch (const ENetError& e) {
        Abort();
        throw EMailProtocolError(e.what(), e.Code());
    }
}

void TMailConnection::SetStream(std::unique_ptr<TStream> stream)
{
    const std::lock_guard<std::mutex> lock(FStreamLock);
    FStream = std::move(stream);
}

// May be called repeatedly and without a stream. The reader is cleared outside the lock, since
// Interrupt() does not touch it.
void TMailConnection::Abort()
{
    {
        // Interrupt may be shutting this socket from another thread.
        const std::lock_guard<std::mutex> lock(FStreamLock);
        if (FStream) FStream->Abort();
        FStream.reset();
    }
    FReader.Clear();
}

void TMailConnection::CloseGraceful()
{
    if (!FStream) return;
    try {
        // Allows five seconds for an orderly close. Failures are ignored, and the stream is
        // dropped either way.
        FStream->CloseGraceful(TDeadline::After(5000));
    } catch (const std::exception&) {
    }
    SetStream(nullptr);
    FReader.Clear();
}

void TMailConnection::Wait(TPace::Clock::duration wait)
{
    const auto until = TPace::Clock::now() + wait;
    // Sleeps at most 20 ms at a time, so an interrupt is noticed soon even during a long pause.
    while (!FInterrupted.load() && TPace::Clock::now() < until)
        std::this_thread::sleep_for(
            std::min<TPace::Clock::duration>(until - TPace::Clock::now(), std::chrono::milliseconds(20)));
}

void TMailConnection::Interrupt()
{
    const std::lock_guard<std::mutex> lock(FStreamLock);
    // The flag is set before the shutdown, so the session thread, woken by it, already sees the
    // interrupt. The socket is shut down but the stream is not destroyed, because the session
    // thread may be using it at this moment.
    FInterrupted.store(true);
    if (FStream) FStream->Socket().ShutdownBoth();
}

std::string MailBase64(const std::string& bytes)
{
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. Four bytes need 8 + 1, and the resize then drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(size_t(n));
    return out;
}

bool MailUnbase64(const std::string& text, std::string& out)
{
    std::string t;
    for (char ch : text)
        if (ch != ' ' && ch != '\r' && ch != '\n') t += ch;
    if (t.size() % 4 != 0) return false;
    out.assign(3 * t.size() / 4 + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(t.data()), int(t.size()));
    if (n < 0) return false;
    size_t len = size_t(n);
    // EVP_DecodeBlock counts padding as decoded zero bytes. "YQ==" yields 3, and one is taken off
    // for each "=", leaving the single byte "a".
    if (!t.empty() && t.back() == '=') --len;
    if (t.size() > 1 && t[t.size() - 2] == '=') --len;
    out.resize(len);
    return true;
}

}  // namespace net
