/*
 * Pins down the published properties, defaults, copying and ownership of the two filter classes,
 * then the regular expression wrapper and the wildcard masks. Most filter tests go through the
 * Published walker by property name, so adding, moving or renaming a property changes their counts
 * and index slices. Names supplies the order to compare, and Scramble fills an object with unusual
 * values so that a copy which misses one shows up as a difference.
 */
#include "UnitFilters.h"
#include "UnitTypesSmall.h"

#include <gtest/gtest.h>

#include <QPointer>

namespace {

// Keeps the order in which the walker reports the properties; the tests below compare slices of it
// by index.
QStringList Names(const QObject* o)
{
    QStringList out;
    for (const TPropInfo& p : Published::Properties(o)) out << p.Name;
    return out;
}

// Sets every published scalar to a value other than its default.
void Scramble(QObject* o)
{
    // Counts properties of every kind, so numbers and strings differ from one property to the next
    // and a mixed-up copy is noticed. The third property would get 103 as an integer or "v3" as a
    // string. Booleans can only be flipped.
    int n = 0;
    for (const TPropInfo& p : Published::Properties(o)) {
        ++n;
        switch (p.Kind) {
            case TPropKind::Boolean:
                Published::Set(o, p.Name, !Published::Get(o, p.Name).toBool());
                break;
            case TPropKind::Integer:
                Published::Set(o, p.Name, 100 + n);
                break;
            case TPropKind::String:
                Published::Set(o, p.Name, QStringLiteral("v%1").arg(n));
                break;
            case TPropKind::DateTime:
                // The added half gives the value a time part, so it is not just a whole day.
                Published::Set(o, p.Name, 40000.5 + n);
                break;
            case TPropKind::StringList:
                // A list is changed in place through its pointer; the other kinds go through Set.
                Published::StringList(o, p.Name)->Add(QStringLiteral("1=.jpeg"));
                break;
            default:
                // Without this failure a property of a new kind would keep its default, and the
                // round trips would prove nothing about it.
                ADD_FAILURE() << "unexpected kind of " << p.Name.toStdString();
        }
    }
}

}  // namespace

TEST(FileFilter, PublishesSeventyOnePropertiesInOrder)
{
    TFileFilter f;
    const QStringList names = Names(&f);
    // Stops the test here on a wrong count, because the index arithmetic below reads up to
    // names[53].
    ASSERT_EQ(names.size(), 71);
    EXPECT_EQ(names.mid(0, 6), (QStringList{"UseStabilize", "InclEmpty", "PreFixName", "InclName",
                                            "InclDateOlder", "InclDateOlderAbs"}));
    EXPECT_EQ(names.mid(24, 9), (QStringList{"InclCheck", "InclNameRegEx", "InclNameRegExOpt", "InclRegCheck",
                                             "InclUseUTC2Compare", "InclFCFileContentsId",
                                             "InclFCAddFilePath", "InclFCIgnoreEmpty", "InclTypes"}));
    EXPECT_EQ(names.mid(33, 2), (QStringList{"ExclName", "ExclDateOlder"}));
    EXPECT_EQ(names.mid(54, 3), (QStringList{"ExclInUse", "ExclLocked", "ExclLockedDatabase"}));
    EXPECT_EQ(names.mid(66), (QStringList{"CheckArchivebit", "RemoveReadOnlyBit", "ExtensionFilter",
                                          "TypeExtensionsLst", "AddTypeExtensionId"}));
    // The Excl block mirrors the Incl date and size block name for name.
    for (int i = 4; i < 24; ++i) {
        // Each twin stands 30 places further on: names[4] is "InclDateOlder", its first four
        // letters become "Excl", and names[34] must be "ExclDateOlder".
        QString twin = names[i];
        twin.replace(0, 4, QStringLiteral("Excl"));
        EXPECT_EQ(names[i + 30], twin);
    }
}

TEST(FileFilter, FreshFilterHasThePublishedDefaults)
{
    // The day is read before and after construction, so a run that crosses midnight accepts either
    // date.
    const TDateTime before = Date();
    TFileFilter f;
    const TDateTime after = Date();
    for (const TPropInfo& p : Published::Properties(&f)) {
        const QVariant v = Published::Get(&f, p.Name);
        // The exceptions are tested by name first; further down, their kind's branch would expect
        // 0 or false.
        if (p.Name == "InclNameRegExOpt" || p.Name == "ExclNameRegExOpt") {
            EXPECT_EQ(v.toInt(), 3) << p.Name.toStdString();
        } else if (p.Name == "RemoveReadOnlyBit") {
            EXPECT_TRUE(v.toBool());
        } else if (p.Kind == TPropKind::DateTime) {
            EXPECT_TRUE(v.toDouble() == before || v.toDouble() == after) << p.Name.toStdString();
            // The default is a whole day: cutting off the time must not change it.
            EXPECT_EQ(v.toDouble(), DateOf(v.toDouble()));
        } else if (p.Kind == TPropKind::StringList) {
            EXPECT_EQ(f.TypeExtensionsLst()->Count(), 0);
        } else if (p.Kind == TPropKind::Boolean) {
            EXPECT_FALSE(v.toBool()) << p.Name.toStdString();
        } else if (p.Kind == TPropKind::Integer) {
            EXPECT_EQ(v.toInt(), 0) << p.Name.toStdString();
        } else {
            EXPECT_EQ(p.Kind, TPropKind::String) << p.Name.toStdString();
            EXPECT_TRUE(v.toString().isEmpty()) << p.Name.toStdString();
        }
    }
    EXPECT_TRUE(f.InclMasks().IsEmpty());
    EXPECT_NE(f.PerlRegEx(), nullptr);
}

