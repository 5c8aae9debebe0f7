// The event manager on a real configuration database and a loaded rule:
// copies while open, one transaction and the rule's reload on Save, Close
// changing nothing, the rule-id boxes, the copy command and the tests that
// need no peer (busy state off the GUI thread, popup, rule tests).

#include "AppStorage.h"
#include "DmEvent.h"
#include "DmSMTP.h"
#include "EventOptions.h"
#include "EventPopup.h"
#include "MailSettings.h"
#include "Persistent.h"
#include "RadioGroup.h"
#include "RuleObject.h"
#include "TfrmEventManager.h"
#include "TfrmMailServerSetup.h"
#include "TfrmMailSetup.h"
#include "UnitTypesRuleOptions.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QApplication>
#include <QTcpServer>
#include <QTimer>
#include <QWindow>
#include <QTest>

namespace {

// Builds the handler for one run of the event manager: show it, let work act on it, then Save if
// asked. The lambda captures by value, so the copied work stays valid after this call returns.
std::function<void(QDialog&)> Events(const std::function<void(TfrmEventManager&)>& work, bool save)
{
    return [=](QDialog& d) {
        auto* f = qobject_cast<TfrmEventManager*>(&d);
        // Another dialog is rejected at once, so the modal call returns and the test fails on its
        // expectations.
        if (!f) {
            d.reject();
            return;
        }
        f->show();
        work(*f);
        if (save) f->btnSave->click();
        // A result of 0 means the dialog was not accepted, either because Save was not asked for
        // or because it was refused; Close ends both.
        if (f->result() == 0) f->btnClose->click();
    };
}

// A loopback port nobody listens on.
int ClosedPort()
{
    // listen() without a port lets the system pick a free one. The server stops listening when it
    // goes out of scope here, so a connection to the returned number finds nobody.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

}  // namespace

TEST(EventManager, CopiesWhileOpenSaveStoresAllAndTheRuleReadsThemBack)
{
    TEditorRig rig({.Active = false});
    // The loaded rule has no module for an event that is switched off, which is why the later
    // checks can tell when one is made.
    ASSERT_EQ(rig.Rule->Slot("DmEvtOnError"), nullptr);
    rig.Prompt.OnModal = Events(
        [&](TfrmEventManager& f) {
            EXPECT_EQ(rig.Rule->Slot("DmEvtOnError"), nullptr) << "no module made on the rule while open";
            // Selecting a row points the controls at that event's copy, so the row must be chosen
            // before its fields are edited. Row 1 is the error event, and its tick is what sets
            // UseOnError.
            f.lbxEvents->setCurrentRow(1);
            f.lbxEvents->item(1)->setCheckState(Qt::Checked);
            f.cbxUseEvtLog->setChecked(true);
            f.edtEvtLogInfo->setText("Failed %SFN");
            // This row gets a text but no tick, to show what Save does with an event that stays
            // switched off.
            f.lbxEvents->setCurrentRow(2);
            f.edtPopupInfo->setText("backup done");
            // Checked while the dialog is still open: the tick above has reached the copy of the
            // options, not the rule.
            EXPECT_FALSE(rig.Rule->DmEvtOptions()->UseOnError());
        },
        true);
    ASSERT_TRUE(EditRuleEvents(rig.Context, nullptr));
    EXPECT_TRUE(rig.Rule->DmEvtOptions()->UseOnError());
    auto* error = rig.Rule->SlotAs<TDmEvent>("DmEvtOnError");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->UseEvtLog());
    EXPECT_EQ(error->EvtLogInfo(), "Failed %SFN");
    // The slot on the rule is spelled with "BKP", the path in the store with "Bkp"; the two names
    // are not interchangeable.
    EXPECT_EQ(rig.Rule->Slot("DmEvtOnBKPSuccess"), nullptr) << "switched off: not made";
    EXPECT_EQ(rig.Settings().ReadString(rig.Rule->RuleIdPath + "DmEvtOnBkpSuccess\\PopupInfo"), "backup done")
        << "a kind switched off is stored too, under its storage name";
    // A second rule loaded from the database is compared with the running one, so both the stored
    // rows and the reload after Save are covered.
    auto fresh = rig.LoadAfresh();
    QString diff;
    EXPECT_TRUE(Published::Equal(fresh->Slot("DmEvtOnError"), error, &diff)) << diff.toStdString();
}

