// The selected rule's status button with its legend, the search box above
// the rule list and sorting the rules by display name.

#include "AppStorage.h"
#include "Config.h"
#include "HostRules.h"
#include "MainForm.h"
#include "Pictures.h"
#include "RuleList.h"
#include "RuleListModel.h"
#include "RuleObject.h"
#include "GlobalProgram.h"
#include "UnitTypesRuleOptions.h"
#include "UserQuestion.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <functional>
#include <utility>

namespace {

// The down arrow in the search box: the next match.
class TDownArrowFilter : public QObject {
public:
    // The filter keeps its own copy of the callback and hands itself to parent, which deletes it.
    TDownArrowFilter(QObject* parent, std::function<void()> next) : QObject(parent), FNext(std::move(next)) {}
    // Sees an event before the watched box does. Returning true for Down swallows the key, so the
    // box never handles it; other events go on to the base class. Only key() is tested, so Down
    // with Shift or Ctrl moves on too.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The type test has to come first: the cast to QKeyEvent is valid only for key events, and
        // && stops before it for others.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down) {
            FNext();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> FNext;
};

// One line of the icon legend. Code picks the picture through RuleStatusIcon and is kept as the
// action's data; Caption is read as Latin-1.
struct TLegendEntry {
    int Code;
    const char* Caption;  // "&&" shows one "&"
};
// In the order of the legend: the disabled states first, then the enabled ones.
const TLegendEntry kLegend[] = {
    {4, "Rule Disabled (Move)"},
    {11, "Rule Disabled (Copy)"},
    {9, "Rule Disabled (Delete)"},
    {6, "Rule Enabled && Hold"},
    {1, "Rule Enabled && Scan Disabled"},
    {3, "Rule Enabled && Scan Enabled (Move)"},
    {10, "Rule Enabled && Scan Enabled (Copy)"},
    {5, "Rule Running"},
    {7, "Check RunTime Log"},
    {8, "Function Delete Files Selected"},
};

}  // namespace

// Builds the status button, the legend menu, the search box and the tool buttons, and adds two
// rows to parent's layout. The lambdas read members such as mniEnableRule and pmnMovingRule at the
// click, so those need to exist by then, not yet here.
void TfrmMain::BuildStatusButton(QWidget* parent)
{
    btnRuleStatus = new QToolButton(parent);
    btnRuleStatus->setObjectName(QStringLiteral("btnRuleStatus"));
    btnRuleStatus->setFixedSize(44, 44);
    btnRuleStatus->setIconSize(QSize(32, 32));
    btnRuleStatus->setAutoRaise(true);
    // Picture 0 stands until UpdateRuleStatusButton finds an initialised rule.
    btnRuleStatus->setIcon(RuleStatusIcon(0));
    btnRuleStatus->setToolTip(QStringLiteral("Moving Rule Status"));
    connect(btnRuleStatus, &QToolButton::clicked, this, [this] { mniEnableRule->trigger(); });
    btnRuleStatus->setContextMenuPolicy(Qt::CustomContextMenu);
    // The signal reports the position in the button's own coordinates, while popup() wants screen
    // coordinates.
    connect(btnRuleStatus, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmnMovingRule->popup(btnRuleStatus->mapToGlobal(at)); });

    pmnLegend = new QMenu(QStringLiteral("Icon Legend"), this);
    pmnLegend->setObjectName(QStringLiteral("pmnLegend"));
    QAction* title = pmnLegend->addAction(QStringLiteral("Icon Legend:"));
    // Disabled, so the title reads as a heading and cannot be chosen.
    title->setEnabled(false);
    pmnLegend->addSeparator();
    for (const TLegendEntry& e : kLegend) {
        QAction* a = pmnLegend->addAction(RuleStatusIcon(e.Code), QString::fromLatin1(e.Caption));
        a->setData(e.Code);
    }

    lblFindRule = new QLabel(QStringLiteral("Find Rule"), parent);
    edtFindRule = new QLineEdit(parent);
    edtFindRule->setObjectName(QStringLiteral("edtFindRule"));
    edtFindRule->setToolTip(
        QStringLiteral("Search starts at the first character of the rule name. Hit down arrow for next search"));
    lblFindRule->setBuddy(edtFindRule);
    // textEdited fires for typing only, unlike textChanged, so text set by the program starts no
    // search.
    connect(edtFindRule, &QLineEdit::textEdited, this, [this] { edtFindRuleChange(); });
    // The box is the filter's parent, so the filter is freed with the box it watches.
    edtFindRule->installEventFilter(new TDownArrowFilter(edtFindRule, [this] { edtFindRuleNext(); }));

    // Makes one flat 20 by 20 button; its picture comes from the same set as the rule states.
    auto tool = [parent](const char* name, const QString& hint, int picture) {
        auto* b = new QToolButton(parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(hint);
        b->setIcon(RuleStatusIcon(picture));
        b->setIconSize(QSize(20, 20));
        b->setAutoRaise(true);
        return b;
    };
    btnExecuteRule = tool("btnExecuteRule", QStringLiteral("Execute Selected Moving Rule"), 5);
    connect(btnExecuteRule, &QToolButton::clicked, this, [this] { btnExecuteRuleClick(); });
    btnExecuteRules = tool("btnExecuteRules", QStringLiteral("Execute All Moving Rules"), 10);
    connect(btnExecuteRules, &QToolButton::clicked, this, [this] {
        // Clicks before the start-up is complete are dropped, as in btnExecuteRuleClick.
        if (FStartupComplete) mniCommonExecuteRulesClick();
    });
    imgRuleInfo = tool("imgRuleInfo", QStringLiteral("Show Rule Info"), 7);
    // Replaces the status picture that tool() has just set.
    imgRuleInfo->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    connect(imgRuleInfo, &QToolButton::clicked, this, [this] { mniRuleInfo->trigger(); });
    lblMovingRuleId = new QLabel(parent);
    lblMovingRuleId->setObjectName(QStringLiteral("lblMovingRuleId"));
    lblMovingRuleId->setToolTip(QStringLiteral("Moving Rule ID"));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(btnExecuteRule);
    buttons->addWidget(btnExecuteRules);
    buttons->addWidget(imgRuleInfo);
    buttons->addStretch(1);
    buttons->addWidget(lblMovingRuleId);
    // The cast is unchecked: the caller must already have given parent a QVBoxLayout. The layout
    // takes over the row, which lands above the status and search row added below.
    static_cast<QVBoxLayout*>(parent->layout())->addLayout(buttons);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(btnRuleStatus);
    auto* find = new QVBoxLayout;
    find->setSpacing(1);
    find->addWidget(lblFindRule);
    find->addWidget(edtFindRule);
    row->addLayout(find, 1);
    static_cast<QVBoxLayout*>(parent->layout())->addLayout(row);
}

