// Pictures of the destination list, the folder destination setup, the
// function setup and the log setups on an X display (scripts/screenshots
// runs this under xvfb-run). Skipped unless CX_SCREENSHOT_DIR names the folder.

#include "DestMem.h"
#include "GlobalProgram.h"
#include "LoadBalance.h"
#include "LogDatabaseQueue.h"
#include "LogHotLogger.h"
#include "LogRunTime.h"
#include "UnitTypesRuleOptions.h"
#include "RuleObject.h"
#include "TfrmDestination.h"
#include "TfrmLogSetup.h"
#include "TfrmSelectDestination.h"
#include "TemplateFile.h"
#include "TfrmZuraDoAddFtp.h"
#include "TfrmZuraDoAddWin.h"
#include "UnitFTP.h"
#include "WINPut.h"
#include "support_Editor.h"
#include "ShotSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// Takes one picture for each enabled tab and builds its name from the given name, a dash and the
// tab's caption. It stops at the first picture that fails and leaves that tab in front; otherwise
// it returns to the first tab. Two tabs whose captions shorten to the same text would share a
// picture name.
bool Tabs(QWidget& w, QTabWidget* tabs, const QString& name)
{
    for (int i = 0; i < tabs->count(); ++i) {
        // A disabled tab is passed over, so a page that needs other settings has to be
        // photographed separately, as the test does with the PGP page.
        if (!tabs->widget(i)->isEnabled()) continue;
        tabs->setCurrentIndex(i);
        // A caption such as "&Log File..." becomes "logfile". The changes are made to the copy
        // that tabText returns, so the caption on screen stays as it is.
        QString tab = tabs->tabText(i).remove('&').remove(' ').remove('.').toLower();
        if (!Shot(w, name + "-" + tab)) return false;
    }
    tabs->setCurrentIndex(0);
    return true;
}

}  // namespace

// Photographs four groups of windows on one inactive rule: the destination list, the folder
// destination, the function setup with its memory grid, and the log setups. In each setup the
// modules are prepared first, then loaded into the form, and only then are the tabs walked.
TEST(DestinationScreenshots, DestinationFunctionAndLogForms)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    TEditorRig rig({.Active = false});
    SetDataFolder(rig.Data + "/");

    TfrmSelectDestination list(rig.Context);
    list.ShowRule();
    list.lbxOutputDestination->item(0)->setSelected(true);
    list.adjustSize();
    ASSERT_TRUE(Shot(list, "editor-destination-list"));

    TDmWINPut module;
    module.SetPath(rig.Out);
    module.Crypto()->SetCipherAlg(15);
    module.SetDestIncSubDir(true);
    module.SetDestInclDirMask("2026*;archive*;");
    // The folder name "2026-12" fits the mask "2026*" set just above, which is why the check is
    // expected to give colour 1.
    module.SetDestInclCheckDir(rig.Out + "2026-12");
    TfrmZuraDoAddWin folder;
    folder.LoadFrom(module);
    // The timer's handler is called directly, so the colour is there at once and the test need not
    // wait for a tick.
    folder.TmrChckDirTimer();
    ASSERT_EQ(folder.DirectoryColour, 1);
    folder.adjustSize();
    ASSERT_TRUE(Tabs(folder, folder.pclSetup, "editor-folder-destination"));
    module.Crypto()->SetCipherAlg(19);
    // The cipher was changed in the module after the first load, so the form is loaded again
    // before the PGP page is photographed.
    folder.LoadFrom(module);
    folder.pclSetup->setCurrentWidget(folder.shtPGP);
    ASSERT_TRUE(Shot(folder, "editor-folder-destination-pgp-enabled"));
    folder.pclSetup->setCurrentWidget(folder.shtAdvanced);
    folder.pclDirFilter->setCurrentIndex(1);
    ASSERT_TRUE(Shot(folder, "editor-folder-destination-advanced-exclude"));

    TfrmDestination function;
    // The memory has to be created in the rule before SlotAs can hand it out. The same goes for
    // CreateLBI and the "DmLBI" slot below.
    rig.Rule->CreateDestMem(true);
    auto* mem = rig.Rule->SlotAs<TDmDestMem>("DmDestMem");
    mem->SetDBFilename(rig.Temp.File("dm.sqlite"));
    // A fixed moment, 16 June 2026 08:53:20 UTC, keeps the rows from changing with the day of the
    // run.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1781600000);
    mem->InsertDB("invoice-10.pdf", 48213, when, "0;");
    mem->InsertDB("invoice-11.pdf", 51877, when, "0;1;");
    function.DestMem = mem;
    rig.Rule->CreateLBI(true);
    function.Load(*rig.Rule->DmRuleOptions, *mem, *rig.Rule->SlotAs<TDmLBI>("DmLBI"));
    // The choices are made after Load so that the pictures show them and not the values that were
    // loaded.
    function.rbFunction[0]->setChecked(true);
    function.rbFunctionEx[5]->setChecked(true);
    function.adjustSize();
    ASSERT_TRUE(Tabs(function, function.pclFunction, "editor-function"));
    TfrmDestMemGrid grid(*mem);
    ASSERT_TRUE(Shot(grid, "editor-destination-memory"));

    TfrmLogSetup log;
    log.Load(false, *rig.Rule->SlotAs<THotLogger>("HotLogger"), *rig.Rule->SlotAs<TRunTimeLogger>("RunTimeLogger"),
             *rig.Rule->SlotAs<TDatabaseLogger>("DatabaseLogger"));
    log.edtLogFile->setText(rig.Data + "/rule1.log");
    log.cbxEnableDBLog->setChecked(true);
    log.adjustSize();
    ASSERT_TRUE(Tabs(log, log.pclLog, "editor-log-setup"));
    TfrmDBLoggingSetup db;
    ASSERT_TRUE(Shot(db, "editor-db-logging-setup"));
}

