// The application options on a real configuration: every option round-trips
// through one update (all or nothing), autostart goes to the user's entry
// in a temporary tree, the tray follows the switch, bad backup paths keep
// the dialog open, and the immediate backup reports what it really made
// while a rule writes its file memory.

#include "AdvancedApp.h"
#include "AppStorage.h"
#include "Autostart.h"
#include "Config.h"
#include "DbBackupNow.h"
#include "FileMem.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "SqliteDb.h"
#include "RadioGroup.h"
#include "TfrmAdvancedApp.h"
#include "UnitTypesSmall.h"
#include "support_Desktop.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTabWidget>

#include <unistd.h>
#include <atomic>
#include <thread>

namespace {

// Wraps a test's steps for the prompt's OnModal. After them it presses Save or Close, unless the
// steps already closed the dialog. A dialog of another type is rejected, so it can't hold up the
// test. If Save refuses and the dialog stays open, RunModal rejects it afterwards.
std::function<void(QDialog&)> Play(std::function<void(TfrmAdvancedApp&)> play, bool save)
{
    return [play, save](QDialog& d) {
        auto* dialog = qobject_cast<TfrmAdvancedApp*>(&d);
        if (!dialog) {
            d.reject();
            return;
        }
        if (play) play(*dialog);
        if (dialog->isVisible()) (save ? dialog->btnSave : dialog->btnClose)->click();
    };
}

// Gives each test a running window on two stored rules, with autostart led into temporary folders.
// Rule 1 has its file memory on and rule 2 has it off, which the backup tests count on.
class AppOptions : public ::testing::Test {
protected:
    // The tray has to be available: the fake one stays hidden otherwise, whatever SetVisible is
    // told, and the tray checks would fail.
    TDesktopRig Rig{true};
    QString Sys, User;
    void SetUp() override
    {
        Sys = Rig.Temp.File("xdg-sys");
        User = Rig.Temp.File("xdg-user");
        QDir().mkpath(Sys);
        // Done before Start, so the window doesn't work on the real autostart folders of whoever
        // runs the tests.
        SetAutostartFolders(Sys, User);
        const QString box = Rig.Temp.File("box");
        QDir().mkpath(box);
        StoreRules(Rig.Data(), {{1, "Invoices", "", box, box}, {2, "Scans", "", box, box}}, 3600000);
        auto config = OpenDesktopConfig(Rig.Data());
        ASSERT_TRUE(config);
        TDmFileMem mem;
        mem.SetActive(true);
        ASSERT_TRUE(config->AppDBStore().WritePersistent("Quillorex\\RuleID1\\DmFileMem", &mem));
        mem.SetActive(false);  // rule 2's memory is off: no line of its own
        ASSERT_TRUE(config->AppDBStore().WritePersistent("Quillorex\\RuleID2\\DmFileMem", &mem));
        // Released before Start opens the same database.
        config.reset();
        ASSERT_TRUE(Rig.Start()) << Rig.Error.toStdString();
    }
    // The folders are set through a free function and would outlive the fixture, so the next test
    // would inherit paths that are gone.
    void TearDown() override { SetAutostartFolders("", ""); }
    TJvCustomAppStorage& Store() { return Rig.Main()->Config()->AppDBStore(); }
    // Reads into a new object from the store, so a check sees what was written and not what the
    // live DmAdvancedApp() holds. The tests compare the two separately.
    std::unique_ptr<TDmAdvancedApp> Stored()
    {
        auto app = std::make_unique<TDmAdvancedApp>();
        Store().ReadPersistent(TDmAdvancedApp::StoragePath, app.get());
        return app;
    }
    QString StoredBackupPath() { return Store().ReadString("Quillorex\\DmBackupDB\\bdbPath"); }
    // Declared after Rig, so it is destroyed first and takes its prompt hook out before the window
    // goes.
    TShellPrompt Person;
};

}  // namespace

