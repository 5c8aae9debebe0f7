/*
 * Installs, removes, starts and stops the systemd service from one window and writes the progress
 * into a text box. A button slot passes Ready, disables the four service buttons with SetWorking
 * and gives FControl a callback; the steps that follow run in such callbacks. Reaching the wanted
 * state, not the result of the launched command, decides success. The paths through the callbacks
 * must end in Finish, directly or through StartFailed, or the buttons stay disabled and Ready
 * refuses further clicks.
 */
#include "TfrmExportToRegistry.h"

#include "EditorPrompt.h"
#include "FormStorage.h"
#include "GlobalProgram.h"
#include "RuleEdit.h"
#include "TfrmSrvLogonAs.h"
#include "UserQuestion.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Sets an object name too, so that the button can be found by name among the window's children.
QPushButton* Button(QWidget* parent, const char* name, const QString& text, const QString& hint)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(hint);
    return b;
}

// Draws the icon from the parent's style at 20 by 20, so both file marks have the same size and
// follow the desktop's look.
QLabel* Picture(QWidget* parent, const char* name, QStyle::StandardPixmap which)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setPixmap(parent->style()->standardIcon(which).pixmap(20, 20));
    return l;
}

const QString kSystemdMissing = QStringLiteral("systemd is not available on this machine");

}  // namespace

TfrmExportToRegistry::TfrmExportToRegistry(const TServiceControlOptions& options, TServiceSetupHost host,
                                           QWidget* parent)
    : QWidget(parent, Qt::Tool), FControl(new TServiceControl(options, this)), FHost(std::move(host))
{
    setObjectName(QStringLiteral("frmExportToRegistry"));
    // The window deletes itself when closed, so it has to be created with new and a pointer to it
    // is stale afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral(" Service Setup"));
    auto* layout = new QVBoxLayout(this);

    auto* file = new QHBoxLayout;
    lblFilename = new QLabel(QStringLiteral("Corventa Service:"), this);
    lblFilename->setObjectName(QStringLiteral("lblFilename"));
    edtFilename = new QLineEdit(this);
    edtFilename->setObjectName(QStringLiteral("edtFilename"));
    edtFilename->setReadOnly(true);
    edtFilename->setToolTip(QStringLiteral("Corventa Service Filename"));
    imgFileFound = Picture(this, "imgFileFound", QStyle::SP_DialogApplyButton);
    imgFileNotFound = Picture(this, "imgFileNotFound", QStyle::SP_MessageBoxCritical);
    file->addWidget(lblFilename);
    file->addWidget(edtFilename, 1);
    file->addWidget(imgFileFound);
    file->addWidget(imgFileNotFound);
    layout->addLayout(file);

    gbxSrvControl = new QGroupBox(QStringLiteral(" Service Functions "), this);
    gbxSrvControl->setObjectName(QStringLiteral("gbxSrvControl"));
    auto* grid = new QGridLayout(gbxSrvControl);
    btnSrvUninstall = Button(gbxSrvControl, "btnSrvUninstall", QStringLiteral("Uninstall"),
                             QStringLiteral("Uninstall Service"));
    btnSrvInstall =
        Button(gbxSrvControl, "btnSrvInstall", QStringLiteral("Install"), QStringLiteral("Install Service"));
    btnSrvStop = Button(gbxSrvControl, "btnSrvStop", QStringLiteral("Stop"), QStringLiteral("Stop Service"));
    btnSrvStart =
        Button(gbxSrvControl, "btnSrvStart", QStringLiteral("Start"), QStringLiteral("Start Service"));
    grid->addWidget(btnSrvUninstall, 0, 0);
    grid->addWidget(btnSrvInstall, 0, 1);
    grid->addWidget(btnSrvStop, 0, 2);
    grid->addWidget(btnSrvStart, 0, 3);
    Edit1 =
        new QLineEdit(QStringLiteral("Restart Service to apply changes made in the setup"), gbxSrvControl);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setReadOnly(true);
    Edit1->setAlignment(Qt::AlignCenter);
    grid->addWidget(Edit1, 1, 0, 1, 4);
    layout->addWidget(gbxSrvControl);

    MmInfo = new QPlainTextEdit(this);
    MmInfo->setObjectName(QStringLiteral("MmInfo"));
    MmInfo->setReadOnly(true);
    MmInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(MmInfo, 1);

    auto* buttons = new QHBoxLayout;
    btnSave = Button(this, "btnSave", QStringLiteral(" &Save"), QStringLiteral("Save & Close Setup"));
    btnSave->hide();
    btnClose = Button(this, "btnClose", QStringLiteral(" &Close"), QStringLiteral("Close Setup"));
    buttons->addStretch();
    buttons->addWidget(btnSave);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);

    connect(edtFilename, &QLineEdit::textChanged, this, &TfrmExportToRegistry::edtFilenameChange);
    // Wraps a slot so that the click runs it inside GuardedSlot under the slot's name. The name is
    // kept as a bare pointer, which works because string literals live as long as the program.
    auto guarded = [this](const char* where, void (TfrmExportToRegistry::*slot)()) {
        return [this, where, slot] { GuardedSlot(where, [this, slot] { (this->*slot)(); }); };
    };
    connect(btnSrvInstall, &QPushButton::clicked, this,
            guarded("btnSrvInstallClick", &TfrmExportToRegistry::btnSrvInstallClick));
    connect(btnSrvUninstall, &QPushButton::clicked, this,
            guarded("btnSrvUninstallClick", &TfrmExportToRegistry::btnSrvUninstallClick));
    connect(btnSrvStart, &QPushButton::clicked, this,
            guarded("btnSrvStartClick", &TfrmExportToRegistry::btnSrvStartClick));
    connect(btnSrvStop, &QPushButton::clicked, this,
            guarded("btnSrvStopClick", &TfrmExportToRegistry::btnSrvStopClick));
    connect(btnClose, &QPushButton::clicked, this, &TfrmExportToRegistry::btnCloseClick);

    resize(600, 360);
    // A centred default, placed after the resize because it depends on the window's size.
    // RestoreFormGeometry follows, so that a stored position has the last word.
    if (parent) move(parent->geometry().center() - rect().center());
    RestoreFormGeometry(*this);
    // Comes last because it fills controls that must exist and relies on the textChanged
    // connection made above.
    FormCreate();
}

