/*
 * Checks a settings store that keeps values as text in an SQLite table, addressed by backslash
 * paths whose last level is the key and whose other levels are the section. The fixture opens a
 * database in a temporary folder, creates the table and only then hands both to the store. Tests
 * write through the store and read back either through it or as raw rows, which show spelling and
 * NULLs that the store's reads would hide. Small classes with Qt properties serve as the objects
 * that are written and read whole, nested object and lists included.
 */
#include "AppStorageDB.h"
#include "DateUtils.h"
#include "Persistent.h"
#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QLocale>

#include <sqlite3.h>
#include <clocale>
#include <cmath>

namespace {

// SQLite counts each row inserted, updated or deleted since the connection was opened, even an
// update to the same value. An unchanged count therefore shows that no row was touched.
int TotalChanges(TSqliteDb& db)
{
    return sqlite3_total_changes(db.Handle());
}

// The nested object of TStoreOptions; its values land one path level deeper, such as Sub\Port.
// Masks has no setter, so a read has to fill the list it points to in place.
class TStoreSub : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Host READ Host WRITE SetHost)
    Q_PROPERTY(int Port READ Port WRITE SetPort)
    Q_PROPERTY(TStringList* Masks READ Masks)
public:
    explicit TStoreSub(QObject* parent = nullptr) : TPersistent(parent) {}
    QString Host() const { return FHost; }
    void SetHost(const QString& v) { FHost = v; }
    int Port() const { return FPort; }
    void SetPort(int v) { FPort = v; }
    // The list is a member, so the pointer is valid as long as the object and must not be deleted.
    TStringList* Masks() { return &FMasks; }

private:
    QString FHost = QStringLiteral("localhost");
    int FPort = 21;
    TStringList FMasks;
};

// Holds one property for each kind of value the store can keep: integer, boolean, text, 64-bit
// integer, date-time, enumeration, list and nested object.
class TStoreOptions : public TPersistent {
    Q_OBJECT
public:
    // Q_ENUM makes the names known to Qt's meta-object system; the store keeps the name, such as
    // skSftp, and not the number.
    enum TKind { skFolder, skFtp, skSftp };
    Q_ENUM(TKind)
private:
    // Marks Since as a date-time. It is stored as date text, where the plain double Ratio in
    // TWithFloat has no stored form at all.
    Q_CLASSINFO("DateTimeProperties", "Since")
    Q_PROPERTY(int ScanTime READ ScanTime WRITE SetScanTime)
    Q_PROPERTY(bool Active READ Active WRITE SetActive)
    Q_PROPERTY(QString Source READ Source WRITE SetSource)
    Q_PROPERTY(qint64 MaxSize READ MaxSize WRITE SetMaxSize)
    Q_PROPERTY(TDateTime Since READ Since WRITE SetSince)
    Q_PROPERTY(TKind Kind READ Kind WRITE SetKind)
    Q_PROPERTY(TStringList* Destinations READ Destinations)
    Q_PROPERTY(TStoreSub* Sub READ Sub)
public:
    // The nested object gets this one as its parent, so Qt deletes it together with its owner.
    explicit TStoreOptions(QObject* parent = nullptr) : TPersistent(parent), FSub(new TStoreSub(this))
    {
        // A list that is not empty from the start lets the tests see whether a read clears it.
        FDestinations.Add(QStringLiteral("default"));
    }
    int ScanTime() const { return FScanTime; }
    void SetScanTime(int v) { FScanTime = v; }
    bool Active() const { return FActive; }
    void SetActive(bool v) { FActive = v; }
    QString Source() const { return FSource; }
    void SetSource(const QString& v) { FSource = v; }
    qint64 MaxSize() const { return FMaxSize; }
    void SetMaxSize(qint64 v) { FMaxSize = v; }
    TDateTime Since() const { return FSince; }
    void SetSince(TDateTime v) { FSince = v; }
    TKind Kind() const { return FKind; }
    void SetKind(TKind v) { FKind = v; }
    TStringList* Destinations() { return &FDestinations; }
    TStoreSub* Sub() const { return FSub; }

private:
    // These defaults are what a read leaves in place for missing values. The round-trip test sets
    // others throughout, so a value that was not read back shows up as a difference.
    int FScanTime = 5000;
    bool FActive = true;
    QString FSource = QStringLiteral("[WIN]/tmp/");
    qint64 FMaxSize = 1;
    TDateTime FSince = 45000.5;
    TKind FKind = skFolder;
    TStringList FDestinations;
    TStoreSub* FSub;
};

