// The twelve event kinds: one table of switch, slot and storage name, read
// and written alike by the loader, the factories and the rule's writer.

#include "Config.h"
#include "EventOptions.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QSet>

namespace {

// An event with one stored setting, standing in for the event module.
class TStoredEvent : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Note READ Note WRITE SetNote)
public:
    explicit TStoredEvent(QObject* parent = nullptr) : TPersistent(parent) {}
    QString Note() const { return FNote; }
    void SetNote(const QString& v) { FNote = v; }

private:
    QString FNote;
};

// Gives each test its own database, log folder and temporary folder, and has the rule build
// TStoredEvent wherever it asks the registry for a TDmEvent.
class EventSlots : public ::testing::Test {
protected:
    void SetUp() override
    {
        RuleEnv().TempFolder = Dir.File(QStringLiteral("tmp"));
        RulePersistenceEnv().LogFolder = Dir.File(QStringLiteral("log"));
        QDir().mkpath(RulePersistenceEnv().LogFolder);
        RegisterRulePersistenceModules();
        TRuleModuleRegistry::Global().Register(QStringLiteral("TDmEvent"),
                                               [](TDmRule&) -> QObject* { return new TStoredEvent; });
        Config.SetBackupFolder(Dir.File(QStringLiteral("Bak")));
        ASSERT_TRUE(Config.OpenDBConfig(QString(), false, Dir.File(QStringLiteral("c.sqlite"))));
    }
    void TearDown() override
    {
        // The registry and the persistence environment belong to the whole process, so both are
        // put back for the tests that follow.
        TRuleModuleRegistry::Global().Unregister(QStringLiteral("TDmEvent"));
        RulePersistenceEnv() = TRulePersistenceEnv();
    }
    TJvCustomAppStorage& Settings() { return Config.AppDBStore(); }

    // Sections stored below the rule with a "Note", exactly as spelled.
    QSet<QString> StoredEventSections(int id)
    {
        // Reads the table directly, because the spelling of the stored sections is what matters
        // here. Quillorex\RuleID41\DmEvtOnBkpSuccess comes back as DmEvtOnBkpSuccess. The
        // backslash closing the root keeps rule 4 from matching the sections of rule 41.
        QSet<QString> out;
        TSqliteStatement st = Config.dbConfig().Prepare(
            QStringLiteral("SELECT Section FROM %1 WHERE Key = 'Note'").arg(Config.AppDBStore().TableName()));
        const QString root = QStringLiteral("Quillorex\\RuleID%1\\").arg(id);
        while (st.Next())
            if (st.Text(0).startsWith(root)) out << st.Text(0).mid(root.size());
        return out;
    }

    // Declared before Config and so destroyed after it: the database object is gone before its
    // folder.
    TTempDir Dir;
    TDmConfig Config;
};

}  // namespace

TEST_F(EventSlots, TheTableHoldsTwelveKindsAndOnlyTheBackupSuccessNameDiffers)
{
    ASSERT_EQ(std::size(kDmEventKinds), 12u);
    QSet<QString> slots;
    for (const TDmEventKind& kind : kDmEventKinds) {
        slots << QString::fromLatin1(kind.Slot);
        const bool same = QLatin1String(kind.Slot) == QLatin1String(kind.StorageName);
        // Slot and storage name must be equal in every row but one: the slot DmEvtOnBKPSuccess is
        // stored as DmEvtOnBkpSuccess. The next check allows that row a difference in case alone.
        EXPECT_EQ(same, QLatin1String(kind.Slot) != QLatin1String("DmEvtOnBKPSuccess")) << kind.Slot;
        EXPECT_EQ(QString::fromLatin1(kind.Slot).compare(QLatin1String(kind.StorageName), Qt::CaseInsensitive), 0);
        // The switch named in the table is the one the table reads.
        TDmEventOptions options;
        // Sets the switch by its name and reads it back through the row's member function pointer.
        // A row that pairs the name of one switch with the getter of another fails, since the
        // options object is new for each row.
        EXPECT_TRUE(Published::Set(&options, QString::fromLatin1(kind.Switch), true)) << kind.Switch;
        EXPECT_TRUE((options.*kind.InUse)()) << kind.Switch;
    }
    // A slot listed twice would make the set smaller than the table.
    EXPECT_EQ(slots.size(), 12);
    // The lookup ignores case, so the storage spelling and the slot spelling lead to the same row.
    // A command slot is not in the table and gives null.
    EXPECT_EQ(FindDmEventKind(QStringLiteral("DmEvtOnBkpSuccess")), FindDmEventKind(QStringLiteral("DmEvtOnBKPSuccess")));
    EXPECT_EQ(FindDmEventKind(QStringLiteral("DmCMDOnScan")), nullptr);
}