TEST(EventManager, CloseLeavesStoreAndRuleAsTheyWere)
{
    TEditorRig rig({.Active = false});
    const QStringList rows = rig.StoredRows();
    rig.Prompt.OnModal = Events(
        [](TfrmEventManager& f) {
            f.lbxEvents->item(0)->setCheckState(Qt::Checked);
            f.cbxUseMail->setChecked(true);
        },
        false);
    // The return value tells Save from Close: false means nothing was taken over.
    EXPECT_FALSE(EditRuleEvents(rig.Context, nullptr));
    EXPECT_EQ(rig.StoredRows(), rows);
    EXPECT_FALSE(rig.Rule->DmEvtOptions()->UseOnSuccess());
    EXPECT_EQ(rig.Rule->Slot("DmEvtOnSuccess"), nullptr);
}

TEST(EventManager, FillingTheRuleIdBoxesNeverStoresIdZero)
{
    TEditorRig rig({.Active = false});
    // A stored trigger on a rule that is no longer there.
    rig.Settings().WriteInteger(rig.Rule->RuleIdPath + "DmEvtOnSuccess\\RuleTriggerId", 5);
    // The rule was loaded before these rows were written, so the 5 seen in the dialog has come
    // from the store. The event is switched on so that its module exists on the rule after Save.
    rig.Settings().WriteBoolean(rig.Rule->RuleIdPath + "DmEvtOptions\\UseOnSuccess", true);
    rig.Prompt.OnModal = Events(
        [](TfrmEventManager& f) {
            f.FillRuleIds({{1, "Invoices"}, {2, "Second"}});
            // Leaving the row and coming back fills the boxes again, the moment at which a box's
            // change handler could overwrite the stored id.
            f.lbxEvents->setCurrentRow(1);
            f.lbxEvents->setCurrentRow(0);
            // Id 5 is not in the list, so the box falls back to "0", while the copy behind it
            // still holds 5.
            EXPECT_EQ(f.cmbRuleTriggerId->currentText(), "0");
            EXPECT_EQ(f.edtRuleTriggerInfo->text(), "No RuleId Selected");
            EXPECT_EQ(f.Selected()->RuleTriggerId(), 5);
            // Entry 0 is "0", followed by the rules in the order given, so index 2 is rule 2,
            // "Second".
            f.cmbResetRuleScanTimerId->setCurrentIndex(2);
            EXPECT_EQ(f.edtResetRuleScanTimerInfo->text(), "Second");
        },
        true);
    ASSERT_TRUE(EditRuleEvents(rig.Context, nullptr));
    auto* e = rig.Rule->SlotAs<TDmEvent>("DmEvtOnSuccess");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->RuleTriggerId(), 5) << "the stored id stays until another is picked";
    EXPECT_EQ(e->ResetRuleScanTimerId(), 2);
}

TEST(EventManager, CopyCarriesTickActionsServerAndMessageButNotPriorityNorProxy)
{
    TEditorRig rig({.Active = false});
    // This handler serves two dialogs. CopySettingsTo1Click opens the target list as a second
    // modal dialog while the manager is still open, and that call arrives here again; hence the
    // cast that tells them apart.
    rig.Prompt.OnModal = [](QDialog& d) {
        if (auto* c = qobject_cast<TfrmEventCopy*>(&d)) {
            c->lbxTargets->item(1)->setCheckState(Qt::Checked);  // On Error
            c->btnCopy->click();
            return;
        }
        auto* f = qobject_cast<TfrmEventManager*>(&d);
        f->show();
        // The list index is the row number: event 11 is the source and event 1, On Error, the
        // target.
        TDmEvent* from = f->uemDmEvtList[11];
        TDmEvent* to = f->uemDmEvtList[1];
        from->SetPopupInfo("script failed");
        from->DmSMTPevt()->Address = "mail.example";
        from->DmSMTPevt()->UseSocks = true;
        from->DmSMTPevt()->MailData()->Subject = "Script";
        from->DmSMTPevt()->MailData()->Priority = 4;
        // Both priorities are set, to 4 and 1, so that a copied priority would be visible.
        // UseSocks stands in the same way for the proxy settings, which stay with the target.
        to->DmSMTPevt()->MailData()->Priority = 1;
        f->lbxEvents->setCurrentRow(11);
        f->lbxEvents->item(11)->setCheckState(Qt::Checked);
        f->CopySettingsTo1Click();
        // The copy also ticks the target's row and switches its option on, because the source is
        // ticked.
        EXPECT_EQ(f->lbxEvents->item(1)->checkState(), Qt::Checked);
        EXPECT_TRUE(f->uemDmEvtOptions->UseOnError());
        EXPECT_EQ(to->PopupInfo(), "script failed");
        EXPECT_EQ(to->DmSMTPevt()->Address, "mail.example");
        EXPECT_FALSE(to->DmSMTPevt()->UseSocks);
        EXPECT_EQ(to->DmSMTPevt()->MailData()->Subject, "Script");
        EXPECT_EQ(to->DmSMTPevt()->MailData()->Priority, 1);
        f->btnClose->click();
    };
    EditRuleEvents(rig.Context, nullptr);
}