TEST_F(AppOptions, EveryOptionRoundTripsAndTakesEffect)
{
    TfrmMain& main = *Rig.Main();
    ASSERT_TRUE(main.mniOptions);
    const QString bak = Rig.Temp.File("backups");
    // Answers the chooser that the btnBackupPath click opens further down.
    Person.Folders = {bak};
    Person.OnModal = Play(
        [](TfrmAdvancedApp& d) {
            EXPECT_EQ(d.pclAdvancedApp->currentIndex(), 0);
            EXPECT_EQ(d.pclDatabase->currentIndex(), 0);
            EXPECT_FALSE(d.pclDatabase->isTabVisible(2));  // the MSSQL page
            EXPECT_FALSE(d.rgpDriverId->findChildren<QRadioButton*>().at(1)->isEnabled());
            EXPECT_EQ(d.edtDbcPassword->echoMode(), QLineEdit::Password);
            d.cbxRunAtStartup->setChecked(true);
            d.cbxRunInSystemTray->setChecked(true);
            d.cbxSaveScanStatus->setChecked(true);
            d.cbxExtServiceLogging->setChecked(true);
            d.edtDbcServer->setText("db1\\inst");
            d.edtDbcDatabase->setText("cx");
            d.edtDbcUsername->setText("ann");
            d.edtDbcPassword->setText("s3cret pw");
            d.rgpDbcAuthId->SetItemIndex(1);
            // This opens the chooser while the options dialog is still being played. RunModal is
            // entered a second time and takes the folder from Folders.
            d.btnBackupPath->click();
        },
        true);
    main.mniOptions->trigger();
    // One modal although two dialogs ran: the chooser isn't counted there but leaves its entry in
    // ChooserStarts.
    ASSERT_EQ(Person.Modals, 1);
    EXPECT_EQ(Person.ChooserStarts.size(), 1) << "the program's folder chooser, not the system's";

    const auto stored = Stored();
    EXPECT_TRUE(stored->RunAtStartup());
    EXPECT_TRUE(stored->MinimizeToTray());
    EXPECT_TRUE(stored->SaveScanning());
    EXPECT_TRUE(stored->ExtServiceLogging());
    // With saved scanning on, the stored state follows the running one. The second half of the
    // test shows the other case.
    EXPECT_EQ(stored->ScanningState(), main.Scanning());
    EXPECT_EQ(stored->DBC()->Server(), "db1\\inst");
    EXPECT_EQ(stored->DBC()->Username(), "ann");
    EXPECT_EQ(stored->DBC()->AuthId(), 1);
    EXPECT_EQ(stored->DBC()->GetDecUserPassword(), "s3cret pw");
    // Reads the raw stored text, without the decoding that GetDecUserPassword does, to show that
    // the password isn't kept in clear.
    EXPECT_FALSE(Store().ReadString(TDmAdvancedApp::StoragePath + "\\DBC\\Password").contains("s3cret"));
    // The chooser's answer had no trailing slash. The program adds it, so /t/backups is stored as
    // /t/backups/.
    EXPECT_EQ(StoredBackupPath(), bak + "/");
    // The live objects took the same.
    EXPECT_TRUE(DmAdvancedApp()->ExtServiceLogging());
    EXPECT_EQ(main.Config()->DmBackupDB()->bdbPath(), bak + "/");
    // The user's entry only, and the tray shows.
    EXPECT_TRUE(AutostartEntryExists(User, "CorventaX"));
    EXPECT_FALSE(AutostartEntryExists(Sys, "CorventaX"));
    EXPECT_TRUE(Rig.Tray()->Visible());

    // Off again: the entry goes, the tray hides, and without saved scanning
    // the next start scans.
    Person.OnModal = Play(
        [](TfrmAdvancedApp& d) {
            // The second dialog is filled from the saved options, so this shows the password
            // surviving encoding and decoding.
            EXPECT_EQ(d.edtDbcPassword->text(), "s3cret pw");
            EXPECT_TRUE(d.cbxRunAtStartup->isChecked());
            d.cbxRunAtStartup->setChecked(false);
            d.cbxRunInSystemTray->setChecked(false);
            d.cbxSaveScanStatus->setChecked(false);
        },
        true);
    // Scanning goes off before the save on purpose. A stored state of true can then only come from
    // the rule for unsaved scanning, not from a copy of the running state.
    main.mniCommonScanningClick();  // scanning off now
    ASSERT_FALSE(main.Scanning());
    main.mniOptions->trigger();
    EXPECT_FALSE(AutostartEntryExists(User, "CorventaX"));
    EXPECT_TRUE(Stored()->ScanningState());
    EXPECT_FALSE(Rig.Tray()->Visible());
    EXPECT_TRUE(Rig.Questions.Asked.filter("Run @ Startup").isEmpty()) << Rig.Questions.Asked.join('|').toStdString();
}

