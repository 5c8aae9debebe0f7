// The event manager's test buttons. Mail, event log and sound run on a
// worker thread with the window busy; the popup and the two rule tests run
// on the GUI thread, the trigger's wait polled by a timer. Each outcome is
// shown in the window's state line and in a box.

#include "DmEvent.h"
#include "DmSMTP.h"
#include "EditorPrompt.h"
#include "EventPopup.h"
#include "GlobalProgram.h"
#include "GlobalSystem.h"
#include "ProcessStop.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "SetupTask.h"
#include "SoundPlayer.h"
#include "TfrmEventManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

// The event kind is the row index. The last number of each row is the kind plus one: kind 0 has 1,
// kind 11 has 12. The log prefixes end in a blank because the user's text is appended directly to
// them.
const TEventKindTest& EventKindTest(int kind)
{
    static const TEventKindTest kinds[] = {
        {"Send Mail On Success ", "Event Log Entry On Success: ", 0, 2, 1, true},
        {"Send Mail On Error ", "Event Log Entry On Error: ", 1, 2, 2, false},
        {"Send Mail On Backup Success ", "Event Log Entry On Backup Success: ", 0, 3, 3, true},
        {"Send Mail On Backup Error ", "Event Log Entry On Backup Error: ", 1, 3, 4, false},
        {"Send Mail On Verify Success ", "Event Log Entry On Verify Success: ", 0, 2, 5, true},
        {"Send Mail On Verify Error ", "Event Log Entry On Verify Error: ", 1, 2, 6, false},
        {"Send Mail On File in Use ", "Event Log Entry On File in Use: ", 1, 1, 7, false},
        {"Send Mail On No File Found ", "Event Log Entry On No File Found: ", 1, 1, 8, false},
        {"Send Mail On Rule Begin ", "Event Log Entry On Rule Begin: ", 0, 98, 9, true},
        {"Send Mail On Rule End ", "Event Log Entry On Rule End: ", 0, 98, 10, true},
        {"Send Mail On Pascal Script Success ", "Event Log Entry On Pascal Script Success: ", 0, 98, 11,
         true},
        {"Send Mail On Pascal Script Error ", "Event Log Entry On Pascal Script Error: ", 1, 98, 12, false},
    };
    // A kind outside 0 to 11 falls back to row 0, so -1 and 12 both give the "On Success" texts.
    // The 12 must follow the number of rows when one is added.
    return kinds[kind >= 0 && kind < 12 ? kind : 0];
}

namespace {

// The test's outcome texts start with one of these.
const QString kOk = QStringLiteral("1");
// The work returns only a string, so its first character carries the verdict. RunTest cuts it off:
// "1Sound stopped" becomes a success with the text "Sound stopped".
const QString kFailed = QStringLiteral("0");

}  // namespace

bool TfrmEventManager::TestRunning() const
{
    // A test is either a background task or a trigger wait that has only its timer. Both are
    // asked, so that one cannot start during the other.
    return FTask->Running() || tmrTriggerWait->isActive();
}

QList<QWidget*> TfrmEventManager::BusyControls() const
{
    // Disabling pclEvents disables its pages with it, so nothing on them can be edited while the
    // worker runs.
    return {lbxEvents, pclEvents, btnSave, btnClose};
}

QList<QWidget*> TfrmEventManager::TriggerWaitControls() const
{
    // Lists the tab bar rather than the whole of pclEvents: a disabled parent would also disable
    // the button that now serves as "Stop".
    return {lbxEvents, pclEvents->tabBar(), cbxUseRuleTrigger, cmbRuleTriggerId, cbxRuleTriggerWait, btnSave, btnClose};
}

void TfrmEventManager::ShowOutcome(bool ok, const QString& text)
{
    // The label is set before the box opens, so the state line already shows the outcome behind
    // it. TestFinished is emitted only after the box call returns.
    lblTestState->setText(text);
    lblTestState->setStyleSheet(ok ? QString() : QStringLiteral("color: red"));
    EditorPrompt().Inform(ok ? TQuestionKind::Information : TQuestionKind::Error, ProgramBaseName(), text);
    Q_EMIT TestFinished(text);
}