TEST(EventManager, MailTestRunsOffTheGuiThreadAndShowsItsFailure)
{
    TEditorRig rig({.Active = false});
    bool busySeen = false;
    QString outcome;
    rig.Prompt.OnModal = Events(
        [&](TfrmEventManager& f) {
            TDmSMTP* smtp = f.Selected()->DmSMTPevt();
            f.rgpMailSettings->setProperty("dummy", 0);
            // Makes the test use this event's own server fields instead of the common setup.
            smtp->UseCommonSetup = false;
            smtp->Address = "127.0.0.1";
            smtp->Port = ClosedPort();
            smtp->MailData()->Too = "to@example.org";
            QObject::connect(&f, &TfrmEventManager::TestFinished, [&](const QString& t) { outcome = t; });
            f.btnMailTest->click();
            // Read directly after the click: the button's handler has returned while the test is
            // still running, with Save and the tabs locked and the title changed.
            busySeen = f.TestRunning() && !f.btnSave->isEnabled() && !f.pclEvents->isEnabled() &&
                       f.windowTitle() == "Please wait..";
            // The end of the test reaches the dialog through the event loop, which has to run here
            // for TestRunning() to turn false. If time runs out, the ASSERT leaves only this
            // lambda, and Events still closes the dialog.
            ASSERT_TRUE(WaitFor([&] { return !f.TestRunning(); }, std::chrono::seconds(60)));
            EXPECT_TRUE(f.btnSave->isEnabled());
        },
        false);
    EditRuleEvents(rig.Context, nullptr);
    EXPECT_TRUE(busySeen);
    // The same failure text goes out twice, by the TestFinished signal and as a message to the
    // user.
    EXPECT_TRUE(outcome.startsWith("Send SMTP Message Error ")) << outcome.toStdString();
    EXPECT_TRUE(rig.Prompt.WasAsked("Send SMTP Message Error "));
}

TEST(EventManager, SoundTestSaysWhyNothingPlayed)
{
    TEditorRig rig({.Active = false});
    QString outcome;
    rig.Prompt.OnModal = Events(
        [&](TfrmEventManager& f) {
            QObject::connect(&f, &TfrmEventManager::TestFinished, [&](const QString& t) { outcome = t; });
            f.lbxEvents->setCurrentRow(3);
            // A path in the test's own temporary folder where no file was made, so the failure
            // does not depend on the machine's sound setup.
            f.edtSoundInfo->setText(rig.Temp.File("missing.wav"));
            f.btnSoundTest->click();
            ASSERT_TRUE(WaitFor([&] { return !f.TestRunning(); }, std::chrono::seconds(60)));
        },
        false);
    EditRuleEvents(rig.Context, nullptr);
    EXPECT_TRUE(outcome.startsWith("The wave file cannot be read")) << outcome.toStdString();
}

