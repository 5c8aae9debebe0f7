#pragma once

// One IPC message in either direction: an identifier text and named values,
// each an integer or a UTF-8 string. On the wire a frame is a 4-byte
// big-endian payload length, then the payload:
//   u16 identifier length, identifier bytes,
//   u16 value count, then per value:
//     u8 type (1 integer, 2 string), u16 name length, name bytes,
//     integer: 8 bytes big-endian two's complement;
//     string: u32 length, bytes.
// Every length is checked against what is left of the frame; a frame with
// bytes after its last value is malformed.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>

// Largest request payload a server reads; a longer frame closes the connection.
inline constexpr quint32 KIPCMaxRequestFrame = 1024 * 1024;
// Largest reply payload a client reads (reports and logs may be long).
inline constexpr quint32 KIPCMaxReplyFrame = 64 * 1024 * 1024;

class TIPCMessage {
public:
    struct TValue {
        QString Name;
        bool IsString = false;
        qint64 Integer = 0;
        QString Text;
    };

    TIPCMessage() = default;
    explicit TIPCMessage(const QString& id) : FId(id) {}

    QString Id() const { return FId; }
    void SetId(const QString& id) { FId = id; }
    void AddInteger(const QString& name, qint64 value);
    void AddString(const QString& name, const QString& value);
    bool Has(const QString& name) const;
    // A value the message does not carry reads as 0 or the empty string; an
    // integer read as text gives its digits, a text read as integer 0.
    qint64 Integer(const QString& name) const;
    QString String(const QString& name) const;
    const QList<TValue>& Values() const { return FValues; }
    void Clear()
    {
        FId.clear();
        FValues.clear();
    }

    // The whole frame (length prefix included).
    QByteArray Encode() const;
    // Reads a payload (without its length prefix); false with the reason
    // when it is malformed, the message then empty.
    bool DecodePayload(const QByteArray& payload, QString* error = nullptr);

private:
    const TValue* Find(const QString& name) const;
    QString FId;
    QList<TValue> FValues;
};

// Reads the 4-byte big-endian length at data.
quint32 IPCFrameLength(const char* data);