void TfrmEventManager::RunTest(const std::function<QString()>& work, const std::function<void()>& cancel)
{
    lblTestState->setText(QStringLiteral("Testing..."));
    lblTestState->setStyleSheet(QString());
    // The work must not touch widgets, as it runs off the GUI thread. The result handler reads the
    // verdict from the first character; an empty result would count as a failure.
    FTask->Start(BusyControls(), work, cancel,
                 [this](const QString& result) { ShowOutcome(result.startsWith(kOk), result.mid(1)); });
}

void TfrmEventManager::btnMailTestClick()
{
    TDmEvent* e = Selected();
    // Needs a selected event that has a mail setup, and no other test under way.
    if (!e || !e->DmSMTPevt() || TestRunning()) return;
    TDmSMTP* smtp = e->DmSMTPevt();
    // Prefix, mail object and rule are fetched here, on the GUI thread, and captured by value. The
    // worker then reads no member of the window.
    const QString prefix = QString::fromLatin1(EventKindTest(uemIdEvt).MailPrefix);
    TDmRule* rule = uemRule;
    // The controls that touch the copy are disabled until the send is done.
    RunTest(
        [smtp, prefix, rule]() -> QString {
            // A private folder: nobody else can swap the file before it is attached.
            QTemporaryDir dir;
            // The folder and whatever is left in it are removed when dir goes out of scope, so it
            // must live until the send has returned.
            if (!dir.isValid())
                return kFailed + QStringLiteral("Send SMTP Message Error no temporary folder");
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            const QString file =
                dir.filePath(QStringLiteral("TXT") + QString::number(QDateTime::currentMSecsSinceEpoch()) +
                             QStringLiteral(".tmp"));
            QFile f(file);
            // NewOnly makes the open fail if the name already exists instead of overwriting that
            // file.
            if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                return kFailed + QStringLiteral("Send SMTP Message Error ") + f.errorString();
            f.write("Temporary Text File\r\n");
            // Closing flushes the text to disk; the send attaches the file by its name and would
            // otherwise find it empty.
            f.close();
            const QFileInfo info(file);
            const QString folder = info.absolutePath() + QLatin1Char('/');
            QString reason;
            smtp->AssignSMTPSetup();
            const bool ok = smtp->SendSMTPMsg(
                prefix, true, QStringLiteral("RuleName"), smtp->MailData(), info.fileName(), folder, folder,
                QStringLiteral("/OutputDir/"), QStringLiteral("Test Checksum"), 0,
                QDateTime::currentDateTime(), file, file, QStringLiteral("RunTimeLog"), 0,
                rule ? rule->PSCVar() : nullptr, QStringLiteral("Ctrl Info"), reason);
            QFile::remove(file);
            return ok ? kOk + QStringLiteral("Send SMTP Message Successful ")
                      : kFailed + QStringLiteral("Send SMTP Message Error ") + reason.trimmed();
        },
        {});
}

void TfrmEventManager::btnEvtLogTestClick()
{
    if (TestRunning()) return;
    const TEventKindTest& k = EventKindTest(uemIdEvt);
    // The text is read from the field before the task starts, because the worker must not read the
    // widget.
    const QString message = QString::fromLatin1(k.LogPrefix) + edtEvtLogInfo->text();
    const QString source = ProgramBaseName();
    // k is captured by value, so the worker has its own copy of the row.
    RunTest(
        [message, source, k]() -> QString {
            return WriteToEventLog(message, QString(), source, k.Type, k.EventId, k.Category)
                       ? kOk + QStringLiteral("Event log entry written: ") + message
                       : kFailed + QStringLiteral("The event log entry could not be written");
        },
        {});
}