TEST(EventManager, PopupTakesTheKindsColoursAndAClickClosesIt)
{
    TfrmEventManager f;
    std::vector<std::unique_ptr<TDmEvent>> own;
    // The dialog is used without a rule here, so the test supplies the twelve events itself. The
    // list takes bare pointers; own holds the objects.
    for (int i = 0; i < 12; ++i) f.uemDmEvtList << own.emplace_back(std::make_unique<TDmEvent>()).get();
    f.show();
    f.lbxEvents->setCurrentRow(1);
    f.edtPopupInfo->setText("it failed");
    f.btnPopupTest->click();
    ASSERT_TRUE(f.Popup());
    EXPECT_TRUE(f.uemMsnPopupActive);
    EXPECT_EQ(f.Popup()->Title(), "Corventa Popup Event");
    EXPECT_EQ(f.Popup()->Text(), "it failed");
    EXPECT_EQ(f.Popup()->GradientStart(), QColor(241, 12, 29));
    // The first popup is still active at this point. A second test from another row must show that
    // row's colours, blue fading to white, instead of the red of the error event.
    f.lbxEvents->setCurrentRow(0);
    f.btnPopupTest->click();
    EXPECT_EQ(f.Popup()->GradientStart(), QColor(153, 204, 255));
    EXPECT_EQ(f.Popup()->GradientEnd(), QColor(Qt::white));
    // Emits the signal directly, so only the reaction to a click is tested; the path of a real
    // mouse click is covered by the next test.
    Q_EMIT f.Popup()->Clicked();
    EXPECT_FALSE(f.uemMsnPopupActive);
}

// The dialog runs modally; the test popup it shows takes the click that
// closes it all the same (a window of its own would be blocked by the dialog).
TEST(EventManager, TheTestPopupTakesAClickWhileTheDialogIsModal)
{
    TfrmEventManager f;
    std::vector<std::unique_ptr<TDmEvent>> own;
    for (int i = 0; i < 12; ++i) f.uemDmEvtList << own.emplace_back(std::make_unique<TDmEvent>()).get();
    // The starting values are the failing ones, so the test cannot pass if the timer's lambda
    // never runs.
    bool shown = false, stillShown = true, stillActive = true;
    // Queued before exec(), this runs once the dialog's own event loop has started, when the
    // dialog is really modal.
    QTimer::singleShot(0, &f, [&] {
        f.lbxEvents->setCurrentRow(0);
        f.edtPopupInfo->setText("delivered");
        f.btnPopupTest->click();
        shown = f.Popup()->isVisible() && f.uemMsnPopupActive;
        QWindow* window = f.Popup()->windowHandle();
        // The click is sent to the window, not to the widget, so it passes through Qt's check for
        // windows blocked by a modal dialog. Without a window handle no click is sent and
        // stillShown stays true.
        if (window) QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(30, 30));
        stillShown = f.Popup()->isVisible();
        stillActive = f.uemMsnPopupActive;
        // Ends the exec() below; without it the test would never return.
        f.btnClose->click();
    });
    f.exec();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(stillShown);
    EXPECT_FALSE(stillActive);
}

// At the size it opens with and at its smallest, every tab shows whole.
TEST(EventManager, EveryTabIsInSightAtTheOpeningAndTheSmallestSize)
{
    TfrmEventManager f;
    f.show();
    // Both sizes are taken before the loop resizes anything, so the first pass really uses the
    // opening size.
    for (const QSize size : {f.size(), f.minimumSizeHint()}) {
        f.resize(size);
        // Lets the layout settle, so that the tab rectangles belong to the new size.
        QApplication::processEvents();
        QTabBar* tabs = f.pclEvents->tabBar();
        ASSERT_EQ(tabs->count(), 7);
        // QRect::right() is the last pixel inside the rectangle. On a bar 700 wide a tab may end
        // at 699; beyond that it is cut off.
        for (int i = 0; i < tabs->count(); ++i)
            EXPECT_LE(tabs->tabRect(i).right(), tabs->width() - 1) << tabs->tabText(i).toStdString() << " at " << size.width();
    }
}