// A plain floating-point property: it has no stored form.
class TWithFloat : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Before READ Before WRITE SetBefore)
    Q_PROPERTY(double Ratio READ Ratio WRITE SetRatio)
public:
    explicit TWithFloat(QObject* parent = nullptr) : TPersistent(parent) {}
    QString Before() const { return FBefore; }
    void SetBefore(const QString& v) { FBefore = v; }
    double Ratio() const { return FRatio; }
    void SetRatio(double v) { FRatio = v; }

private:
    // Declared ahead of Ratio, so it is handled first and would stay behind if a failed write were
    // not undone.
    QString FBefore = QStringLiteral("b");
    double FRatio = 0.5;
};

class AppStorageTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can rely on an open
    // database with its table.
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(FDb.Open(FDir.File(QStringLiteral("s.sqlite")), {}, &why)) << why.toStdString();
        ASSERT_TRUE(TJvAppDBStorage::CreateTable(FDb, QStringLiteral("tblConfiguration"), &why));
        FStore.SetName(QStringLiteral("AppDBStore"));
        FStore.SetDatabase(&FDb);
        FStore.SetTableName(QStringLiteral("tblConfiguration"));
        // Error lines are collected, so a test can check their wording and also that none came.
        FStore.SetOnError([this](const QString& line) { FErrors << line; });
    }
    // Raw rows as "Section|Key|Value" (NULL shown as <null>), in insertion order.
    QStringList Rows()
    {
        // Goes round the store with plain SQL, so its case folding and its handling of NULL cannot
        // affect what is seen.
        QStringList out;
        TSqliteStatement st =
            FDb.Prepare(QStringLiteral("SELECT Section, Key, Value FROM tblConfiguration ORDER BY rowid"));
        while (st.Next())
            out << st.Text(0) + QLatin1Char('|') + st.Text(1) + QLatin1Char('|') +
                       (st.IsNull(2) ? QStringLiteral("<null>") : st.Text(2));
        return out;
    }
    // Members are destroyed in reverse order: the store goes before the database it points to, and
    // the database before the folder that holds its file.
    TTempDir FDir;
    TSqliteDb FDb;
    TJvAppDBStorage FStore;
    QStringList FErrors;
};

}  // namespace

TEST_F(AppStorageTest, PathsNormaliseIntoSectionAndKey)
{
    QString section, key;
    // Doubled and outer backslashes vanish, "." is dropped and ".." takes X away with it. That
    // leaves Quillorex, RuleID5, DmRuleOptions and ScanTime, the last of which becomes the key.
    TJvCustomAppStorage::SplitPath(
        QStringLiteral("\\Quillorex\\\\RuleID5\\.\\X\\..\\DmRuleOptions\\ScanTime\\"), section, key);
    EXPECT_EQ(section, QStringLiteral("Quillorex\\RuleID5\\DmRuleOptions"));
    EXPECT_EQ(key, QStringLiteral("ScanTime"));
    TJvCustomAppStorage::SplitPath(QStringLiteral("Single"), section, key);
    // A path of one level has an empty section, and the key is the whole path.
    EXPECT_EQ(section, QString());
    EXPECT_EQ(key, QStringLiteral("Single"));
}

