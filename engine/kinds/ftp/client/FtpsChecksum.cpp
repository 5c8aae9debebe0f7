/*
 * Asks the server for a file's checksum in two ways: the X commands, which name the algorithm in
 * the command itself, and HASH, whose algorithm is chosen beforehand with OPTS HASH. Both send
 * through SendCmd, take the value from the last line of FLastReply and throw when it is not
 * hexadecimal.
 */
#include "FtpsClient.h"

#include <QRegularExpression>

namespace {

// The last line of a reply after its code: a multi-line reply ("250-Computing
// CRC32 digest" first) carries the value on its final line only.
QString LastLineText(const QString& reply)
{
    // Blank lines at the end are dropped first, since a reply ending in a line break would
    // otherwise yield an empty last line. From "250 1A2B" the first four characters, code and
    // separator, are cut, leaving "1A2B".
    QStringList lines = reply.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
    if (lines.isEmpty()) return {};
    return lines.last().mid(4).trimmed();
}

bool IsHex(const QString& s)
{
    // The plus sign demands at least one digit, so an empty value fails here and needs no check of
    // its own in the callers.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
    return hex.match(s).hasMatch();
}

QString HashName(TSBFTPCheckMethod method)
{
    switch (method) {
    case TSBFTPCheckMethod::cmCRC: return QStringLiteral("CRC32");
    case TSBFTPCheckMethod::cmMD5: return QStringLiteral("MD5");
    case TSBFTPCheckMethod::cmSHA1: return QStringLiteral("SHA-1");
    }
    return {};
}

}  // namespace

bool TElSimpleFTPSClient::HashSupported(TSBFTPCheckMethod method) const
{
    const QString wanted = HashName(method);
    // With "CRC32;MD5*;SHA-1" the second entry loses its star and then matches MD5; without the
    // chop the server's current algorithm would never be found.
    for (QString name : ExtHASHAlgorithms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        name = name.trimmed();
        if (name.endsWith(QLatin1Char('*'))) name.chop(1);
        if (name.compare(wanted, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

QString TElSimpleFTPSClient::GetRemoteChecksum(const QString& fileName, TSBFTPCheckMethod method, qint64 startPoint,
                                               qint64 endPoint)
{
    QString command;
    switch (method) {
    case TSBFTPCheckMethod::cmCRC: command = QStringLiteral("XCRC "); break;
    case TSBFTPCheckMethod::cmMD5: command = QStringLiteral("XMD5 "); break;
    case TSBFTPCheckMethod::cmSHA1: command = QStringLiteral("XSHA1 "); break;
    }
    command += QuoteParameter(fileName);
    // Start 0 and end 100 append " 0 100"; an end not above the start is left out, so only the
    // start is sent.
    if (startPoint >= 0) {
        command += QLatin1Char(' ') + QString::number(startPoint);
        if (startPoint < endPoint) command += QLatin1Char(' ') + QString::number(endPoint);
    }
    SendCmd(command, {250});
    // Some servers put a word before the value; the value is the last one.
    const QStringList words = LastLineText(FLastReply).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString value = words.isEmpty() ? QString() : words.last();
    if (!IsHex(value)) throw EElFTPSError(QStringLiteral("Invalid server reply"));
    return value;
}

// 213 <algorithm> <start>-<end> <value> <name>
QString TElSimpleFTPSClient::GetRemoteHash(const QString& fileName, TSBFTPCheckMethod method)
{
    const QString name = HashName(method);
    // Sent before every HASH, because the server's selection outlasts a single command and may
    // still be that of an earlier call.
    SendCmd(QStringLiteral("OPTS HASH ") + name, {200});
    SendCmd(QStringLiteral("HASH ") + QuoteParameter(fileName), {213});
    const QStringList words = LastLineText(FLastReply).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // "SHA-1 0-99 AB12 a b.txt" gives AB12 as words[2]; the name comes last, so spaces in it do no
    // harm. The first word must repeat the algorithm asked for, or a digest of another kind could
    // be compared.
    if (words.size() < 3 || words[0].compare(name, Qt::CaseInsensitive) != 0 || !IsHex(words[2]))
        throw EElFTPSError(QStringLiteral("Invalid server reply"));
    return words[2];
}