TEST_F(AppOptions, CloseAndAFailedAutostartKeepWhatTheyShould)
{
    TfrmMain& main = *Rig.Main();
    // Play ends with Close here, so the changed box must reach neither the store nor the live
    // object.
    Person.OnModal = Play([](TfrmAdvancedApp& d) { d.cbxExtServiceLogging->setChecked(true); }, false);
    main.mniOptions->trigger();
    EXPECT_FALSE(Stored()->ExtServiceLogging());
    EXPECT_FALSE(DmAdvancedApp()->ExtServiceLogging());

    // The user's folder cannot be made: the error box, the options saved nevertheless.
    SetAutostartFolders(Sys, Rig.Temp.Write("not-a-folder", "x") + "/autostart");
    // The autostart folder now lies below a plain file, so making it fails for root too, which a
    // mere lack of permission would not ensure.
    Person.OnModal = Play(
        [](TfrmAdvancedApp& d) {
            d.cbxRunAtStartup->setChecked(true);
            d.cbxExtServiceLogging->setChecked(true);
        },
        true);
    main.mniOptions->trigger();
    EXPECT_EQ(Rig.Questions.Asked.filter("Set Run @ Startup Error").size(), 1);
    EXPECT_TRUE(Stored()->RunAtStartup());
    EXPECT_TRUE(Stored()->ExtServiceLogging());
}