TEST_F(AppStorageTest, AwkwardKeysAndValuesRoundTripExactly)
{
    // Quotes would break SQL put together as text, and % and _ are wildcards of LIKE. The text
    // with the NUL passes its length, 5, because it would otherwise end at "nul".
    const QString texts[] = {QStringLiteral("quote ' and \""),
                             QStringLiteral("100%"),
                             QStringLiteral("a_b"),
                             QStringLiteral("a%_'\"b"),
                             QString::fromUtf16(u"nul\0x", 5),
                             QStringLiteral("Ünïcödé \U0001F600")};
    for (const QString& t : texts) {
        const QString path = QStringLiteral("Quillorex\\Sec ") + t + QStringLiteral("\\Key ") + t;
        ASSERT_TRUE(FStore.WriteString(path, QStringLiteral("value ") + t))
            << FStore.LastError().toStdString();
    }
    // Reading starts after the last write, so a path that had overwritten a similar one would be
    // noticed.
    for (const QString& t : texts) {
        const QString path = QStringLiteral("Quillorex\\Sec ") + t + QStringLiteral("\\Key ") + t;
        EXPECT_EQ(FStore.ReadString(path, QStringLiteral("missing")), QStringLiteral("value ") + t);
        EXPECT_TRUE(FStore.PathExists(QStringLiteral("Quillorex\\Sec ") + t));
    }
    // A wildcard in a lookup matches only itself.
    EXPECT_EQ(FStore.ReadString(QStringLiteral("Quillorex\\Sec 100%\\Key 1%"), QStringLiteral("none")),
              QStringLiteral("none"));
    // The stored key is "Key a_b"; taken as a LIKE pattern its underscore would match the X.
    EXPECT_EQ(FStore.ReadString(QStringLiteral("Quillorex\\Sec a_b\\Key aXb"), QStringLiteral("none")),
              QStringLiteral("none"));
    EXPECT_TRUE(FErrors.isEmpty());
}

TEST_F(AppStorageTest, LookupsIgnoreCaseAndAWriteTakesItsSpelling)
{
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("Quillorex\\A\\B"), QStringLiteral("text")));
    EXPECT_EQ(FStore.ReadString(QStringLiteral("quillorex\\a\\b")), QStringLiteral("text"));
    EXPECT_EQ(Rows(), QStringList{QStringLiteral("Quillorex\\A|B|text")});
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("QUILLOREX\\a\\b"), QStringLiteral("other")));
    // Still one row: the second write found the first despite the different case and replaced its
    // section and key spelling along with the value.
    EXPECT_EQ(Rows(), QStringList{QStringLiteral("QUILLOREX\\a|b|other")});
}

TEST_F(AppStorageTest, AnUnchangedValueIsNotWrittenAgain)
{
    int writes = 0;
    // The callback counts real writes; a call that finds the same value already stored returns
    // true without reaching it.
    FStore.SetOnWrite([&](const QString&, const QString&, const QString&) { ++writes; });
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("Quillorex\\K"), QStringLiteral("v")));
    const int changes = TotalChanges(FDb);
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("Quillorex\\K"), QStringLiteral("v")));
    EXPECT_EQ(writes, 1);
    // The database's own count confirms it: not even an update to the same value was run.
    EXPECT_EQ(TotalChanges(FDb), changes);
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("Quillorex\\K"), QStringLiteral("V")));  // case counts here
    EXPECT_EQ(writes, 2);
}

TEST_F(AppStorageTest, EmptyTextIsStoredAsNullAndCountsAsStored)
{
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("Quillorex\\Empty"), QString()));
    EXPECT_EQ(Rows(), QStringList{QStringLiteral("Quillorex|Empty|<null>")});
    EXPECT_TRUE(FStore.ValueStored(QStringLiteral("Quillorex\\Empty")));
    // A stored NULL reads as empty text. The default "def" is for paths that have no row.
    EXPECT_EQ(FStore.ReadString(QStringLiteral("Quillorex\\Empty"), QStringLiteral("def")), QString());
}