// An FTP destination exported from one rule and imported into another as a
// template: the destination list with the new entry and its FTP setup.
TEST(DestinationScreenshots, FtpDestinationTemplateImport)
{
    SKIP_WITHOUT_SHOT_DISPLAY();
    QDir().mkpath(ShotFolder());
    TEditorRig rig({.Active = false});
    SetDataFolder(rig.Data + "/");
    TdmFTP ftp;
    ftp.Address = "ftp.example.test";
    ftp.Port = 2121;
    ftp.Username = "clerk";
    ftp.Directory = "/incoming/invoices";
    ftp.SSLMode = 2;
    ftp.Crypto()->SetActive(true);
    ftp.Crypto()->SetCipherAlg(15);
    const QString file = rig.Temp.File("Invoices_Destination_ID2.ini");
    QString error;
    ASSERT_TRUE(WriteTemplateFile(file, "DmFTPPut", ftp, true, error)) << error.toStdString();

    TfrmSelectDestination list(rig.Context);
    list.ShowRule();
    // The import asks for confirmation, so the yes has to be waiting before the call. If the
    // import fails, the questions that were asked are printed.
    rig.Prompt.Answers = {{"Are you sure you want to import", qbYes}};
    ASSERT_TRUE(list.ImportDestinationTemplate(file)) << rig.Prompt.Asked.join("|").toStdString();
    // The rule had one destination before the import, so the new one is the second, at index 1
    // both in the list box and in the rule's destinations.
    ASSERT_EQ(list.lbxOutputDestination->count(), 2);
    list.lbxOutputDestination->item(1)->setSelected(true);
    list.adjustSize();
    ASSERT_TRUE(Shot(list, "editor-destination-template-ftp-imported", false));

    // The cast gives null if the imported entry is of another type, and the next check stops the
    // test before it is used.
    auto* imported = dynamic_cast<TdmFTP*>(rig.Rule->DmRuleOptions->Destinations()->Objects(1));
    ASSERT_TRUE(imported);
    // The setup is given the list's address and is declared after it, so it is destroyed first and
    // the list outlives it.
    TfrmZuraDoAddFtp setup(&list);
    setup.aftDestination = true;
    ASSERT_TRUE(setup.LoadFrom(*imported, error)) << error.toStdString();
    setup.FormShow();
    ASSERT_TRUE(Shot(setup, "editor-destination-template-ftp-setup"));
    list.hide();
}