TEST(FileFilter, PrefixDropsTrailingStarsAndReadsWithoutLeadingBlanks)
{
    // Only stars at the end go: "a*b" keeps its star and "***" leaves nothing. "  pre*" comes back
    // as "pre", without the star and the two leading blanks.
    struct {
        const char* in;
        const char* out;
    } rows[] = {{"abc**", "abc"}, {"***", ""}, {"  pre*", "pre"}, {"a*b", "a*b"}, {"", ""}};
    for (const auto& r : rows) {
        TFileFilter f;
        f.SetPreFixName(QString::fromUtf8(r.in));
        EXPECT_EQ(f.PreFixName(), QString::fromUtf8(r.out)) << r.in;
    }
}

TEST(FileFilter, TypeExtensionsLookUpWithoutCaseAndSplitOnDelimiterOnly)
{
    TFileFilter f;
    // The comma splits but the blank inside ".JPEG image" does not, so there are two entries, not
    // three.
    f.TypeExtensionsLst()->SetDelimitedText(QStringLiteral("1=.JPEG image,8=.png"));
    EXPECT_EQ(f.TypeExtensionsLst()->Count(), 2);
    EXPECT_EQ(f.TypeExtensionsLst()->IndexOf(QStringLiteral("1=.jpeg IMAGE")), 0);
}

TEST(FileFilter, RoundTripsThroughTheWalker)
{
    TFileFilter a;
    Scramble(&a);
    TFileFilter b;
    QString diff;
    // Makes sure Scramble changed something; otherwise the equality checks below would pass for
    // copies that do nothing.
    EXPECT_FALSE(Published::Equal(&a, &b, &diff));
    // Each scalar travels as text, so booleans, numbers and dates must all parse back to the value
    // they were written from. Lists are copied by their entries instead.
    for (const TPropInfo& p : Published::Properties(&a)) {
        if (p.Kind == TPropKind::StringList)
            Published::StringList(&b, p.Name)->Assign(*Published::StringList(&a, p.Name));
        else
            ASSERT_TRUE(Published::Set(&b, p.Name, Published::Get(&a, p.Name).toString()))
                << p.Name.toStdString();
    }
    EXPECT_TRUE(Published::Equal(&a, &b, &diff)) << diff.toStdString();
    TFileFilter c;
    c.Assign(a);
    EXPECT_TRUE(Published::Equal(&a, &c, &diff)) << diff.toStdString();
}

TEST(DirFilter, PublishesFiftyTwoPropertiesWithDefaults)
{
    TDmDirFilter d;
    const QStringList names = Names(&d);
    ASSERT_EQ(names.size(), 52);
    EXPECT_EQ(names.mid(0, 12), (QStringList{"IncSub", "InclEmptySub", "DelEmptySub", "ExclRoot",
                                             "SubScanDepth", "SubFilterDepth", "InclCheck", "ExclCheck",
                                             "RescanAfter", "UseStabilize", "SubDirSearchMode", "InclName"}));
    EXPECT_EQ(names[21], "InclDateRef");
    EXPECT_EQ(names[30], "ExclName");
    EXPECT_EQ(names.mid(49), (QStringList{"ExclInUse", "ExclLocked", "ExclLockedDatabase"}));
    EXPECT_FALSE(names.contains("InclDateOlderAbs"));
    for (const TPropInfo& p : Published::Properties(&d)) {
        // toInt turns false into 0, so the last branch below serves booleans and integers alike.
        const QVariant v = Published::Get(&d, p.Name);
        if (p.Name == "RescanAfter")
            EXPECT_EQ(v.toInt(), 1);
        else if (p.Kind == TPropKind::String)
            EXPECT_TRUE(v.toString().isEmpty()) << p.Name.toStdString();
        else
            EXPECT_EQ(v.toInt(), 0) << p.Name.toStdString();
    }
    // A fresh filter publishes RescanAfter as 1 while RescanAfterValue() gives 0, so one cannot
    // stand in for the other.
    EXPECT_EQ(d.RescanAfterValue(), 0);
    EXPECT_EQ(d.CreatePaths()->Count(), 0);
}

TEST(DirFilter, RoundTripsThroughTheWalker)
{
    TDmDirFilter a;
    Scramble(&a);
    TDmDirFilter b;
    b.Assign(a);
    QString diff;
    EXPECT_TRUE(Published::Equal(&a, &b, &diff)) << diff.toStdString();
}

namespace {
// Counts destructions through a pointer, so the counter must outlive every list that holds such an
// object.
struct TTrackedInfo : TCreatePathInfo {
    explicit TTrackedInfo(int* freed) : Freed(freed) {}
    ~TTrackedInfo() override { ++*Freed; }
    int* Freed;
};
}  // namespace