TEST_F(AppStorageTest, TypedReadsFallBackToTheDefault)
{
    // Integers must be numeric as a whole apart from outer blanks: " 3 " gives 3, but "12a" gives
    // the default 7 and not 12. A number other than zero counts as true.
    struct Case {
        const char* Stored;
        int Int;
        int Bool;  // -1: the default (7 / false-or-true) stays
    } cases[] = {{"12", 12, 1}, {"12a", 7, -1}, {" 3 ", 3, 1}, {"y", 7, 1}, {"Yes", 7, 1},   {"TRUE", 7, 1},
                 {"1", 1, 1},   {"n", 7, 0},    {"No", 7, 0},  {"0", 0, 0}, {"maybe", 7, -1}};
    for (const Case& c : cases) {
        ASSERT_TRUE(FStore.WriteString(QStringLiteral("Q\\V"), QLatin1String(c.Stored)));
        EXPECT_EQ(FStore.ReadInteger(QStringLiteral("Q\\V"), 7), c.Int) << c.Stored;
        // Such text is read with both defaults; each must come back, which a fixed answer could
        // not do.
        if (c.Bool < 0) {
            EXPECT_TRUE(FStore.ReadBoolean(QStringLiteral("Q\\V"), true)) << c.Stored;
            EXPECT_FALSE(FStore.ReadBoolean(QStringLiteral("Q\\V"), false)) << c.Stored;
        } else {
            // The default passed is the opposite of the expected answer, so a right result must
            // come from the stored text.
            EXPECT_EQ(FStore.ReadBoolean(QStringLiteral("Q\\V"), c.Bool == 0), c.Bool == 1) << c.Stored;
        }
    }
    EXPECT_EQ(FStore.ReadInteger(QStringLiteral("Q\\Missing"), 42), 42);
    ASSERT_TRUE(FStore.WriteBoolean(QStringLiteral("Q\\B"), false));
    EXPECT_EQ(FStore.ReadString(QStringLiteral("Q\\B")), QStringLiteral("FALSE"));
}

TEST_F(AppStorageTest, FloatsCannotBeWrittenButReadLeniently)
{
    // Writing a float is refused: the call returns false, stores nothing and reports a line that
    // starts with the store's name.
    EXPECT_FALSE(FStore.WriteFloat(QStringLiteral("Q\\F"), 1.5));
    EXPECT_EQ(FStore.LastError(), QStringLiteral("Method not supported"));
    EXPECT_EQ(FErrors.value(0), QStringLiteral("AppDBStore Exception: Method not supported"));
    EXPECT_FALSE(FStore.ValueStored(QStringLiteral("Q\\F")));
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("Q\\F"), QStringLiteral("x1.5 kg")));
    // Characters that do not belong to a number are passed over, so "x1.5 kg" reads as 1.5.
    EXPECT_DOUBLE_EQ(FStore.ReadFloat(QStringLiteral("Q\\F"), 9), 1.5);
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("Q\\F"), QStringLiteral("-")));
    // A lone minus sign gives 0.0 and not the default 9, while "abc" below does give the default.
    EXPECT_DOUBLE_EQ(FStore.ReadFloat(QStringLiteral("Q\\F"), 9), 0.0);
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("Q\\F"), QStringLiteral("abc")));
    EXPECT_DOUBLE_EQ(FStore.ReadFloat(QStringLiteral("Q\\F"), 9), 9.0);
}

TEST_F(AppStorageTest, DateTimesUseOneFormatWhateverTheLocale)
{
    const QLocale saved;
    // German writes a decimal comma and dates as day.month.year, so a conversion that followed the
    // locale would show in the stored text or in the value read back.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Where the system lacks this locale, setlocale changes nothing and the Qt default above is
    // the one still in effect.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const TDateTime at = EncodeDateTime(2026, 3, 4, 5, 6, 7, 0);
    ASSERT_TRUE(FStore.WriteDateTime(QStringLiteral("Q\\D"), at));
    EXPECT_EQ(FStore.ReadString(QStringLiteral("Q\\D")), QStringLiteral("2026-03-04 05:06:07"));
    EXPECT_DOUBLE_EQ(FStore.ReadDateTime(QStringLiteral("Q\\D")), at);
    // At midnight the time part is left out and the date stands alone.
    ASSERT_TRUE(FStore.WriteDateTime(QStringLiteral("Q\\M"), EncodeDate(2026, 3, 4)));
    EXPECT_EQ(FStore.ReadString(QStringLiteral("Q\\M")), QStringLiteral("2026-03-04"));
    ASSERT_TRUE(
        FStore.WriteString(QStringLiteral("Q\\N"), QStringLiteral("46085.25")));  // days, as older files hold
    // The point still separates the decimals under the German locale: 46085 days and a quarter.
    EXPECT_DOUBLE_EQ(FStore.ReadDateTime(QStringLiteral("Q\\N"), 1), 46085.25);
    // A day that does not exist gives the default; it does not roll over into March.
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("Q\\N"), QStringLiteral("2026-02-30")));
    EXPECT_DOUBLE_EQ(FStore.ReadDateTime(QStringLiteral("Q\\N"), 1), 1.0);
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(saved);
}

