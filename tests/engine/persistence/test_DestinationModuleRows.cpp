// The worker modules read the rows that the program wrote before their
// delivery and connection settings were shared: data/DestinationModules.ini
// holds, for each module, the rows of a new one ("Defaults\<class>") and of
// one with every setting varied ("Varied\<class>"), written by that program.

#include "AppStorageIni.h"
#include "DmAWSS3.h"
#include "DmDrive.h"
#include "DmHTTP.h"
#include "DmPSC.h"
#include "DmSMTP.h"
#include "DmSQL.h"
#include "DmWebDAV.h"
#include "MailSettings.h"
#include "MailboxModules.h"
#include "Persistent.h"
#include "SftpModule.h"
#include "TestSupport.h"
#include "UnitFTP.h"
#include "UnitZIP.h"
#include "WINPut.h"
#include "support_Scramble.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QSet>

#include <functional>
#include <memory>
#include <vector>

namespace {

struct TModuleCase {
    QString Class;
    std::function<std::unique_ptr<QObject>()> Make;
};

template <class T>
TModuleCase Case(const char* name)
{
    return {QString::fromLatin1(name), [] { return std::make_unique<T>(); }};
}

const std::vector<TModuleCase>& Modules()
{
    static const std::vector<TModuleCase> modules{
        Case<TdmFTP>("TdmFTP"),     Case<TDmSFTP>("TDmSFTP"),     Case<TDmWebDAV>("TDmWebDAV"),
        Case<TDmAWSS3>("TDmAWSS3"), Case<TDmDrive>("TDmDrive"),   Case<TDmHTTP>("TDmHTTP"),
        Case<TDmSMTP>("TDmSMTP"),   Case<TDmWINPut>("TDmWINPut"), Case<TDmZIP>("TDmZIP"),
        Case<TDmPSC>("TDmPSC"),     Case<TDmSQL>("TDmSQL"),       Case<TDmPOP3>("TDmPOP3"),
        Case<TDmIMAP4>("TDmIMAP4"), Case<TDmSMTPSetup>("TDmSMTPSetup"),
    };
    return modules;
}

QString Fixture()
{
    return QStringLiteral(CX_TEST_SOURCE_DIR "/data/DestinationModules.ini");
}

// A new folder or ZIP destination points at the machine's temporary
// folder: one fixed text instead.
void Settle(QObject* module)
{
    TPropInfo path;
    if (Published::Find(module, QStringLiteral("Path"), path))
        Published::Set(module, QStringLiteral("Path"), QStringLiteral("/fixture/"));
}

// Every module as a new one and varied, as the program writes them.
void WriteModules(TJvAppIniFileStorage& ini)
{
    for (const TModuleCase& m : Modules()) {
        const auto fresh = m.Make();
        Settle(fresh.get());
        ASSERT_TRUE(ini.WritePersistent(QStringLiteral("Defaults\\") + m.Class, fresh.get()))
            << m.Class.toStdString();
        const auto varied = m.Make();
        Scramble(varied.get());
        ASSERT_TRUE(ini.WritePersistent(QStringLiteral("Varied\\") + m.Class, varied.get()))
            << m.Class.toStdString();
    }
}

// The rows of an INI text by section, in any order of the keys.
QMap<QString, QSet<QString>> Rows(const QByteArray& text)
{
    QMap<QString, QSet<QString>> rows;
    QString section;
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        if (l.isEmpty()) continue;
        if (l.startsWith(QLatin1Char('[')) && l.endsWith(QLatin1Char(']')))
            section = l.mid(1, l.size() - 2);
        else
            rows[section].insert(l);
    }
    return rows;
}

class DestinationModuleRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(Stored.LoadFromFile(Fixture(), error)) << error.toStdString();
    }
    TJvAppIniFileStorage Stored;
};

// Makes the fixture from the code as it stands; run once, by hand, before
// a change of the modules' published settings:
//   test_persistence --gtest_also_run_disabled_tests --gtest_filter='*WriteFixture*'
TEST(DestinationModuleRowsFixture, DISABLED_WriteFixture)
{
    TJvAppIniFileStorage ini;
    WriteModules(ini);
    QString error;
    ASSERT_TRUE(ini.SaveToFile(Fixture(), error)) << error.toStdString();
}

// The same keys with the same texts: stored rules and templates keep their form.
TEST_F(DestinationModuleRows, WrittenAsBefore)
{
    TJvAppIniFileStorage now;
    WriteModules(now);
    const auto before = Rows(Stored.ToUtf8());
    const auto after = Rows(now.ToUtf8());
    ASSERT_EQ(QSet<QString>(before.keyBegin(), before.keyEnd()),
              QSet<QString>(after.keyBegin(), after.keyEnd()));
    for (auto it = before.begin(); it != before.end(); ++it) {
        const QSet<QString>& was = it.value();
        const QSet<QString>& is = after.value(it.key());
        EXPECT_TRUE(was == is) << it.key().toStdString() << "\n gone: "
                               << QStringList((was - is).values()).join(QLatin1String(", ")).toStdString()
                               << "\n new: "
                               << QStringList((is - was).values()).join(QLatin1String(", ")).toStdString();
    }
}

// What was stored reads back into every setting, defaults included.
TEST_F(DestinationModuleRows, ReadAsBefore)
{
    for (const TModuleCase& m : Modules()) {
        SCOPED_TRACE(m.Class.toStdString());
        const auto expected = m.Make();
        Scramble(expected.get());
        const auto read = m.Make();
        QStringList unreadable;
        ASSERT_TRUE(Stored.ReadPersistent(QStringLiteral("Varied\\") + m.Class, read.get(), true, true, {},
                                          &unreadable));
        EXPECT_TRUE(unreadable.isEmpty()) << unreadable.join(QLatin1String(", ")).toStdString();
        QString diff;
        EXPECT_TRUE(Published::Equal(read.get(), expected.get(), &diff)) << diff.toStdString();

        const auto fresh = m.Make();
        Settle(fresh.get());
        const auto back = m.Make();
        Scramble(back.get());
        ASSERT_TRUE(Stored.ReadPersistent(QStringLiteral("Defaults\\") + m.Class, back.get()));
        EXPECT_TRUE(Published::Equal(back.get(), fresh.get(), &diff)) << diff.toStdString();
    }
}

}  // namespace
