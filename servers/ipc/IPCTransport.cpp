/*
 * Accepts local-socket connections on a thread of its own and turns each whole frame into one
 * handler call and one reply. Start() moves a listener to the new thread and begins listening
 * there, so the connections and the handler run on that thread too. Pump() drives a connection,
 * woken by bytes that arrive and bytes that have been written, and Closed() takes a finished one
 * out of the listener's set. Callers on other threads see the atomic count, and Stop() takes
 * everything down by a blocking call into the thread.
 */
#include "IPCTransport.h"

#include "IPCWireSocket.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

// One connection: its buffer holds at most one frame.
class TIPCConnection : public QObject {
public:
    TIPCConnection(QLocalSocket* socket, TIPCListener& owner);
    void Pump();
    QLocalSocket* Socket;

private:
    void Drop();
    TIPCListener& FOwner;
    QByteArray FBuffer;
    quint32 FWant = 0;  // payload length of the frame being read; 0 while its header is incomplete
    bool FHaveHeader = false;
    QTimer FTimer;
    bool FInHand = false;
};

class TIPCListener : public QLocalServer {
public:
    TIPCListener(long sharedGroup, TIPCTransport::THandler handler, TIPCTransport::TLog log,
                 TIPCTransportLimits limits)
        : Handler(std::move(handler)), Log(std::move(log)), Limits(limits), FSharedGroup(sharedGroup)
    {
    }
    // Can run twice for one connection, as abort() in CloseAll() may already have led here through
    // Drop(); the second erase() then finds nothing. Deletion is deferred because the caller may
    // be a method of c itself.
    void Closed(TIPCConnection* c)
    {
        FConnections.erase(c);
        Count.store(static_cast<int>(FConnections.size()));
        c->deleteLater();
    }
    void CloseAll()
    {
        close();
        // Walks a copy: abort() can emit disconnected and so reach Closed(), which erases from
        // FConnections while the loop runs.
        const auto all = FConnections;
        for (TIPCConnection* c : all) {
            c->Socket->abort();
            Closed(c);
        }
    }

    TIPCTransport::THandler Handler;
    TIPCTransport::TLog Log;
    TIPCTransportLimits Limits;
    std::atomic<int> Count{0};

protected:
    void incomingConnection(quintptr descriptor) override
    {
        const int fd = static_cast<int>(descriptor);
        TIPCPeer peer;
        if (!IPCPeerAllowed(fd, FSharedGroup, peer)) {
            ::close(fd);
            // Once per uid: a peer that keeps trying must not flood the log.
            if (FRefused.insert(peer.Uid).second && Log)
                Log(QStringLiteral("IPC connection refused: peer uid %1 (pid %2) may not use this server")
                        .arg(peer.Uid)
                        .arg(peer.Pid));
            return;
        }
        // With the default limit of 16, the 17th connection is closed at once while 16 are open.
        if (static_cast<int>(FConnections.size()) >= Limits.MaxConnections) {
            ::close(fd);
            if (!FCapLogged && Log)
                Log(QStringLiteral("IPC connection refused: %1 connections are open").arg(FConnections.size()));
            // Never reset, so a full server is logged once in the listener's life.
            FCapLogged = true;
            return;
        }
        auto* socket = new QLocalSocket;
        if (!socket->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
            delete socket;
            ::close(fd);
            return;
        }
        auto* c = new TIPCConnection(socket, *this);
        // Must come before Pump(), which may drop the connection and so call Closed(); inserting
        // afterwards would leave a pointer to a dying object in the set.
        FConnections.insert(c);
        Count.store(static_cast<int>(FConnections.size()));
        c->Pump();
    }

private:
    long FSharedGroup;
    std::set<TIPCConnection*> FConnections;
    std::set<uid_t> FRefused;
    bool FCapLogged = false;
};

TIPCConnection::TIPCConnection(QLocalSocket* socket, TIPCListener& owner)
    : QObject(&owner), Socket(socket), FOwner(owner)
{
    socket->setParent(this);
    // Bounds what Qt reads ahead, so a peer that sends faster than it is served is held back.
    // Larger frames still pass, as Pump() moves the bytes into FBuffer piece by piece.
    socket->setReadBufferSize(64 * 1024);
    FTimer.setSingleShot(true);
    FTimer.setInterval(owner.Limits.FrameTimeoutMs);
    connect(&FTimer, &QTimer::timeout, this, [this] { Drop(); });
    connect(socket, &QLocalSocket::readyRead, this, [this] { Pump(); });
    // Needed for requests that arrived while a reply was still going out: no further readyRead
    // need come for them, so the drained reply restarts the reading.
    connect(socket, &QLocalSocket::bytesWritten, this, [this] { Pump(); });
    connect(socket, &QLocalSocket::disconnected, this, [this] { Drop(); });
}

void TIPCConnection::Drop()
{
    if (!Socket) return;
    FTimer.stop();
    Socket->abort();
    QLocalSocket* s = Socket;
    Socket = nullptr;
    s->disconnect(this);
    FOwner.Closed(this);
}