// Settings of other origin hold dates as regional texts: each is read as the
// regional settings in force, else as the usual forms of other regions; the
// form this program writes keeps reading as before.
TEST_F(AppStorageTest, RegionalDateTextsAreReadBesideTheStoredForm)
{
    const QLocale saved;
    // British dates put the day first, so 05/06/2026 means 5 June here and 6 May under the
    // American locale at the end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    const struct {
        const char* Text;
        TDateTime Expected;
    } cases[] = {
        // as this program writes them
        {"2026-03-04 05:06:07", EncodeDateTime(2026, 3, 4, 5, 6, 7, 0)},
        {"2026-03-04", EncodeDate(2026, 3, 4)},
        {"2026-03-04 05:06:07.250", EncodeDateTime(2026, 3, 4, 5, 6, 7, 250)},
        // the regional settings in force (day first here)
        {"05/06/2026 13:14:15", EncodeDateTime(2026, 6, 5, 13, 14, 15, 0)},
        {"05/06/2026", EncodeDate(2026, 6, 5)},
        // other regions
        {"04.03.2026 05:06:07", EncodeDateTime(2026, 3, 4, 5, 6, 7, 0)},
        {"4.3.2026", EncodeDate(2026, 3, 4)},
        {"3/14/2026 5:06:07 PM", EncodeDateTime(2026, 3, 14, 17, 6, 7, 0)},
        {"2026/03/04 05:06", EncodeDateTime(2026, 3, 4, 5, 6, 0, 0)},
        // days, as older files hold them
        {"46085.25", 46085.25},
    };
    // 3/14/2026 is no valid date with the day first, as there is no month 14, so it is read as a
    // month-first form. The default 1 equals none of the expected values, so a text that failed to
    // parse cannot pass.
    for (const auto& c : cases) {
        ASSERT_TRUE(FStore.WriteString(QStringLiteral("Q\\R"), QString::fromLatin1(c.Text)));
        EXPECT_DOUBLE_EQ(FStore.ReadDateTime(QStringLiteral("Q\\R"), 1), c.Expected) << c.Text;
    }
    // None of these is a date in either order: February has no day 30 or 31 and there is no month
    // 13.
    for (const char* bad : {"2026-02-30", "31.02.2026", "13/13/2026", "someday"}) {
        ASSERT_TRUE(FStore.WriteString(QStringLiteral("Q\\R"), QString::fromLatin1(bad)));
        EXPECT_DOUBLE_EQ(FStore.ReadDateTime(QStringLiteral("Q\\R"), 1), 1.0) << bad;
    }
    // A month-first region reads its own texts month first.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("Q\\R"), QStringLiteral("05/06/2026")));
    EXPECT_DOUBLE_EQ(FStore.ReadDateTime(QStringLiteral("Q\\R"), 1), EncodeDate(2026, 5, 6));
    QLocale::setDefault(saved);
}

// A list is stored as Count and Item0, Item1 and so on. Five entries write Item0 to Item4, so
// writing three afterwards has to delete Item3 and Item4 as well.
TEST_F(AppStorageTest, AShorterStringListLeavesNoGhostItems)
{
    TStringList five;
    five.AddStrings(QStringList{"a", "b", "c", "d", "e"});
    ASSERT_TRUE(FStore.WriteStringList(QStringLiteral("Q\\L"), five));
    TStringList three;
    // The empty entry in the middle must keep its place and not be dropped.
    three.AddStrings(QStringList{"x", "", "z"});
    ASSERT_TRUE(FStore.WriteStringList(QStringLiteral("Q\\L"), three));
    EXPECT_EQ(FStore.ReadString(QStringLiteral("Q\\L\\Count")), QStringLiteral("3"));
    EXPECT_FALSE(FStore.ValueStored(QStringLiteral("Q\\L\\Item3")));
    EXPECT_FALSE(FStore.ValueStored(QStringLiteral("Q\\L\\Item4")));
    TStringList back;
    // Reading replaces what the list held; the entry added here must be gone afterwards.
    back.Add(QStringLiteral("cleared first"));
    EXPECT_EQ(FStore.ReadStringList(QStringLiteral("Q\\L"), back), 3);
    EXPECT_EQ(back.ToQStringList(), (QStringList{"x", "", "z"}));
}