TEST_F(AppOptions, AWriteThatFailsChangesNothing)
{
    TfrmMain& main = *Rig.Main();
    // The second object of the update is refused by the database itself.
    {
        // A second connection plants the triggers. They live in the database file, so they also
        // fire for the program's own connection.
        TSqliteDb other;
        ASSERT_TRUE(other.Open(main.Config()->dbConfig().FileName()));
        // Both INSERT and UPDATE are covered, since the backup path's row may or may not exist
        // already. Sections without DmBackupDB in their name still go through, so there is a first
        // part to roll back.
        ASSERT_TRUE(other.Exec(
            "CREATE TRIGGER refuse_bak_i BEFORE INSERT ON tblConfiguration WHEN NEW.Section LIKE '%DmBackupDB%' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
            "CREATE TRIGGER refuse_bak_u BEFORE UPDATE ON tblConfiguration WHEN NEW.Section LIKE '%DmBackupDB%' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    // Read before the dialog runs, to compare with the path after the refused save.
    const QString oldPath = StoredBackupPath();
    Person.Folders = {Rig.Temp.File("elsewhere")};
    Person.OnModal = Play(
        [](TfrmAdvancedApp& d) {
            d.cbxExtServiceLogging->setChecked(true);
            d.btnBackupPath->click();
        },
        true);
    main.mniOptions->trigger();
    EXPECT_EQ(Rig.Questions.Asked.filter("The options were not saved").size(), 1)
        << Rig.Questions.Asked.join('|').toStdString();
    EXPECT_FALSE(Stored()->ExtServiceLogging());  // rolled back with the refused part
    // The live objects must stay as they were too, or the window would run on options that the
    // store doesn't have.
    EXPECT_FALSE(DmAdvancedApp()->ExtServiceLogging());
    EXPECT_EQ(StoredBackupPath(), oldPath);
    EXPECT_EQ(main.Config()->DmBackupDB()->bdbPath(), main.Folders().Bak);
}

TEST_F(AppOptions, BadBackupPathsKeepTheDialogOpen)
{
    TfrmMain& main = *Rig.Main();
    const QString file = Rig.Temp.Write("plain-file", "x");
    // Among these, Bak/ is relative, and the last lies below a plain file, where no folder can be
    // made.
    QStringList bad = {"Bak/", "", file + "/sub/"};
    if (::geteuid() != 0) {  // root writes everywhere
        const QString locked = Rig.Temp.File("locked");
        QDir().mkpath(locked);
        // Read and enter but not write, so a bak folder can't be made inside it.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        bad << locked + "/bak/";
    }
    for (const QString& path : bad) {
        SCOPED_TRACE(path.toStdString());
        // Emptied for each path, so the count of one below belongs to this path alone.
        Rig.Questions.Asked.clear();
        // Both start at the opposite of what is expected, so a dialog that never came up fails the
        // checks.
        bool stayedOpen = false, flag = true;
        Person.OnModal = Play(
            [&](TfrmAdvancedApp& d) {
                d.edtBackupPath->setText(path);
                d.cbxExtServiceLogging->setChecked(true);
                // Save is pressed inside the steps, so the dialog's state can be read right after
                // the refusal. Play then leaves through Close.
                d.btnSave->click();
                stayedOpen = d.isVisible();
                flag = d.uaaSaveSetup;
            },
            false);
        main.mniOptions->trigger();
        EXPECT_TRUE(stayedOpen);
        EXPECT_FALSE(flag);
        EXPECT_EQ(Rig.Questions.Asked.size(), 1) << Rig.Questions.Asked.join('|').toStdString();
        EXPECT_FALSE(Stored()->ExtServiceLogging());
    }
    // The default comes back from the menu.
    Person.OnModal = Play(
        [&](TfrmAdvancedApp& d) {
            // A bad path is put in first, so the check can't pass on a text that was already the
            // default.
            d.edtBackupPath->setText("Bak/");
            d.mniDefaultTmpFolder->trigger();
            EXPECT_EQ(d.edtBackupPath->text(), main.Folders().Bak);
        },
        true);
    main.mniOptions->trigger();
    EXPECT_EQ(StoredBackupPath(), main.Folders().Bak);
}

TEST(AppBackupFolder, EachBackupGetsAFolderOfItsOwn)
{
    TTempDir dir;
    const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7));
    QString why;
    // Neither deep nor bak exists yet, so the parents have to be made as well.
    const QString base = dir.File("deep/bak/");
    // The name is the time as year to second: 2026-03-04 05:06:07 gives 20260304050607. The same
    // second again gets -2, then -3, so no backup lands in an earlier one's folder.
    EXPECT_EQ(MakeBackupTargetFolder(base, at, why), base + "20260304050607/") << why.toStdString();
    EXPECT_EQ(MakeBackupTargetFolder(base, at, why), base + "20260304050607-2/");
    // The base comes without its trailing slash here and must still lead to the same parent
    // folder.
    EXPECT_EQ(MakeBackupTargetFolder(base.chopped(1), at, why), base + "20260304050607-3/");
    for (const QString& bad : {QString("rel/bak/"), QString(), dir.Write("f", "x") + "/bak/"}) {
        EXPECT_TRUE(MakeBackupTargetFolder(bad, at, why).isEmpty()) << bad.toStdString();
        EXPECT_FALSE(why.isEmpty());
    }
}

TEST_F(AppOptions, ImmediateBackupReportsWhatItMadeWhileTheMemoryIsWritten)
{
    TfrmMain& main = *Rig.Main();
    auto rule = TRuleList::Global().Find("1");
    ASSERT_TRUE(rule);
    auto* mem = rule->SlotAs<TDmFileMem>("DmFileMem");
    ASSERT_TRUE(mem && mem->IsOpen()) << (mem ? mem->DBFilename().toStdString() : "no memory");
    // Gives the memory 500 rows before the first copy, so the backup has real content to carry.
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(mem->InsertDB(QString("known-%1.txt").arg(i), i, QDateTime::currentDateTime()));

    const QString bak = Rig.Temp.File("bak") + "/";
    QStringList lines;
    QStringList folders;
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    // Writes from a thread of its own until stop is set, and counts successful inserts only. Both
    // variables are atomic because the test's thread uses them at the same time.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i)
            if (mem->InsertDB(QString("live-%1.txt").arg(i), i, QDateTime::currentDateTime())) ++written;
    });
    Person.OnModal = Play(
        [&](TfrmAdvancedApp& d) {
            d.edtBackupPath->setText(bak);
            for (int round = 0; round < 2; ++round) {  // twice, at once: two folders
                d.btnBackupDB->click();
                // The backup runs on after the click, and Qt ignores a click on a disabled button,
                // so the second round waits for both conditions. A failed ASSERT leaves just this
                // lambda. The lines then stay empty, and the count below fails the test.
                ASSERT_TRUE(WaitFor([&] { return !d.BackupRunning() && d.btnBackupDB->isEnabled(); }));
            }
            lines = d.mmBackupInfo->toPlainText().split('\n');
        },
        false);
    // More than 10 rows have to be in before the dialog opens, so the backups really meet a busy
    // database.
    ASSERT_TRUE(WaitFor([&] { return written.load() > 10; }));
    main.mniOptions->trigger();
    // The writer is stopped and joined before the results are checked, as it uses local variables
    // of this test by reference.
    stop = true;
    writer.join();

    const QString memName = QFileInfo(mem->DBFilename()).fileName();
    const QString dbName = QFileInfo(main.Config()->dbConfig().FileName()).fileName();
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();  // two databases, twice; rule 2 adds none
    // Sorted by name, which is also the order of making: a later second sorts higher, and within
    // one second the plain name comes before the one with -2. So folders[0] belongs to the first
    // round.
    folders = QDir(bak).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    ASSERT_EQ(folders.size(), 2);
    for (int round = 0; round < 2; ++round) {
        const QString folder = bak + folders[round] + "/";
        EXPECT_EQ(lines[round * 2], "Backup Settings DB " + folder + dbName + " Successful");
        EXPECT_EQ(lines[round * 2 + 1], "Backup FileMem DB " + folder + memName + " Successful");
        for (const QString& f : {dbName, memName}) {
            TSqliteDb copy;
            TSqliteOpenOptions o;
            // Without this, opening a missing copy could create an empty database and the check
            // would pass. The integrity check finds a copy torn by the writer.
            o.Create = false;
            o.CheckIntegrity = true;
            QString why;
            EXPECT_TRUE(copy.Open(folder + f, o, &why)) << why.toStdString();
        }
    }
}

