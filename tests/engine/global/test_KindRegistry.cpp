// The registry the kinds fill: a kind is found by its tag where the tag
// leads a source string or an entry, never by a tag further on, and a kind
// registered twice keeps its first registration.

#include "KindRegistry.h"

#include <gtest/gtest.h>

namespace {

TKindInfo Kind(const char* tag, const char* sourceSlot, const char* destClass)
{
    TKindInfo k;
    k.Tag = QString::fromLatin1(tag);
    k.SourceSlot = QString::fromLatin1(sourceSlot);
    k.DestClass = QString::fromLatin1(destClass);
    return k;
}

TEST(KindRegistry, TheLeadingTagAloneFindsTheKind)
{
    TKindRegistry registry;
    registry.Add(Kind("[FTPX]", "DmFTPXGet", "TFtpX"));
    registry.Add(Kind("[DIRX]", "DmDIRXGet", ""));
    const struct {
        const char* Text;
        const char* Tag;  // empty: none
    } cases[] = {
        {"[FTPX]host/in", "[FTPX]"},
        {"ID3[FTPX]host", "[FTPX]"},
        {"  ID12 [DIRX]/data", "[DIRX]"},
        {"[DIRX]/data/[FTPX]/in", "[DIRX]"},
        {"ID1/data/[FTPX]", ""},
        {"[FTP]host", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const TKindInfo* kind = registry.Of(QString::fromLatin1(c.Text));
        EXPECT_EQ(kind ? kind->Tag : QString(), QString::fromLatin1(c.Tag)) << c.Text;
    }
    ASSERT_NE(registry.FindSourceSlot(QStringLiteral("DmDIRXGet")), nullptr);
    EXPECT_FALSE(registry.Find(QStringLiteral("[DIRX]"))->IsDestination());
    EXPECT_EQ(registry.FindSourceSlot(QStringLiteral("DmNoneGet")), nullptr);
}

TEST(KindRegistry, TheFirstRegistrationOfATagStays)
{
    TKindRegistry registry;
    registry.Add(Kind("[FTPX]", "DmFTPXGet", "TFtpX"));
    const TKindInfo* first = registry.Find(QStringLiteral("[FTPX]"));
    registry.Add(Kind("[FTPX]", "DmOtherGet", "TOther"));
    EXPECT_EQ(registry.Find(QStringLiteral("[FTPX]")), first);
    EXPECT_EQ(first->DestClass, QStringLiteral("TFtpX"));
    EXPECT_EQ(registry.All().size(), 1u);
}

}  // namespace