TEST_F(AppStorageTest, AListWithoutCountReadsTheTextAtItsPath)
{
    // The text sits at the list's own path and there is no Count below it, so its lines become the
    // entries.
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("Q\\L"), QStringLiteral("one\ntwo")));
    TStringList back;
    EXPECT_EQ(FStore.ReadStringList(QStringLiteral("Q\\L"), back), 2);
    EXPECT_EQ(back.ToQStringList(), (QStringList{"one", "two"}));
}

TEST_F(AppStorageTest, PersistentObjectWithSubObjectAndListsRoundTrips)
{
    TStoreOptions a;
    a.SetScanTime(60000);
    a.SetActive(false);
    a.SetSource(QStringLiteral("[FTP]it's 100%_"));
    // Larger than 32 bits can hold, so a detour through int would change it.
    a.SetMaxSize(Q_INT64_C(5000000000));
    a.SetSince(EncodeDateTime(2025, 12, 31, 23, 59, 58, 0));
    a.SetKind(TStoreOptions::skSftp);
    // Takes away the entry the constructor added, so that the two below are the whole list.
    a.Destinations()->Clear();
    a.Destinations()->AddStrings(QStringList{"ID1[WIN]/out/", "ID2[FTP]host"});
    a.Sub()->SetHost(QStringLiteral("ftp.example.org"));
    a.Sub()->SetPort(990);
    a.Sub()->Masks()->AddStrings(QStringList{"*.txt", "*.csv"});
    ASSERT_TRUE(FStore.WritePersistent(QStringLiteral("Quillorex\\RuleID5\\DmRuleOptions"), &a));

    // The stored format, row by row.
    EXPECT_EQ(FStore.ReadString(QStringLiteral("Quillorex\\RuleID5\\DmRuleOptions\\Active")),
              QStringLiteral("FALSE"));
    // The enumeration is stored by name and not as 2, so the stored text does not depend on the
    // order of the constants.
    EXPECT_EQ(FStore.ReadString(QStringLiteral("Quillorex\\RuleID5\\DmRuleOptions\\Kind")),
              QStringLiteral("skSftp"));
    EXPECT_EQ(FStore.ReadString(QStringLiteral("Quillorex\\RuleID5\\DmRuleOptions\\Since")),
              QStringLiteral("2025-12-31 23:59:58"));
    // Items count from 0, so Item1 is the second destination.
    EXPECT_EQ(FStore.ReadString(QStringLiteral("Quillorex\\RuleID5\\DmRuleOptions\\Destinations\\Item1")),
              QStringLiteral("ID2[FTP]host"));
    EXPECT_EQ(FStore.ReadString(QStringLiteral("Quillorex\\RuleID5\\DmRuleOptions\\Sub\\Masks\\Count")),
              QStringLiteral("2"));
    EXPECT_EQ(FStore.ReadString(QStringLiteral("Quillorex\\RuleID5\\DmRuleOptions\\Sub\\Port")),
              QStringLiteral("990"));

    TStoreOptions b;
    // Read with a path in lower case, so finding the object and its nested parts must not depend
    // on case.
    ASSERT_TRUE(FStore.ReadPersistent(QStringLiteral("quillorex\\ruleid5\\dmruleoptions"), &b));
    QString diff;
    // Compares the published properties of both objects; diff goes into the failure message.
    EXPECT_TRUE(Published::Equal(&a, &b, &diff)) << diff.toStdString();
    EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
}

