// Stored list counts are outside input: a damaged "Count" must neither make
// a read or a write loop over rows that do not exist nor pass unreported.

#include "AppStorageDB.h"
#include "Persistent.h"
#include "SqliteDb.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Counts the single-row primitives and gives up far below a runaway loop,
// so a storage that trusts the count fails here instead of running for hours.
class TCountingStorage : public TJvAppDBStorage {
public:
    int Calls = 0;
    static constexpr int Limit = 10000;

protected:
    void Count()
    {
        if (++Calls > Limit) throw std::runtime_error("more than 10000 single-row look-ups");
    }
    std::optional<QString> DoReadValue(const QString& section, const QString& key, QString& error) override
    {
        Count();
        return TJvAppDBStorage::DoReadValue(section, key, error);
    }
    bool DoWriteValue(const QString& section, const QString& key, const QString& value,
                      QString& error) override
    {
        Count();
        return TJvAppDBStorage::DoWriteValue(section, key, value, error);
    }
    bool DoDeleteValue(const QString& section, const QString& key, QString& error) override
    {
        Count();
        return TJvAppDBStorage::DoDeleteValue(section, key, error);
    }
};

class TListHolder : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Name READ Name WRITE SetName)
    Q_PROPERTY(TStringList* Drives READ Drives)
public:
    explicit TListHolder(QObject* parent = nullptr) : TPersistent(parent) {}
    QString Name() const { return FName; }
    void SetName(const QString& v) { FName = v; }
    TStringList* Drives() { return &FDrives; }

private:
    QString FName = QStringLiteral("default");
    TStringList FDrives;
};

class StoredCountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(FDb.Open(FDir.File(QStringLiteral("c.sqlite")), {}, &why)) << why.toStdString();
        ASSERT_TRUE(TJvAppDBStorage::CreateTable(FDb, QStringLiteral("tblConfiguration"), &why));
        FStore.SetName(QStringLiteral("AppDBStore"));
        FStore.SetDatabase(&FDb);
        FStore.SetTableName(QStringLiteral("tblConfiguration"));
        FStore.SetOnError([this](const QString& line) { FErrors << line; });
    }
    // A row as an administrator's sqlite3 would put it there.
    void Put(const QString& section, const QString& key, const QString& value)
    {
        TSqliteStatement st = FDb.Prepare(
            QStringLiteral("INSERT OR REPLACE INTO tblConfiguration (Section, Key, Value) VALUES (?1, ?2, ?3)"));
        st.BindText(1, section).BindText(2, key).BindText(3, value);
        ASSERT_TRUE(st.Run()) << st.Error().toStdString();
    }
    QStringList Keys(const QString& section)
    {
        QStringList out;
        TSqliteStatement st =
            FDb.Prepare(QStringLiteral("SELECT Key FROM tblConfiguration WHERE Section = ?1 ORDER BY Key"));
        st.BindText(1, section);
        while (st.Next()) out << st.Text(0);
        return out;
    }
    TTempDir FDir;
    TSqliteDb FDb;
    TCountingStorage FStore;
    QStringList FErrors;
};

}  // namespace

