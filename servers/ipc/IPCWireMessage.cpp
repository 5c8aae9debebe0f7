/*
 * Turns messages into length-prefixed frames and payloads back into messages. Encode() builds the
 * payload with the Put helpers and then sets its length in front; DecodePayload() walks the same
 * layout with a TReader, whose reads fail once the data runs short. Values stay in the order they
 * were added, and lookups by name go through Find(). A change to the layout has to be made in both
 * directions at once.
 */
#include "IPCWireMessage.h"

namespace {

// Keeps the low 16 bits only, so callers must hold v to 0xffff. 0x0102 goes out as 01 02.
void PutU16(QByteArray& out, quint32 v)
{
    out.append(static_cast<char>((v >> 8) & 0xff));
    out.append(static_cast<char>(v & 0xff));
}

void PutU32(QByteArray& out, quint32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>((v >> shift) & 0xff));
}

// Texts longer than a u16 field holds are cut at a whole character.
QByteArray Short(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= 0xffff) return bytes;
    // Byte n is the first one cut off; while it continues a character, the cut moves back. For a
    // 3-byte character at offsets 65534 to 65536, n goes from 65535 to 65534 and the whole
    // character is left out.
    qsizetype n = 0xffff;
    while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xc0) == 0x80) --n;
    return bytes.left(n);
}

// A cursor over a payload it doesn't own: the QByteArray must outlive the reader. A read whose
// bytes aren't all there returns false and moves nothing.
class TReader {
public:
    explicit TReader(const QByteArray& data) : FData(data) {}
    bool Take(qsizetype n, const char*& at)
    {
        // Compares n with what is left instead of adding it to FPos, so a huge length can't
        // overflow. The test for a negative n covers 32-bit builds, where a large u32 length turns
        // negative as a qsizetype.
        if (n < 0 || FData.size() - FPos < n) return false;
        at = FData.constData() + FPos;
        FPos += n;
        return true;
    }
    bool U8(quint32& v)
    {
        const char* p = nullptr;
        if (!Take(1, p)) return false;
        v = static_cast<unsigned char>(p[0]);
        return true;
    }
    bool U16(quint32& v)
    {
        const char* p = nullptr;
        if (!Take(2, p)) return false;
        v = (quint32(static_cast<unsigned char>(p[0])) << 8) | static_cast<unsigned char>(p[1]);
        return true;
    }
    bool U32(quint32& v)
    {
        const char* p = nullptr;
        if (!Take(4, p)) return false;
        v = IPCFrameLength(p);
        return true;
    }
    bool Text(qsizetype n, QString& out)
    {
        const char* p = nullptr;
        if (!Take(n, p)) return false;
        // Invalid UTF-8 doesn't fail the read; Qt puts replacement characters in its place.
        out = QString::fromUtf8(p, n);
        return true;
    }
    bool AtEnd() const { return FPos == FData.size(); }

private:
    const QByteArray& FData;
    qsizetype FPos = 0;
};

}  // namespace

// Needs four readable bytes at data. They are read as unsigned, or a byte above 0x7f would be
// sign-extended and spoil the sum; 00 01 00 00 gives 65536.
quint32 IPCFrameLength(const char* data)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// Appends without looking for the name: a second value of the same name is kept and sent, but
// lookups find the first.
void TIPCMessage::AddInteger(const QString& name, qint64 value)
{
    TValue v;
    v.Name = name;
    v.Integer = value;
    FValues.append(v);
}

void TIPCMessage::AddString(const QString& name, const QString& value)
{
    TValue v;
    v.Name = name;
    v.IsString = true;
    v.Text = value;
    FValues.append(v);
}

// The pointer leads into FValues and is good only until the list changes.
const TIPCMessage::TValue* TIPCMessage::Find(const QString& name) const
{
    for (const TValue& v : FValues)
        if (v.Name == name) return &v;
    return nullptr;
}

bool TIPCMessage::Has(const QString& name) const
{
    return Find(name) != nullptr;
}

qint64 TIPCMessage::Integer(const QString& name) const
{
    const TValue* v = Find(name);
    return v && !v->IsString ? v->Integer : 0;
}

QString TIPCMessage::String(const QString& name) const
{
    const TValue* v = Find(name);
    if (!v) return QString();
    return v->IsString ? v->Text : QString::number(v->Integer);
}

QByteArray TIPCMessage::Encode() const
{
    QByteArray payload;
    const QByteArray id = Short(FId);
    PutU16(payload, static_cast<quint32>(id.size()));
    payload += id;
    // The count field is 16 bits wide, so values past the first 65535 are not sent.
    const qsizetype count = qMin<qsizetype>(FValues.size(), 0xffff);
    PutU16(payload, static_cast<quint32>(count));
    for (qsizetype i = 0; i < count; ++i) {
        const TValue& v = FValues[i];
        payload.append(static_cast<char>(v.IsString ? 2 : 1));
        const QByteArray name = Short(v.Name);
        PutU16(payload, static_cast<quint32>(name.size()));
        payload += name;
        if (v.IsString) {
            const QByteArray text = v.Text.toUtf8();
            PutU32(payload, static_cast<quint32>(text.size()));
            payload += text;
        } else {
            // Going through unsigned gives the two's complement halves: -2 becomes ffffffff and
            // then fffffffe.
            const auto u = static_cast<quint64>(v.Integer);
            PutU32(payload, static_cast<quint32>(u >> 32));
            PutU32(payload, static_cast<quint32>(u & 0xffffffffu));
        }
    }
    // The payload is built first because its size goes in front. An identifier "ab" without values
    // makes 6 payload bytes and a frame of 10: 00 00 00 06 00 02 61 62 00 00.
    QByteArray frame;
    frame.reserve(payload.size() + 4);
    PutU32(frame, static_cast<quint32>(payload.size()));
    frame += payload;
    return frame;
}

bool TIPCMessage::DecodePayload(const QByteArray& payload, QString* error)
{
    Clear();
    auto fail = [&](const char* why) {
        Clear();
        if (error) *error = QString::fromLatin1(why);
        return false;
    };
    TReader r(payload);
    quint32 n = 0;
    if (!r.U16(n) || !r.Text(n, FId)) return fail("identifier runs past the frame");
    quint32 count = 0;
    if (!r.U16(count)) return fail("value count runs past the frame");
    // The claimed count reserves no memory. A value takes at least 7 bytes, so the list can't
    // outgrow what the payload really holds.
    for (quint32 i = 0; i < count; ++i) {
        TValue v;
        quint32 type = 0;
        if (!r.U8(type)) return fail("value type runs past the frame");
        // The type decides how many bytes follow, so an unknown one can't be skipped and ends the
        // decoding.
        if (type != 1 && type != 2) return fail("unknown value type");
        if (!r.U16(n) || !r.Text(n, v.Name)) return fail("value name runs past the frame");
        if (type == 2) {
            v.IsString = true;
            if (!r.U32(n) || !r.Text(n, v.Text)) return fail("string value runs past the frame");
        } else {
            quint32 hi = 0, lo = 0;
            if (!r.U32(hi) || !r.U32(lo)) return fail("integer value runs past the frame");
            v.Integer = static_cast<qint64>((quint64(hi) << 32) | lo);
        }
        FValues.append(v);
    }
    if (!r.AtEnd()) return fail("bytes after the last value");
    return true;
}