TEST_F(AppStorageTest, MissingValuesKeepDefaultsAndListsAreEmptied)
{
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("Quillorex\\Obj\\ScanTime"), QStringLiteral("77")));
    // The enumeration name is matched without regard to case, so this reads as skFtp. "perhaps"
    // below is no boolean, and Active keeps its default.
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("Quillorex\\Obj\\Kind"), QStringLiteral("SKFTP")));
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("Quillorex\\Obj\\Active"), QStringLiteral("perhaps")));
    TStoreOptions o;
    o.Sub()->Masks()->Add(QStringLiteral("old"));
    ASSERT_TRUE(FStore.ReadPersistent(QStringLiteral("Quillorex\\Obj"), &o));
    const TStoreOptions defaults;
    EXPECT_EQ(o.ScanTime(), 77);
    EXPECT_EQ(o.Kind(), TStoreOptions::skFtp);
    EXPECT_EQ(o.Active(), defaults.Active());
    EXPECT_EQ(o.Source(), defaults.Source());
    EXPECT_DOUBLE_EQ(o.Since(), defaults.Since());
    EXPECT_EQ(o.Sub()->Host(), defaults.Sub()->Host());
    // Lists do not follow the rule for single values: with nothing stored they are emptied, so the
    // constructor's "default" and the added "old" both vanish.
    EXPECT_EQ(o.Destinations()->Count(), 0);
    EXPECT_EQ(o.Sub()->Masks()->Count(), 0);

    TStoreOptions none;
    // An object with nothing stored still reads successfully; its single values keep their
    // defaults and its lists end up empty.
    ASSERT_TRUE(FStore.ReadPersistent(QStringLiteral("Quillorex\\Nothing"), &none));
    EXPECT_EQ(none.ScanTime(), defaults.ScanTime());
    EXPECT_EQ(none.Destinations()->Count(), 0);
}

// Unlike a plain integer, which falls back to its default, a 64-bit value that cannot be converted
// makes ReadPersistent return false and report one error. MaxSize keeps 1 and Source is still
// loaded.
TEST_F(AppStorageTest, ABrokenInt64IsReportedAndTheRestStillRead)
{
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("Q\\O\\MaxSize"), QStringLiteral("lots")));
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("Q\\O\\Source"), QStringLiteral("[WIN]/in/")));
    TStoreOptions o;
    EXPECT_FALSE(FStore.ReadPersistent(QStringLiteral("Q\\O"), &o));
    EXPECT_EQ(o.MaxSize(), 1);
    EXPECT_EQ(o.Source(), QStringLiteral("[WIN]/in/"));
    EXPECT_EQ(FErrors.size(), 1);
}

TEST_F(AppStorageTest, AFailedObjectWriteWritesNothing)
{
    TStoreOptions o;
    // A first complete write gives the rows the failed one is compared with.
    ASSERT_TRUE(FStore.WritePersistent(QStringLiteral("Q\\O"), &o));
    const QStringList before = Rows();
    // ScanTime is declared ahead of Since, so its new value comes up before the failure; the rows
    // below prove that it did not stay.
    o.SetScanTime(1);
    o.SetSince(std::nan(""));  // no stored form: the write fails half-way through the object
    EXPECT_FALSE(FStore.WritePersistent(QStringLiteral("Q\\O"), &o));
    EXPECT_EQ(Rows(), before);
    // A transaction left open would draw later writes into it.
    EXPECT_FALSE(FDb.InTransaction());

    TWithFloat f;
    EXPECT_FALSE(FStore.WritePersistent(QStringLiteral("Q\\F"), &f));
    EXPECT_TRUE(FStore.LastError().contains(QStringLiteral("Method not supported")));
    // Before has a stored form and comes first, yet it must be gone too once Ratio fails.
    EXPECT_FALSE(FStore.ValueStored(QStringLiteral("Q\\F\\Before")));
    EXPECT_EQ(Rows(), before);
    // Read back, a float is converted leniently.
    ASSERT_TRUE(FStore.WriteString(QStringLiteral("Q\\F\\Ratio"), QStringLiteral("0.25")));
    ASSERT_TRUE(FStore.ReadPersistent(QStringLiteral("Q\\F"), &f));
    EXPECT_DOUBLE_EQ(f.Ratio(), 0.25);
}