// Runs the selected rule. An inactive rule is offered for enabling first, with No as the default
// answer; any answer but Yes ends here without running it.
void TfrmMain::btnExecuteRuleClick()
{
    if (!FStartupComplete) return;
    const std::shared_ptr<TDmRule> rule = SelectedRule();
    if (!rule) return;
    if (!rule->DmRuleOptions->Active()) {
        if (UserQuestion().Ask(TQuestionKind::Confirmation, ProgramBaseName(),
                               QStringLiteral("Enable Moving Rule First. Do it now?"), qbYes | qbNo, qbNo) != qbYes)
            return;
        mniEnableRuleClick();
    }
    mniExecuteRuleClick();
}

// Gives the tooltip for a status code, or an empty string to keep the present one. A single "&" is
// right here, since tooltips know no mnemonics, while the legend's menu captions need "&&".
QString TfrmMain::RuleStatusHint(int code)
{
    switch (code) {
    case 0: return QStringLiteral("Rule Disabled");
    case 1: return QStringLiteral("Rule Enabled & Scan Disabled");
    case 3: return QStringLiteral("Rule Enabled & Scan Enabled (Move)");
    case 10: return QStringLiteral("Rule Enabled & Scan Enabled (Copy)");
    case 8: return QStringLiteral("Function Delete Files Selected");
    case 5: return QStringLiteral("Rule Running");
    case 6: return QStringLiteral("Rule Enabled & Hold");
    case 7: return QStringLiteral("Check RunTime Log");
    default: return QString();  // 4, 9, 11 and unknown codes leave the hint
    }
}

// Redraws the button only when the selected rule's status differs from the one last shown, which
// is remembered in the rule itself. After another rule is selected its memory may already match
// while the button shows the former rule; force covers that.
void TfrmMain::UpdateRuleStatusButton(bool force)
{
    const std::shared_ptr<TDmRule> rule = SelectedRule();
    if (!rule || !rule->RuleInitialised.load()) return;
    // With -1 remembered, a status of 5 counts as changed and is drawn; the next unforced call
    // finds 5 equal to 5 and returns.
    if (force) rule->RuleStatusMem.store(-1);
    // Read once, so the comparison, the memory and the icon agree even if the status changes
    // meanwhile.
    const int code = rule->RuleStatus.load();
    if (code == rule->RuleStatusMem.load()) return;
    rule->RuleStatusMem.store(code);
    btnRuleStatus->setIcon(RuleStatusIcon(code));
    if (const QString hint = RuleStatusHint(code); !hint.isEmpty()) btnRuleStatus->setToolTip(hint);
}

// --- search

void TfrmMain::FindRuleFrom(int start)
{
    const QString text = edtFindRule->text();
    // Cleared first, so a search without a match leaves no rule selected.
    lstbxMovingRule->clearSelection();
    const QStringList ids = RuleModel->AllRuleIds();
    const int n = int(ids.size());
    for (int k = 0; k < n; ++k) {
        // With 4 rules and start 3 the order is 3, 0, 1, 2. A start equal to n wraps to 0, and an
        // empty list never reaches the division.
        const int i = (start + k) % n;
        if (RuleModel->Caption(ids[i]).startsWith(text, Qt::CaseInsensitive)) {
            SelectRule(ids[i]);
            FFoundItemId = i;
            return;
        }
    }
    FFoundItemId = 0;
}

void TfrmMain::edtFindRuleChange()
{
    FindRuleFrom(0);
}

void TfrmMain::edtFindRuleNext()
{
    // Starting one past the last match makes that match the last one tried, so a sole match is
    // selected again.
    FindRuleFrom(FFoundItemId + 1);
}

// --- sort

void TfrmMain::mniSortedClick()
{
    // The flag is taken even during start-up; the sorting and the storing below wait until it is
    // complete.
    FSorted = mniSorted->isChecked();
    if (!FStartupComplete) return;
    if (FSorted)
        TRuleList::Global().Sort(
            [](const TDmRule& a, const TDmRule& b) { return HostCompareRuleDisplayNames(&a, &b) < 0; });
    else
        TRuleList::Global().Sort([](const TDmRule& a, const TDmRule& b) { return a.RuleID < b.RuleID; });
    if (FSorted) RuleModel->SortRules();
    if (FConfig && FConfig->Connected())
        FConfig->AppDBStore().WriteBoolean(QStringLiteral("Quillorex\\Options\\Sorted"), FSorted);
}