TEST(DirFilter, CreatePathsOwnsItsInfosAndKeepsCaseDistinctFolders)
{
    int freed = 0;
    {
        TDmDirFilter d;
        d.CreatePaths()->AddObject(QStringLiteral("/in/Data/"), new TTrackedInfo(&freed));
        d.CreatePaths()->AddObject(QStringLiteral("/in/data/"), new TTrackedInfo(&freed));
        // The two folders differ only in case. A lookup that ignored case would stop at entry 0.
        EXPECT_EQ(d.CreatePaths()->IndexOf(QStringLiteral("/in/data/")), 1);
        // Deleting an entry frees its info at once; the second one goes with the filter at the end
        // of the block.
        d.CreatePaths()->Delete(0);
        EXPECT_EQ(freed, 1);
    }
    EXPECT_EQ(freed, 2);
}

TEST(PerlRegEx, KeepsStateAndReportsBadPatterns)
{
    TPerlRegEx rx;
    rx.SetOptions(TPerlRegEx::preCaseLess);
    rx.SetRegEx(QStringLiteral("(b+)(x)?"));
    rx.SetSubject(QStringLiteral("aBBc bb"));
    ASSERT_TRUE(rx.Match());
    EXPECT_EQ(rx.MatchedText(), "BB");
    EXPECT_EQ(rx.MatchedOffset(), 1);
    EXPECT_EQ(rx.GroupCount(), 2);
    // The optional (x)? took no part in matching "BB", so its offset is -1, although it still
    // counts as a group.
    EXPECT_EQ(rx.GroupOffsets(2), -1);
    ASSERT_TRUE(rx.MatchAgain());
    EXPECT_EQ(rx.MatchedOffset(), 5);
    // After "BB" at 1 and "bb" at 5 nothing is left. Running out of matches returns false but
    // leaves the error message empty.
    EXPECT_FALSE(rx.MatchAgain());
    EXPECT_TRUE(rx.ErrorMessage().isEmpty());

    // The range 2,1 runs backwards and the bracket is never closed. The setter's call yields
    // nothing to check here; the failure is read from Match and the message.
    rx.SetRegEx(QStringLiteral("a{2,1}("));
    EXPECT_FALSE(rx.Match());
    EXPECT_FALSE(rx.ErrorMessage().isEmpty());

    // A runaway pattern ends with an error instead of hanging.
    rx.SetOptions(0);
    rx.SetRegEx(QStringLiteral("(a+)+$"));
    // The "!" keeps $ from matching after the letters, so a backtracking engine may try every way
    // of dividing 40 letters among the nested repeats. The message tells giving up from an
    // ordinary miss.
    rx.SetSubject(QString(40, QLatin1Char('a')) + QLatin1Char('!'));
    EXPECT_FALSE(rx.Match());
    EXPECT_FALSE(rx.ErrorMessage().isEmpty());
}

TEST(Masks, WildcardsSetsAndCaseOfEveryLetter)
{
    // A mask must cover the whole name: "*.txt" refuses "a.txt.gz". Case is ignored inside sets
    // too, so "[!a-c]x" refuses "Ax", and accented letters stay distinct from plain ones.
    struct {
        const char* mask;
        const char* name;
        bool match;
    } rows[] = {
        {"*.txt", "a.TXT", true},
        {"*.txt", "a.txt.gz", false},
        {"?b*", "ab", true},
        {"?b*", "b", false},
        {"[a-c]x", "Bx", true},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "Ax", false},
        {"*", "", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"ä.txt", "Ä.txt", true},
        {"übersicht*.pdf", "Übersicht_2024.PDF", true},
        {"ÜBERSICHT*", "übersicht", true},
        {"*.ΣΧΈΔΙΟ", "plan.σχέδιο", true},
        {"[ä-ö]x", "Öx", true},
        {"[Ä]x", "äx", true},
        {"[!ä]x", "Äx", false},
        {"[0-z]", "Q", true},
        {"ä.txt", "a.txt", false},
        {"é*", "e1", false},
        {"[0-9][0-9].log", "42.LOG", true},
        {"*a", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", false},
        {"abc", "ABC", true},
        {"abc", "abcd", false},
        {"ab*", "AbXY", true},
        {"ab*", "a", false},
        {"**", "x", true},
        {"*.tx?", "a.TXT", true},
    };
    for (const auto& r : rows) {
        TMask m;
        ASSERT_TRUE(m.Build(QString::fromUtf8(r.mask))) << r.mask;
        EXPECT_EQ(m.Matches(QString::fromUtf8(r.name)), r.match) << r.mask << " ~ " << r.name;
    }
    // An unclosed set, an empty set and a set with nothing after "!" are refused by Build, with a
    // reason.
    for (const char* bad : {"[abc", "x[]", "[!"}) {
        TMask m;
        QString why;
        EXPECT_FALSE(m.Build(QString::fromUtf8(bad), &why)) << bad;
        EXPECT_FALSE(why.isEmpty());
    }
}
