// One IPC request through the client side, as the console sends it:
//   ipc_request_client SOCKET KIND [RULEID [JSON]]
// Prints "ID=<identifier>" and one "<name>=<value>" line per reply value
// (strings with "\n" escaped), exit 0; a failed exchange prints the error to
// stderr and exits 2, a refused connection exits 3.

#include "IPCWireClient.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOCKET KIND [RULEID [JSON]]\n", argv[0]);
        return 1;
    }
    TIPCClient client;
    client.SetServerPath(QString::fromLocal8Bit(argv[1]));
    if (!client.ConnectClient(3000)) {
        std::fprintf(stderr, "Error %d, %s\n", client.LastError(), client.ErrorDesc().toLocal8Bit().constData());
        return 3;
    }
    TIPCMessage request(QString::fromLocal8Bit(argv[2]));
    if (argc > 3) request.AddInteger(QStringLiteral("RuleID"), std::atoll(argv[3]));
    if (argc > 4) request.AddString(QStringLiteral("JSON"), QString::fromUtf8(argv[4]));
    TIPCMessage reply;
    if (!client.ExecuteRequest(request, reply)) {
        std::fprintf(stderr, "Error %d, %s\n", client.LastError(), client.ErrorDesc().toLocal8Bit().constData());
        return 2;
    }
    std::printf("ID=%s\n", reply.Id().toUtf8().constData());
    for (const TIPCMessage::TValue& v : reply.Values()) {
        QString text = v.IsString ? v.Text : QString::number(v.Integer);
        text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        std::printf("%s=%s\n", v.Name.toUtf8().constData(), text.toUtf8().constData());
    }
    return 0;
}
