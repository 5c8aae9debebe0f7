/*
 * Shows and edits the free text kept with a rule, together with the switch that puts it into the
 * rule's report. UpdateInfo copies both into the widgets and remembers the rule's id, by which
 * btnSaveClick looks the rule up again. Saving writes a changed copy of the rule's options to the
 * storage and touches the rule in memory only after that has worked. The options are read and
 * written between LockCsMR and UnlockCsMR. Closing refreshes the report and destroys the window.
 */
#include "TfrmMRInfo.h"

#include "AppStorage.h"
#include "EditorPrompt.h"
#include "FormStorage.h"
#include "GlobalProgram.h"
#include "Persistent.h"
#include "RuleEdit.h"
#include "RuleList.h"
#include "RuleObject.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char* const kHint = "Enter your information about this moving rule here..";

}  // namespace

TfrmMRInfo::TfrmMRInfo(TRuleEditContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window), FContext(context)
{
    setObjectName(QStringLiteral("frmMRInfo"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral(" Rule Information"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QMenuBar(this);
    mnuOptions = bar->addMenu(QStringLiteral("Options"));
    mniShowInfoInReport = mnuOptions->addAction(QStringLiteral("Show Info in Report"));
    mniShowInfoInReport->setObjectName(QStringLiteral("mniShowInfoInReport"));
    mniShowInfoInReport->setCheckable(true);
    layout->setMenuBar(bar);

    MemoInfo = new QPlainTextEdit(this);
    MemoInfo->setObjectName(QStringLiteral("MemoInfo"));
    MemoInfo->setFrameShape(QFrame::NoFrame);
    MemoInfo->setToolTip(QString::fromLatin1(kHint));
    MemoInfo->setPlaceholderText(QString::fromLatin1(kHint));
    layout->addWidget(MemoInfo, 1);

    auto* bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("pnlBottom"));
    auto* row = new QHBoxLayout(bottom);
    lblHint = new QLabel(QString::fromLatin1(kHint), bottom);
    lblHint->setEnabled(false);
    btnSave = new QPushButton(QStringLiteral(" &Save"), bottom);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setToolTip(QStringLiteral("Save & Close Setup"));
    btnClose = new QPushButton(QStringLiteral(" &Close"), bottom);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setToolTip(QStringLiteral("Close Setup"));
    btnClose->setShortcut(QKeySequence(Qt::Key_Escape));
    row->addWidget(lblHint, 1);
    row->addWidget(btnSave);
    row->addWidget(btnClose);
    layout->addWidget(bottom);

    connect(btnSave, &QPushButton::clicked, this,
            [this] { GuardedSlot("btnSaveClick", [this] { btnSaveClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, &TfrmMRInfo::btnCloseClick);
    resize(520, 360);
    // Centres the window as a default, which a stored geometry may then replace. At 520 by 360 its
    // own centre is (259, 179), so a parent centred on (500, 400) puts the corner at (241, 221).
    if (parent) move(parent->geometry().center() - rect().center());
    RestoreFormGeometry(*this);
}

TfrmMRInfo::~TfrmMRInfo() = default;

void TfrmMRInfo::UpdateInfo(const std::shared_ptr<TDmRule>& rule)
{
    if (!rule) {
        close();
        return;
    }
    FRuleId = rule->RuleID;
    QString name;
    QStringList lines;
    bool inReport = true;
    // Everything needed is copied out under the lock and the widgets are filled after it, so the
    // rule is not held up by window work.
    rule->LockCsMR();
    name = rule->DmRuleOptions->DisplayName();
    const TStringList* info = rule->DmRuleOptions->Information();
    for (int i = 0; i < info->Count(); ++i) lines << info->Get(i);
    inReport = rule->DmRuleOptions->AddInfoToReport();
    rule->UnlockCsMR();
    setWindowTitle(QStringLiteral(" ") + ProgramBaseName() + QStringLiteral(" Quillorex: '") + name +
                   QStringLiteral("' Info"));
    MemoInfo->setPlainText(lines.join(QLatin1Char('\n')));
    mniShowInfoInReport->setChecked(inReport);
}

bool TfrmMRInfo::btnSaveClick()
{
    // The shared pointer keeps the rule alive until the method returns, even if it is deleted from
    // the list while a prompt is open.
    const std::shared_ptr<TDmRule> rule = TRuleList::Global().Find(QString::number(FRuleId));
    if (!rule || !FContext.Settings) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The rule no longer exists; its information was not saved"));
        // WA_DeleteOnClose defers the deletion to the event loop, so the method can still return
        // normally.
        close();
        return false;
    }
    const QStringList lines = MemoInfo->toPlainText().split(QLatin1Char('\n'));
    const bool inReport = mniShowInfoInReport->isChecked();
    // The stored form first, from a copy; the rule takes the text only once it is stored.
    TRuleOptions stored;
    // WritePersistent gets a whole options object, so the copy starts from the rule's current
    // options; otherwise the settings not edited here would be written with default values.
    rule->LockCsMR();
    Published::Assign(&stored, rule->DmRuleOptions);
    rule->UnlockCsMR();
    stored.Information()->Clear();
    // An empty memo splits into one empty string, which is stored as no lines at all. A memo
    // holding a single newline splits into two and is stored as two blank lines.
    if (!(lines.size() == 1 && lines[0].isEmpty()))
        for (const QString& line : lines) stored.Information()->Add(line);
    stored.SetAddInfoToReport(inReport);
    TJvCustomAppStorage& s = *FContext.Settings;
    QString error;
    {
        // The inner block ends the update before any message box opens. The first step that fails
        // sets the error and skips the rest, so Commit runs only after a good write.
        TJvCustomAppStorage::TUpdate update(s);
        if (!update.Active())
            error = update.Error();
        else if (!s.WritePersistent(rule->RuleIdPath + QStringLiteral("DmRuleOptions"), &stored))
            error = s.LastError();
        else if (!update.Commit())
            error = update.Error();
    }
    if (!error.isEmpty()) {
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(),
                              QStringLiteral("The rule information could not be saved: ") + error);
        return false;
    }
    rule->LockCsMR();
    rule->DmRuleOptions->Information()->Assign(*stored.Information());
    rule->DmRuleOptions->SetAddInfoToReport(inReport);
    rule->UnlockCsMR();
    // Raised after the new text is in the rule, so code that reacts to the flag finds the new
    // text.
    rule->RuleUpdateHtml.store(true);
    if (EditorPrompt().Ask(TQuestionKind::Confirmation, ProgramBaseName(),
                           QStringLiteral("Saved Successfully. Close Rule Info?"), qbYes | qbNo,
                           qbYes) == qbYes)
        close();
    return true;
}

void TfrmMRInfo::btnCloseClick()
{
    close();
}

// Reached from Close, Escape, a confirmed Save and a vanished rule alike. The selected rule may be
// empty or differ from the one shown here.
void TfrmMRInfo::closeEvent(QCloseEvent* event)
{
    SaveFormGeometry(*this);
    // The report shows what is stored now, of the rule still selected.
    if (TDmRule* rule = FContext.SelectedRule.get()) FContext.RefreshReport(*rule);
    QWidget::closeEvent(event);
}