TEST(EventManager, RuleTestsTellEveryOutcome)
{
    TEditorRig rig({.Active = false});
    // The target is inactive, which is why the trigger test below is answered with "did not
    // start".
    auto target = rig.AddRule({.Id = 2, .Name = "Target", .Active = false});
    TfrmEventManager f;
    std::vector<std::unique_ptr<TDmEvent>> own;
    for (int i = 0; i < 12; ++i) f.uemDmEvtList << own.emplace_back(std::make_unique<TDmEvent>()).get();
    // Stands in for the lookup of running rules: only id 2 is found.
    f.FindRule = [&](int id) { return id == 2 ? target : nullptr; };
    f.FillRuleIds({{2, "Target"}});
    f.show();
    f.btnRuleTriggerTest->click();  // "0": nothing
    EXPECT_EQ(f.lblTestState->text(), "No RuleId Selected");
    EXPECT_TRUE(rig.Prompt.Asked.isEmpty());
    // Index 0 is the "0" entry, so index 1 is rule 2.
    f.cmbRuleTriggerId->setCurrentIndex(1);
    f.btnRuleTriggerTest->click();
    EXPECT_TRUE(rig.Prompt.WasAsked("Rule 2 did not start")) << "the refusal is reported";
    f.cmbResetRuleScanTimerId->setCurrentIndex(1);
    f.btnResetRuleScanTimerTestClick();
    EXPECT_TRUE(rig.Prompt.WasAsked("Error Reset Rule Scan Timer of RuleId 2, timer not enabled"));
    // The reset succeeds only on a running timer. A minute is long enough that it does not fire
    // during the test, and it is stopped again at the end.
    target->tmrMRScan->setInterval(60000);
    target->tmrMRScan->start();
    f.btnResetRuleScanTimerTestClick();
    EXPECT_TRUE(rig.Prompt.WasAsked("Reset Rule Scan Timer of RuleId 2 Successful"));
    target->tmrMRScan->stop();
}

TEST(EventManager, TheRuleMailServerIsEditedOnTheCopyWithPasswordsMasked)
{
    TDmSMTP module;
    ASSERT_TRUE(module.SetEncUserPassword("s3cret"));
    // Set to an index the dialog's list may lack; Save must not replace it with whatever the box
    // shows instead.
    module.SSLVersions = 7;  // the mail destinations' own index
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    prompt.OnModal = [](QDialog& d) {
        auto* f = qobject_cast<TfrmMailServerSetup*>(&d);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->EdtPassword->echoMode(), QLineEdit::Password);
        EXPECT_EQ(f->EdtPassword->text(), "s3cret");
        // The blanks around the host name are there to be trimmed on Save.
        f->EdtHost->setText(" smtp.example ");
        // With these three boxes cleared no mechanism is left, which gives a SASLMechanism of 0.
        f->cbxSASLDIGESTMD5->setChecked(false);
        f->cbxSASLCRAMMD5->setChecked(false);
        f->cbxSASLNTLM->setChecked(false);
        f->EdtPassword->setText("n3w");
        f->btnSave->click();
    };
    ASSERT_TRUE(EditModuleMailServer(nullptr, module));
    // The prompt is a local object, so it is unregistered before the test ends.
    SetEditorPrompt(nullptr);
    EXPECT_EQ(module.Address, "smtp.example");
    EXPECT_EQ(module.SASLMechanism, 0);
    EXPECT_EQ(module.SSLVersions, 7) << "an index the list may not show is kept";
    EXPECT_EQ(module.GetDecUserPassword(), "n3w");
    EXPECT_NE(module.Password, "n3w") << "stored scrambled";
}

TEST(EventManager, TheCommonMailSetupIsStoredFirstAndAFailedWriteLeavesItUntouched)
{
    TEditorRig rig({.Active = false});
    // The common setup is shared by the whole process, so the test makes it here and drops it
    // again with false at the end.
    ASSERT_TRUE(CreateDmSMTPSetup(true));
    DmSMTPSetup()->Address = "old.example";
    rig.Prompt.OnModal = [](QDialog& d) {
        auto* f = qobject_cast<TfrmMailServerSetup*>(&d);
        ASSERT_TRUE(f);
        f->EdtHost->setText("new.example");
        f->btnSave->click();
        if (f->result() == 0) f->btnClose->click();
    };
    // With no settings to write to, Save fails and the address in memory stays "old.example": the
    // store comes first, and memory follows only when the write has worked.
    EXPECT_FALSE(EditCommonMailServer(nullptr, nullptr)) << "no store: nothing saved";
    EXPECT_EQ(DmSMTPSetup()->Address, "old.example");
    ASSERT_TRUE(EditCommonMailServer(nullptr, &rig.Settings()));
    EXPECT_EQ(DmSMTPSetup()->Address, "new.example");
    EXPECT_EQ(rig.Settings().ReadString("Quillorex\\Options\\DmSMTPSetup\\Address"), "new.example");
    CreateDmSMTPSetup(false);
}