TEST_F(AppOptions, ABackupThatFailsSaysSoAndLeavesNoCopy)
{
    TfrmMain& main = *Rig.Main();
    auto rule = TRuleList::Global().Find("1");
    auto* mem = rule ? rule->SlotAs<TDmFileMem>("DmFileMem") : nullptr;
    ASSERT_TRUE(mem);
    // Closed first, so the file isn't overwritten beneath an open connection.
    mem->CloseDB();
    {
        QFile f(mem->DBFilename());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 8192 bytes of x lack the header SQLite expects at the start of a database file, so the
        // copy has to fail.
        f.write(QByteArray(8192, 'x'));  // no database any more
    }
    const QString bak = Rig.Temp.File("bak") + "/";
    QStringList lines;
    Person.OnModal = Play(
        [&](TfrmAdvancedApp& d) {
            d.edtBackupPath->setText(bak);
            d.btnBackupDB->click();
            ASSERT_TRUE(WaitFor([&] { return !d.BackupRunning() && d.btnBackupDB->isEnabled(); }));
            lines = d.mmBackupInfo->toPlainText().split('\n');
        },
        false);
    main.mniOptions->trigger();
    // One line for the settings database, which still succeeds, and two for the memory: the
    // exception's text and then the result. One failure doesn't hold back the other copy or its
    // report.
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].endsWith(" Successful"));
    EXPECT_TRUE(lines[1].startsWith("Backup FileMem DB Exception ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("Backup FileMem DB ") && lines[2].endsWith(" Error")) << lines[2].toStdString();
    // value(0) gives an empty name when no folder was made, where an index would run past the end
    // of the list.
    const QString folder = bak + QDir(bak).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0) + "/";
    EXPECT_FALSE(QFileInfo::exists(folder + QFileInfo(mem->DBFilename()).fileName()));
}