// Goes as far as the bytes at hand allow, then returns to the event loop; FBuffer, FWant and
// FHaveHeader carry the position to the next call.
void TIPCConnection::Pump()
{
    if (FInHand || !Socket) return;
    for (;;) {
        // The reply of the last request is taken before the next request is read.
        if (Socket->bytesToWrite() > 0) {
            if (!FTimer.isActive()) FTimer.start();
            return;
        }
        if (!FHaveHeader) {
            // Asks for just the missing header bytes: with 1 byte buffered it reads at most 3, so
            // payload bytes never mix with the header. An idle connection, with nothing buffered,
            // runs no timer.
            const qint64 need = 4 - FBuffer.size();
            if (need > 0) FBuffer += Socket->read(need);
            if (FBuffer.size() < 4) {
                if (FBuffer.isEmpty())
                    FTimer.stop();
                else if (!FTimer.isActive())
                    FTimer.start();
                break;
            }
            FWant = IPCFrameLength(FBuffer.constData());
            // Checked before reserve(), so a peer cannot make the server allocate more than
            // MaxFrame by its header alone.
            if (FWant > FOwner.Limits.MaxFrame) {
                Drop();
                return;
            }
            FHaveHeader = true;
            FBuffer.clear();
            FBuffer.reserve(static_cast<qsizetype>(FWant));
            if (!FTimer.isActive()) FTimer.start();
        }
        const qint64 need = static_cast<qint64>(FWant) - FBuffer.size();
        if (need > 0) FBuffer += Socket->read(need);
        if (FBuffer.size() < static_cast<qsizetype>(FWant)) break;

        TIPCMessage request, reply;
        const bool ok = request.DecodePayload(FBuffer);
        FBuffer = QByteArray();
        FHaveHeader = false;
        if (!ok) {
            Drop();
            return;
        }
        // Keeps a nested Pump() out should the handler run an event loop; otherwise a second
        // request could start before this one is answered.
        FInHand = true;
        QPointer<QLocalSocket> alive(Socket);
        try {
            FOwner.Handler(request, reply);
        } catch (...) {
            // An exception must not pass through Qt's event loop. The client gets a reply with the
            // request's identifier and no values, not one half filled by the handler.
            reply = TIPCMessage(request.Id());
        }
        FInHand = false;
        if (!alive || !Socket) return;
        // Stopped here so that the next turn of the loop gives the unsent reply a full interval of
        // its own.
        FTimer.stop();
        Socket->write(reply.Encode());
    }
}

TIPCTransport::TIPCTransport() = default;

TIPCTransport::~TIPCTransport()
{
    Stop();
}

bool TIPCTransport::Start(const QString& path, long sharedGroup, const THandler& handler, const TLog& log,
                          const TIPCTransportLimits& limits, QString& error)
{
    if (FThread) {
        error = QStringLiteral("already listening");
        return false;
    }
    const int fd = IPCListenSocket(path, sharedGroup >= 0 ? 0660 : 0600, error);
    if (fd < 0) return false;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        FDev = st.st_dev;
        FIno = st.st_ino;
    }
    FPath = path;
    FThread = new QThread;
    FThread->setObjectName(QStringLiteral("IPCServer"));
    FListener = new TIPCListener(sharedGroup, handler, log, limits);
    FListener->moveToThread(FThread);
    FThread->start();
    bool listening = false;
    // listen() has to run on the listener's thread, where its notifications are delivered. The
    // lambda may capture locals by reference because this call blocks until it has finished.
    QMetaObject::invokeMethod(
        FListener, [&] { listening = FListener->listen(static_cast<qintptr>(fd)); }, Qt::BlockingQueuedConnection);
    if (!listening) {
        // The error text is read before Stop(), which deletes the listener.
        error = QStringLiteral("listen: ") + FListener->errorString();
        ::close(fd);
        Stop();
        return false;
    }
    return true;
}

// Must not be called from the handler: a blocking queued call into the thread it is made from
// deadlocks. The listener goes before quit(), since the queued lambda needs a running event loop.
// A second call returns at once.
void TIPCTransport::Stop()
{
    if (!FThread) return;
    if (FListener) {
        TIPCListener* l = FListener;
        // Runs after the request in hand (the thread handles one at a time).
        QMetaObject::invokeMethod(
            l,
            [l] {
                l->CloseAll();
                // Connections still waiting for their deferred deletion are children of the
                // listener and die with it here.
                delete l;
            },
            Qt::BlockingQueuedConnection);
        FListener = nullptr;
    }
    FThread->quit();
    FThread->wait();
    delete FThread;
    FThread = nullptr;
    if (!FPath.isEmpty()) IPCRemoveSocketFile(FPath, FDev, FIno);
    FPath.clear();
}

bool TIPCTransport::Listening() const
{
    return FThread && FListener;
}

// The set belongs to the listener's thread, so the atomic copy of its size is read instead.
// FListener itself is a plain pointer, so don't call this while another thread is in Start() or
// Stop().
int TIPCTransport::ConnectionCount() const
{
    return FListener ? FListener->Count.load() : 0;
}