void TfrmEventManager::btnSoundTestClick()
{
    if (TestRunning()) return;
    const QString file = edtSoundInfo->text();
    // Shared by the work, the cancel function and FSoundStop. The player gets only the raw
    // pointer, so the work's own reference keeps the object alive for as long as the sound plays.
    auto stop = std::make_shared<TProcessStop>();
    FSoundStop = stop;
    RunTest(
        [file, stop]() -> QString {
            QString error;
            switch (PlayWaveFile(file, stop.get(), &error)) {
                case TSoundResult::Played:
                    return kOk + QStringLiteral("Sound played: ") + file;
                // A stop counts as success, so the state line is not shown in red.
                case TSoundResult::Stopped:
                    return kOk + QStringLiteral("Sound stopped");
                case TSoundResult::NoFile:
                    return kFailed + QStringLiteral("The wave file cannot be read: ") + file;
                case TSoundResult::NoPlayer:
                    return kFailed +
                           QStringLiteral("No sound player is installed (pw-play, paplay or aplay)");
                case TSoundResult::TimedOut:
                    return kFailed + QStringLiteral("The sound player did not end in time");
                case TSoundResult::Failed:
                    // Leaves the switch for the common failure text below, the one that adds the
                    // player's own error.
                    break;
            }
            return kFailed + QStringLiteral("The sound could not be played: ") + error;
        },
        [stop] { stop->Stop(); });
}

void TfrmEventManager::btnPopupTestClick()
{
    if (!FPopup) return;
    // A popup that is still up is hidden first, then shown again with the new text and colours.
    if (uemMsnPopupActive) FPopup->hide();
    const bool success = EventKindTest(uemIdEvt).Success;
    // The first colour is the top of the gradient: light blue for a success kind, red for an error
    // kind, each fading to white at the bottom.
    FPopup->ShowPopup(QStringLiteral("Corventa Popup Event"), edtPopupInfo->text(),
                      success ? QColor(153, 204, 255) : QColor(241, 12, 29), QColor(Qt::white));
    // Taken from the widget itself, so the flag is right even if the window did not appear. This
    // test reports only in the state line, without a box or TestFinished.
    uemMsnPopupActive = FPopup->isVisible();
    lblTestState->setText(uemMsnPopupActive ? QStringLiteral("Popup shown; click it to close it")
                                            : QStringLiteral("The popup could not be shown"));
}

namespace {

// Id 0 stands for "nothing chosen" and is never looked up. A FindRule function, when set, replaces
// the global rule list completely.
std::shared_ptr<TDmRule> LookUp(const std::function<std::shared_ptr<TDmRule>(int)>& find, int id)
{
    if (id == 0) return nullptr;
    if (find) return find(id);
    return TRuleList::Global().Find(QString::number(id));
}

// The whole text must be a number: "12" gives 12, while an empty text or "12 Backup" gives 0,
// which callers report as no selection.
int IdOf(const QComboBox* box)
{
    bool ok = false;
    const int id = box->currentText().toInt(&ok);
    return ok ? id : 0;
}

}  // namespace

void TfrmEventManager::btnRuleTriggerTestClick()
{
    // During a wait this same button reads "Stop", so a second click ends the wait instead of
    // starting another test.
    if (TestRunning()) {
        EndTriggerWait(QStringLiteral("The trigger test was stopped"), false);
        return;
    }
    const int id = IdOf(cmbRuleTriggerId);
    std::shared_ptr<TDmRule> target = LookUp(FindRule, id);
    if (!target) {
        lblTestState->setText(id == 0 ? QStringLiteral("No RuleId Selected")
                                      : QStringLiteral("No rule with RuleId ") + QString::number(id));
        return;
    }
    // Set before either path below, because TriggerWaitTick takes its rule from this member.
    FTriggerTarget = target;
    if (cbxRuleTriggerWait->isChecked() && target->SourceThread.Running()) {
        if (EditorPrompt().Ask(TQuestionKind::Confirmation, ProgramBaseName(),
                               QStringLiteral("Rule ") + QString::number(id) +
                                   QStringLiteral(" is running. Do you want to wait?"),
                               qbYes | qbNo, qbNo) == qbYes) {
            // Waits without blocking: the timer looks every 200 ms; the
            // button (now "Stop") stays usable.
            for (QWidget* w : TriggerWaitControls()) w->setEnabled(false);
            // EndTriggerWait undoes both the disabling and this caption, so each way out of a wait
            // has to go through it.
            btnRuleTriggerTest->setText(QStringLiteral("Stop"));
            lblTestState->setText(QStringLiteral("Waiting for rule ") + QString::number(id) +
                                  QStringLiteral(" to end its cycle..."));
            tmrTriggerWait->start();
            return;
        }
    }
    // Reached when there is nothing to wait for or the user declined. The timer is not active, so
    // the tick goes straight on to the start.
    TriggerWaitTick();
}