// A login in clear is the setup's explicit choice: its box, and a warning
// that a No answer turns into no save.
TEST(EventManager, TheCommonMailSetupAllowsALoginWithoutTlsOnlyAfterTheWarning)
{
    TEditorRig rig({.Active = false});
    ASSERT_TRUE(CreateDmSMTPSetup(true));
    EXPECT_FALSE(DmSMTPSetup()->AllowAuthWithoutTLS) << "refused by default";
    // The order matters. After No the flag must still be off, which is what lets the second pass
    // find the box unchecked; Yes then stores it.
    for (int answer : {qbNo, qbYes}) {
        // The prompt replies with this answer to a question containing "clear text".
        rig.Prompt.Answers = {{QStringLiteral("clear text"), answer}};
        rig.Prompt.Asked.clear();
        rig.Prompt.OnModal = [](QDialog& d) {
            auto* f = qobject_cast<TfrmMailServerSetup*>(&d);
            ASSERT_TRUE(f);
            EXPECT_FALSE(f->cbxAllowAuthWithoutTLS->isChecked());
            f->EdtUsername->setText("relay-user");
            f->cbxSecType->setCurrentIndex(0);
            f->cbxAllowAuthWithoutTLS->setChecked(true);
            f->btnSave->click();
            if (f->result() == 0) f->btnClose->click();
        };
        EXPECT_EQ(EditCommonMailServer(nullptr, &rig.Settings()), answer == qbYes);
        EXPECT_TRUE(rig.Prompt.WasAsked(QStringLiteral("clear text")));
        EXPECT_EQ(DmSMTPSetup()->AllowAuthWithoutTLS, answer == qbYes);
    }
    EXPECT_TRUE(rig.Settings().ReadBoolean("Quillorex\\Options\\DmSMTPSetup\\AllowAuthWithoutTLS", false));
    CreateDmSMTPSetup(false);
}

TEST(EventManager, MailMessageRoundTripsAndCloseKeepsIt)
{
    TDmMailData data;
    data.Subject = "old";
    data.Priority = 3;
    TTestPrompt prompt;
    SetEditorPrompt(&prompt);
    // The first run edits the message and closes. EditMailData returns the subject the data holds
    // afterwards, so "old" shows that the edits were dropped.
    prompt.OnModal = [](QDialog& d) {
        auto* f = qobject_cast<TfrmMailSetup*>(&d);
        f->EdtSubject->setText("new %SFN");
        f->MmBody->setPlainText("a\nb");
        f->btnClose->click();
    };
    EXPECT_EQ(EditMailData(nullptr, data), "old");
    // The second run repeats the edits and saves. Priority is only looked at: 3 is shown as "High"
    // and must come back as 3.
    prompt.OnModal = [](QDialog& d) {
        auto* f = qobject_cast<TfrmMailSetup*>(&d);
        EXPECT_EQ(f->cmbMailPriority->currentText(), "High");
        f->EdtSubject->setText("new %SFN");
        // The line break divides the body into the two entries "a" and "b" that are checked below.
        f->MmBody->setPlainText("a\nb");
        f->EdtMailMaxAttachment->setValue(20);
        f->btnSave->click();
    };
    EXPECT_EQ(EditMailData(nullptr, data), "new %SFN");
    SetEditorPrompt(nullptr);
    EXPECT_EQ(data.Body()->ToQStringList(), (QStringList{"a", "b"}));
    EXPECT_EQ(data.MaxAttachment, 20);
    EXPECT_EQ(data.Priority, 3);
}

TEST(EventManager, TheCommonMailSetupShowsWhatIsStoredWhenTheHostHadNotMadeIt)
{
    TEditorRig rig({.Active = false});
    // Makes sure no common setup exists in memory, so the address shown can only have been read
    // from the store.
    CreateDmSMTPSetup(false);
    ASSERT_TRUE(rig.Settings().WriteString("Quillorex\\Options\\DmSMTPSetup\\Address", "stored.example"));
    QString shown;
    rig.Prompt.OnModal = [&](QDialog& d) {
        auto* f = qobject_cast<TfrmMailServerSetup*>(&d);
        ASSERT_TRUE(f);
        shown = f->EdtHost->text();
        f->btnClose->click();
    };
    EXPECT_FALSE(EditCommonMailServer(nullptr, &rig.Settings()));
    EXPECT_EQ(shown, "stored.example");
    CreateDmSMTPSetup(false);
}
