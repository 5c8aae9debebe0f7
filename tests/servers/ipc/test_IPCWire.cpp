// The frame layout: what goes out comes back, and every length is checked
// against the frame.

#include "IPCWireMessage.h"

#include <gtest/gtest.h>

namespace {

// Drops the four bytes of the length field that open a frame.
QByteArray PayloadOf(const TIPCMessage& m)
{
    return m.Encode().mid(4);
}

}  // namespace

TEST(IPCWire, RoundTripKeepsIdentifierNamesTypesAndValues)
{
    TIPCMessage m(QStringLiteral("18"));
    // Too large for 32 bits and negative, so a narrowed or unsigned value would show.
    m.AddInteger("RuleID", -9000000000LL);
    // The text mixes a two-byte and a four-byte UTF-8 character, and its 70000 x's take it past
    // 65535, the most a 16-bit length could express.
    m.AddString("JSON", QString::fromUtf8("{\"DisplayName\":\"Ärger \xF0\x9F\x93\x81\"}") + QString(70000, 'x'));
    m.AddString("Empty", QString());
    const QByteArray frame = m.Encode();
    // The length field does not count its own four bytes.
    ASSERT_EQ(IPCFrameLength(frame.constData()), static_cast<quint32>(frame.size() - 4));
    TIPCMessage back;
    ASSERT_TRUE(back.DecodePayload(frame.mid(4)));
    EXPECT_EQ(back.Id(), "18");
    ASSERT_EQ(back.Values().size(), 3);
    EXPECT_EQ(back.Integer("RuleID"), -9000000000LL);
    EXPECT_EQ(back.String("JSON"), m.String("JSON"));
    EXPECT_TRUE(back.Has("Empty"));
    // Missing values read as 0 and the empty string; a text is no integer.
    EXPECT_EQ(back.Integer("Missing"), 0);
    EXPECT_EQ(back.Integer("JSON"), 0);
    EXPECT_EQ(back.String("Missing"), QString());
}

TEST(IPCWire, MalformedPayloadsAreRefused)
{
    TIPCMessage good(QStringLiteral("7"));
    good.AddInteger("RuleID", 5);
    good.AddString("JSON", "{}");
    const QByteArray p = PayloadOf(good);
    // Most cases are cut from or built around the good payload. Its first five bytes are the
    // identifier length (2), the "7" (1) and the value count (2), so mid(5) is the two values
    // alone, here announced as three. The integer is cut three bytes after its six-letter name.
    struct TCase {
        const char* Name;
        QByteArray Payload;
    } cases[] = {
        {"empty", QByteArray()},
        {"identifier length past the end", QByteArray::fromHex("0009") + "7"},
        {"no value count", QByteArray::fromHex("0001") + "7"},
        {"more values than there are", QByteArray::fromHex("0001") + "7" + QByteArray::fromHex("0003") + p.mid(5)},
        {"unknown type", QByteArray::fromHex("0001") + "7" + QByteArray::fromHex("0001") + QByteArray::fromHex("03")},
        {"integer cut short", p.left(p.indexOf("RuleID") + 6 + 3)},
        {"string length past the end", p.left(p.size() - 1)},
        {"bytes after the last value", p + "x"},
    };
    for (const TCase& c : cases) {
        // Starts with an identifier so that the check below proves a refused payload empties the
        // message.
        TIPCMessage m(QStringLiteral("left over"));
        QString why;
        EXPECT_FALSE(m.DecodePayload(c.Payload, &why)) << c.Name;
        EXPECT_FALSE(why.isEmpty()) << c.Name;
        EXPECT_TRUE(m.Id().isEmpty() && m.Values().isEmpty()) << c.Name;
    }
    TIPCMessage ok;
    // The unchanged payload decodes, so the refusals above come from the changes made to it.
    EXPECT_TRUE(ok.DecodePayload(p));
}