void TfrmEventManager::TriggerWaitTick()
{
    // A reference of its own keeps the rule alive when EndTriggerWait drops the member.
    std::shared_ptr<TDmRule> target = FTriggerTarget;
    // Without a target the wait ends silently: an empty outcome shows no box.
    if (!target) return EndTriggerWait(QString(), true);
    // Only a timed wait holds back for a running rule. A direct call goes on and lets
    // StartSourceThread decide.
    if (tmrTriggerWait->isActive() && target->SourceThread.Running()) return;
    const QString id = QString::number(target->RuleID);
    // The trigger is logged before the start is tried, so the entry also appears when the rule
    // then refuses to start.
    if (uemRule)
        uemRule->UpdateLogging(0, 1, QStringLiteral("[EVENTS]"), QStringLiteral(" Trigger RuleId ") + id);
    if (target->StartSourceThread())
        EndTriggerWait(QStringLiteral("Rule ") + id + QStringLiteral(" started"), true);
    else
        EndTriggerWait(
            QStringLiteral("Rule ") + id +
                QStringLiteral(" did not start (it is disabled, on hold, being edited or already running)"),
            false);
}

void TfrmEventManager::EndTriggerWait(const QString& outcome, bool ok)
{
    // Read before stop(), after which isActive() is false and the controls would stay disabled.
    const bool waited = tmrTriggerWait->isActive();
    tmrTriggerWait->stop();
    FTriggerTarget.reset();
    // Only a timed wait disabled the controls and renamed the button; a direct start has nothing
    // to restore.
    if (waited) {
        for (QWidget* w : TriggerWaitControls()) w->setEnabled(true);
        btnRuleTriggerTest->setText(QStringLiteral("Test"));
    }
    // Comes last, so the timer is stopped and the controls are usable again before the box opens.
    if (!outcome.isEmpty()) ShowOutcome(ok, outcome);
}

void TfrmEventManager::btnResetRuleScanTimerTestClick()
{
    const int id = IdOf(cmbResetRuleScanTimerId);
    std::shared_ptr<TDmRule> target = LookUp(FindRule, id);
    // A rule without a scan timer gets the same message as an id that was not found.
    if (!target || !target->tmrMRScan) {
        lblTestState->setText(id == 0 ? QStringLiteral("No RuleId Selected")
                                      : QStringLiteral("No rule with RuleId ") + QString::number(id));
        return;
    }
    const QString text = QString::number(id);
    // An inactive timer is reported and left alone, so the test never switches on scanning for a
    // rule that was not scanning.
    if (target->tmrMRScan->isActive()) {
        // Stopping and starting makes the interval count from zero: with 40 of 60 seconds gone,
        // the next scan is 60 seconds away again.
        target->tmrMRScan->stop();
        target->tmrMRScan->start();
        ShowOutcome(
            true, QStringLiteral("Reset Rule Scan Timer of RuleId ") + text + QStringLiteral(" Successful"));
    } else {
        ShowOutcome(false, QStringLiteral("Error Reset Rule Scan Timer of RuleId ") + text +
                               QStringLiteral(", timer not enabled"));
    }
}
