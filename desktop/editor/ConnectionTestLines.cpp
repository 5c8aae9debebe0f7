/*
 * Passes the web tunnel's kept headers and body to the test's Control output line by line, leaving
 * out a block that is blank.
 */
#include "ConnectionTestLines.h"

#include "Connector.h"

#include <QByteArray>

namespace {

void TellBlock(const TTestLines& out, const QString& title, const std::string& text)
{
    const QByteArray raw = QByteArray::fromStdString(text);
    if (raw.trimmed().isEmpty()) return;
    out.Control(title);
    for (QByteArray line : raw.split('\n')) {
        // Splitting at "\n" leaves the "\r" of a CRLF ending on the line.
        if (line.endsWith('\r')) line.chop(1);
        out.Control(ServerText(line));
    }
}

}  // namespace

void TTunnelReplyLines::Tell(const TTestLines& out) const
{
    TellBlock(out, QStringLiteral("Web Tunnel Response Headers:"), FReply->Headers);
    TellBlock(out, QStringLiteral("Web Tunnel Response Body:"), FReply->Body);
}