TfrmExportToRegistry::~TfrmExportToRegistry() = default;

void TfrmExportToRegistry::FormCreate()
{
    edtFilename->setText(FControl->Options().ProgramFile);
    // setText emits textChanged only when the text differs, so an empty program path would give no
    // signal and leave both marks showing. The direct call covers that case.
    edtFilenameChange();
}

// Shows exactly one of the two marks. An empty path, a missing file and a folder all count as not
// found.
void TfrmExportToRegistry::edtFilenameChange()
{
    const bool found = QFileInfo(edtFilename->text()).isFile();
    imgFileFound->setVisible(found);
    imgFileNotFound->setVisible(!found);
}

void TfrmExportToRegistry::closeEvent(QCloseEvent* event)
{
    SaveFormGeometry(*this);
    // A running launch is killed with the control object. What a start
    // switched off (scanning, the built-in servers) stays off: it comes back
    // through the scanning switch, the servers' setups or the next start.
    event->accept();
}

void TfrmExportToRegistry::btnCloseClick()
{
    close();
}

// The log as separate lines; empty ones are dropped, so an empty box gives an empty list.
QStringList TfrmExportToRegistry::InfoLines() const
{
    return MmInfo->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool TfrmExportToRegistry::Working() const
{
    return FWorking;
}

void TfrmExportToRegistry::Append(const QString& line)
{
    MmInfo->appendPlainText(line);
    // Moves to the end after each line, so the latest message is in view even if the user had
    // scrolled up.
    MmInfo->verticalScrollBar()->setValue(MmInfo->verticalScrollBar()->maximum());
}

// Locks the four service buttons as one group, because their operations act on the same service.
// Close is left out and stays usable during a launch.
void TfrmExportToRegistry::SetWorking(bool on)
{
    FWorking = on;
    for (QPushButton* b : {btnSrvInstall, btnSrvUninstall, btnSrvStart, btnSrvStop}) b->setEnabled(!on);
}

void TfrmExportToRegistry::Finish()
{
    SetWorking(false);
}

// Runs before SetWorking(true), so a refusal here needs no Finish. A click during a running
// operation is ignored without a message; the other two refusals tell the user why.
bool TfrmExportToRegistry::Ready()
{
    if (FWorking) return false;
    // Tested again at the click, since the file may have gone after the mark beside the field was
    // last set.
    if (!QFileInfo(edtFilename->text()).isFile()) {
        UserQuestion().Inform(
            TQuestionKind::Error, ProgramBaseName(),
            QStringLiteral("Service ") + edtFilename->text() + QStringLiteral(" does not exist"));
        return false;
    }
    if (!FControl->SystemdAvailable()) {
        Append(kSystemdMissing);
        return false;
    }
    return true;
}

// Stays quiet about a good launch. For a bad one it tells apart not started, timed out and a
// failing exit code: code 5 with output "not loaded" from systemctl stop gives "systemctl stop
// ended with exit code 5: not loaded".
void TfrmExportToRegistry::ReportLaunch(const QString& what, const TServiceLaunch& launch)
{
    if (launch.Ok()) return;
    QString line;
    // The order matters: a program that never ran or was stopped on time-out has no exit code of
    // its own worth showing.
    if (!launch.Started)
        line = what + QStringLiteral(" could not be run: ") + launch.Output;
    else if (launch.TimedOut)
        line = what + QStringLiteral(" did not end in time and was stopped");
    else
        line = what + QStringLiteral(" ended with exit code %1").arg(launch.ExitCode) +
               (launch.Output.isEmpty() ? QString() : QStringLiteral(": ") + launch.Output);
    Append(line);
}

void TfrmExportToRegistry::ReportQueryFailure(const TServiceQuery& query)
{
    Append(QStringLiteral("Service status could not be read: ") + query.Error);
}

// Shared gate of install and uninstall: go is called if the state could be read, there is work to
// do and the program file passes its check. On the other paths this method calls Finish itself;
// once go runs, that duty passes to it.
void TfrmExportToRegistry::BeforeSetup(bool install, const std::function<void()>& go)
{
    FControl->QueryState([this, install, go](const TServiceQuery& q) {
        if (!q.Ok) {
            ReportQueryFailure(q);
            return Finish();
        }
        // Unknown stands for a service that is not installed. Installing goes on with Unknown and
        // uninstalling with anything else; for example install with Stopped gives false != true,
        // so the work is already done and just the result line is written.
        if ((q.State == TServiceState::Unknown) != install) {
            Append(install ? QStringLiteral("Service Installed") : QStringLiteral("Service Uninstalled"));
            return Finish();
        }
        // The program runs as root: only a file nobody else may have swapped.
        QString error;
        if (!FControl->CheckProgram(error)) {
            // The buttons are released before the message box, which holds this callback until the
            // user answers it.
            Finish();
            UserQuestion().Inform(TQuestionKind::Error, ProgramBaseName(), error);
            return;
        }
        go();
    });
}

// Follows a launched command to the state it should bring about. A failed launch is reported but
// does not end the wait, because the service may have got there anyway. A failed query or an
// uninstalled service calls failed; otherwise done gets the last query and whether target was
// reached. Both callbacks have to lead to Finish.
void TfrmExportToRegistry::AwaitState(const QString& what, const TServiceLaunch& launch, TServiceState target,
                                      const std::function<void()>& failed,
                                      const std::function<void(const TServiceQuery&, bool)>& done)
{
    ReportLaunch(what, launch);
    // Everything is captured by value, since the arguments of AwaitState may be gone when the
    // answer comes.
    FControl->QueryState([this, target, failed, done](const TServiceQuery& q) {
        if (!q.Ok) {
            ReportQueryFailure(q);
            return failed();
        }
        if (q.State == TServiceState::Unknown) {
            Append(QStringLiteral("Service status unknown, install first.."));
            return failed();
        }
        // The first query only rules out the two hopeless cases; WaitForState does the waiting, up
        // to StateTimeoutMs.
        FControl->WaitForState({target}, FControl->Options().StateTimeoutMs, done);
    });
}

void TfrmExportToRegistry::btnSrvInstallClick()
{
    if (!Ready()) return;
    SetWorking(true);
    BeforeSetup(true, [this] {
        // The note is shown after the checks, so it does not appear when there is nothing to
        // install. Its result is not read: the install follows however it is closed.
        TfrmSrvLogonAs note(FControl->Options().BaseName, this);
        EditorPrompt().RunModal(note);
        Append(QStringLiteral("Service Installing, please wait.."));
        FControl->Install([this](const TServiceLaunch& l) {
            // An installed service is expected to be Stopped, as installing does not start it; the
            // Start button is a separate step.
            AwaitState(QStringLiteral("The service program"), l, TServiceState::Stopped, [this] { Finish(); },
                       [this](const TServiceQuery&, bool reached) {
                           if (reached) Append(QStringLiteral("Service Installed"));
                           Finish();
                       });
        });
    });
}

void TfrmExportToRegistry::btnSrvUninstallClick()
{
    if (!Ready()) return;
    SetWorking(true);
    BeforeSetup(false, [this] {
        Append(QStringLiteral("Service Uninstalling, please wait.."));
        FControl->Uninstall([this](const TServiceLaunch& l) {
            // No service is the state waited for here, so no AwaitState.
            ReportLaunch(QStringLiteral("The service program"), l);
            // AwaitState would treat Unknown as a failure, while here it is the goal. The launch
            // result is reported first and the wait follows in either case.
            FControl->WaitForState({TServiceState::Unknown}, FControl->Options().StateTimeoutMs,
                                   [this](const TServiceQuery& last, bool reached) {
                                       if (reached)
                                           Append(QStringLiteral("Service Uninstalled"));
                                       else if (!last.Ok)
                                           ReportQueryFailure(last);
                                       Finish();
                                   });
        });
    });
}

void TfrmExportToRegistry::StartFailed()
{
    // Scanning and the servers stay off, as the start left them.
    Finish();
}

// Gives the work over from this program to the service in a fixed order: scanning off, servers
// off, then the start. Take a start command that fails while the service remains Stopped: its exit
// code is logged, the wait runs to its time-out, and "Service Start Error" follows.
void TfrmExportToRegistry::btnSrvStartClick()
{
    if (!Ready()) return;
    SetWorking(true);
    // The host's hooks may be empty, and calling an empty std::function throws, so each is tested
    // before its call.
    FWasScanning = FHost.Scanning && FHost.Scanning();
    if (FWasScanning) {
        Append(QStringLiteral(
            "The application will stop scanning now because the service will do the work instead."));
        Append(QStringLiteral(
            "You'll notice that the blue play icon of all enabled rules will turn into a blue stop icon."));
        Append(QStringLiteral("You can close the application when the service is running."));
        // Before the start, whatever its outcome: one host scans at a time.
        if (FHost.StopScanning) FHost.StopScanning();
    }
    // The service opens the same ports: they must be free before it starts.
    if (FHost.StopServers) FHost.StopServers();
    Append(QStringLiteral("Service Start Pending"));
    FControl->Start([this](const TServiceLaunch& l) {
        AwaitState(QStringLiteral("systemctl start"), l, TServiceState::Running, [this] { StartFailed(); },
                   [this](const TServiceQuery& last, bool reached) {
                       if (!reached) {
                           // A time-out with a readable status needs no query line; the error line
                           // below is written in both cases.
                           if (!last.Ok) ReportQueryFailure(last);
                           Append(QStringLiteral("Service Start Error"));
                           return StartFailed();
                       }
                       Append(QStringLiteral("Service Started"));
                       Finish();
                   });
    });
}

// Has no gate like BeforeSetup, so stopping a service that is not installed still launches the
// command; AwaitState then finds Unknown and writes the "install first" line.
void TfrmExportToRegistry::btnSrvStopClick()
{
    if (!Ready()) return;
    SetWorking(true);
    Append(QStringLiteral("Service Stop Pending"));
    FControl->Stop([this](const TServiceLaunch& l) {
        AwaitState(QStringLiteral("systemctl stop"), l, TServiceState::Stopped, [this] { Finish(); },
                   [this](const TServiceQuery& last, bool reached) {
                       // An unreadable status is explained before the outcome line, so the log
                       // gives the cause first.
                       if (!reached && !last.Ok) ReportQueryFailure(last);
                       Append(reached ? QStringLiteral("Service Stopped") : QStringLiteral("Service Stop Error"));
                       Finish();
                   });
    });
}