TEST_F(EventSlots, AllTwelveEventsRoundTripUnderTheirStorageNames)
{
    {
        TDmRule rule(41);
        ReadDMZuraDo(rule, &Settings(), nullptr);
        TDmEventOptions* options = rule.DmEvtOptions();
        ASSERT_NE(options, nullptr);
        for (const TDmEventKind& kind : kDmEventKinds)
            ASSERT_TRUE(Published::Set(options, QString::fromLatin1(kind.Switch), true));
        // The switches are set in the object and in the store before the pass below, so the two
        // agree.
        ASSERT_TRUE(Settings().WritePersistent(rule.RuleIdPath + QStringLiteral("DmEvtOptions"), options));
        // The editor's pass: the events are not stored yet, the dialog makes them.
        ASSERT_TRUE(rule.InitDmEvtOptions(Settings(), rule.RuleIdPath, true));
        for (const TDmEventKind& kind : kDmEventKinds) {
            auto* event = rule.SlotAs<TStoredEvent>(QString::fromLatin1(kind.Slot));
            ASSERT_NE(event, nullptr) << kind.Slot;
            // The object carries the storage name, not the slot name. For the backup success event
            // the two differ in case, and the stored section must follow the storage name.
            EXPECT_EQ(event->objectName(), QLatin1String(kind.StorageName));
            // The text names the slot, so settings that end up in another event show after the
            // reload.
            event->SetNote(QStringLiteral("note of ") + QLatin1String(kind.Slot));
        }
        QString error;
        ASSERT_TRUE(WriteRuleSettings(rule, Settings(), error)) << error.toStdString();
    }
    QSet<QString> expected;
    for (const TDmEventKind& kind : kDmEventKinds) expected << QString::fromLatin1(kind.StorageName);
    // Sets of strings compare with case, so a section spelled BKP would fail here, and so would a
    // missing or surplus section.
    EXPECT_EQ(StoredEventSections(41), expected);

    // A fresh load finds every event with its own settings.
    TDmRule loaded(41);
    // The first rule is gone by now, so the notes checked below can come from the store alone.
    ReadDMZuraDo(loaded, &Settings(), nullptr);
    for (const TDmEventKind& kind : kDmEventKinds) {
        auto* event = loaded.SlotAs<TStoredEvent>(QString::fromLatin1(kind.Slot));
        ASSERT_NE(event, nullptr) << kind.Slot;
        EXPECT_EQ(event->Note(), QStringLiteral("note of ") + QLatin1String(kind.Slot));
    }

    // Switched off, an event goes; forced, all twelve are there.
    TDmEventOptions* options = loaded.DmEvtOptions();
    // One switch goes off and the others stay on: the plain pass must empty that slot and leave
    // DmEvtOnError filled.
    options->SetUseOnBKPSuccess(false);
    ASSERT_TRUE(Settings().WritePersistent(loaded.RuleIdPath + QStringLiteral("DmEvtOptions"), options));
    ASSERT_TRUE(loaded.InitDmEvtOptions(Settings(), loaded.RuleIdPath, false));
    EXPECT_EQ(loaded.Slot(QStringLiteral("DmEvtOnBKPSuccess")), nullptr);
    EXPECT_NE(loaded.Slot(QStringLiteral("DmEvtOnError")), nullptr);
    // The forced pass fills the slot although its switch is still off.
    ASSERT_TRUE(loaded.InitDmEvtOptions(Settings(), loaded.RuleIdPath, true));
    EXPECT_NE(loaded.Slot(QStringLiteral("DmEvtOnBKPSuccess")), nullptr);
    ASSERT_TRUE(loaded.FreeDmEvents());
    for (const TDmEventKind& kind : kDmEventKinds) EXPECT_EQ(loaded.Slot(QString::fromLatin1(kind.Slot)), nullptr);
}

#include "test_EventSlots.moc"