TEST_F(AppStorageTest, DeleteSubTreeKeepsNeighboursAndParentValues)
{
    for (const char* p :
         {"Quillorex\\RuleID5\\A", "Quillorex\\RuleID5\\DmFF\\Sub\\B", "quillorex\\ruleid5\\c\\D",
          "quillorex\\ruleid5\\C", "Quillorex\\RuleID50\\A", "Quillorex\\DBVersion", "Quillorex\\RuleID5"})
        ASSERT_TRUE(FStore.WriteString(QLatin1String(p), QStringLiteral("v")));
    // With the trailing backslash only deeper sections go: RuleID5\DmFF\Sub and ruleid5\c,
    // whatever their case. A and C lie in the section RuleID5 itself and stay, and RuleID50 is a
    // different level.
    ASSERT_TRUE(FStore.DeleteSubTree(QStringLiteral("Quillorex\\RuleID5\\")));
    // Only sections below the text go; values stored at the path itself stay.
    EXPECT_EQ(Rows(),
              (QStringList{"Quillorex\\RuleID5|A|v", "quillorex\\ruleid5|C|v", "Quillorex\\RuleID50|A|v",
                           "Quillorex|DBVersion|v", "Quillorex|RuleID5|v"}));
    // This removes the value with the key RuleID5 in the section Quillorex, which is separate from
    // the section of that name.
    ASSERT_TRUE(FStore.DeleteValue(QStringLiteral("QUILLOREX\\ruleid5")));
    EXPECT_FALSE(FStore.ValueStored(QStringLiteral("Quillorex\\RuleID5")));
    // An empty path would stand for the whole store, so it is refused.
    EXPECT_FALSE(FStore.DeleteSubTree(QString()));
}

// A destination's section is deleted by its name without a trailing "\":
// whole levels match, so ID1 never takes ID10 with it.
TEST_F(AppStorageTest, DeleteSubTreeMatchesWholeLevels)
{
    for (const char* p : {"Quillorex\\RuleID5\\DmWINPutID1\\Path", "Quillorex\\RuleID5\\DmWINPutID1\\RegExFileData\\Count",
                          "quillorex\\ruleid5\\dmwinputid1\\Name", "Quillorex\\RuleID5\\DmWINPutID10\\Path",
                          "Quillorex\\RuleID5\\DmWINPutID19\\RegExFileData\\Count", "Quillorex\\RuleID5\\DmWINPutID1"})
        ASSERT_TRUE(FStore.WriteString(QLatin1String(p), QStringLiteral("v")));
    // Without the trailing backslash the named section goes as well as those below it: Path, Name
    // and RegExFileData\Count. The last row stays because there DmWINPutID1 is a key in the
    // section RuleID5.
    ASSERT_TRUE(FStore.DeleteSubTree(QStringLiteral("Quillorex\\RuleID5\\DmWINPutID1")));
    EXPECT_EQ(Rows(), (QStringList{"Quillorex\\RuleID5\\DmWINPutID10|Path|v",
                           "Quillorex\\RuleID5\\DmWINPutID19\\RegExFileData|Count|v", "Quillorex\\RuleID5|DmWINPutID1|v"}));
}

TEST(AppStorageClosed, WithoutAnOpenDatabaseReadsGiveDefaultsAndWritesNothing)
{
    // The database is never opened, so the store has a connection object and a table name but
    // nothing to read from.
    TSqliteDb db;
    TJvAppDBStorage store;
    store.SetDatabase(&db);
    store.SetTableName(QStringLiteral("tblConfiguration"));
    EXPECT_EQ(store.ReadString(QStringLiteral("Q\\A"), QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_EQ(store.ReadInteger(QStringLiteral("Q\\A"), 3), 3);
    EXPECT_FALSE(store.WriteString(QStringLiteral("Q\\A"), QStringLiteral("x")));
    TStoreOptions o;
    EXPECT_FALSE(store.WritePersistent(QStringLiteral("Q"), &o));
    // A closed database is no reported error: writes return false and the error text stays empty,
    // so callers have to look at the result.
    EXPECT_EQ(store.LastError(), QString());
}

#include "test_AppStorage.moc"