TEST_F(StoredCountsTest, AListReadsOnlyTheItemsThatExistAndReportsTheDamagedCount)
{
    struct TCase {
        const char* Count;
        QStringList Items;  // stored as Item0, Item1, ... ("-" for a missing one)
        QStringList Expected;
        bool Damaged;
    };
    const TCase cases[] = {
        {"2000000000", {"5", "9"}, {"5", "9"}, true},
        {"2000000000", {}, {}, true},
        {"5", {"a", "-", "c"}, {"a", "", "c"}, true},  // a gap inside reads empty; the list ends at c
        {"lots", {"a"}, {}, true},
        {"2", {"a", "b", "c"}, {"a", "b"}, false},  // items beyond the count are not part of the list
        {"3", {"a", "", "c"}, {"a", "", "c"}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Count);
        FDb.Exec(QStringLiteral("DELETE FROM tblConfiguration"));
        FErrors.clear();
        FStore.Calls = 0;
        Put(QStringLiteral("Quillorex\\RuleIDList"), QStringLiteral("Count"), QLatin1String(c.Count));
        for (int i = 0; i < c.Items.size(); ++i)
            if (c.Items[i] != QLatin1String("-"))
                Put(QStringLiteral("Quillorex\\RuleIDList"), QStringLiteral("Item%1").arg(i), c.Items[i]);
        TStringList list;
        int read = -1;
        ASSERT_NO_THROW(read = FStore.ReadStringList(QStringLiteral("Quillorex\\RuleIDList"), list));
        EXPECT_EQ(read, c.Expected.size());
        EXPECT_EQ(list.ToQStringList(), c.Expected);
        EXPECT_LE(FStore.Calls, 2);
        if (c.Damaged) {
            ASSERT_EQ(FErrors.size(), 1);
            EXPECT_TRUE(FErrors[0].startsWith(QStringLiteral("AppDBStore Exception: Quillorex\\RuleIDList: "
                                                             "the stored count \"")))
                << FErrors[0].toStdString();
            EXPECT_TRUE(FErrors[0].contains(QStringLiteral("is damaged"))) << FErrors[0].toStdString();
        } else {
            EXPECT_TRUE(FErrors.isEmpty()) << FErrors.join('\n').toStdString();
        }
    }
}

TEST_F(StoredCountsTest, WritingOverADamagedCountRemovesOnlyTheStoredItems)
{
    const QString section = QStringLiteral("Quillorex\\RuleIDList");
    Put(section, QStringLiteral("Count"), QStringLiteral("2000000000"));
    for (int i : {0, 1, 2, 7}) Put(section, QStringLiteral("Item%1").arg(i), QString::number(i + 10));
    Put(section, QStringLiteral("ITEM9"), QStringLiteral("upper-case ghost"));
    Put(section, QStringLiteral("Other"), QStringLiteral("not an item"));
    TStringList one;
    one.Add(QStringLiteral("1"));
    bool written = false;
    ASSERT_NO_THROW(written = FStore.WriteStringList(section, one));
    EXPECT_TRUE(written) << FStore.LastError().toStdString();
    EXPECT_LT(FStore.Calls, 20);
    EXPECT_EQ(Keys(section), (QStringList{"Count", "Item0", "Other"}));
    EXPECT_EQ(FStore.ReadString(section + QStringLiteral("\\Count")), QStringLiteral("1"));
    EXPECT_EQ(FStore.ReadString(section + QStringLiteral("\\Item0")), QStringLiteral("1"));
}

TEST_F(StoredCountsTest, AnObjectWithADamagedListReadsTheRestAndSaysSo)
{
    const QString path = QStringLiteral("Quillorex\\DmNetworkDrive");
    Put(path, QStringLiteral("Name"), QStringLiteral("drives"));
    Put(path + QStringLiteral("\\Drives"), QStringLiteral("Count"), QStringLiteral("2147483647"));
    Put(path + QStringLiteral("\\Drives"), QStringLiteral("Item0"), QStringLiteral("//srv/share,,,X"));
    TListHolder o;
    bool ok = true;
    ASSERT_NO_THROW(ok = FStore.ReadPersistent(path, &o));
    EXPECT_FALSE(ok);
    EXPECT_EQ(o.Name(), QStringLiteral("drives"));
    EXPECT_EQ(o.Drives()->ToQStringList(), QStringList{"//srv/share,,,X"});
    EXPECT_TRUE(FStore.LastError().contains(QStringLiteral("2147483647\" is damaged, 1 items read")))
        << FStore.LastError().toStdString();
    EXPECT_LT(FStore.Calls, 10);
}

#include "test_StoredCounts.moc"
