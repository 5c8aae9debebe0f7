/*
 * Keeps one popup window per rule id in FOpen and, once Install has registered the object as
 * presenter, receives the rules' popups. ShowPopup creates or refills a window and stamps it with
 * a rising order; Place then restacks the visible windows by that stamp. ClosePopups and a click
 * both hand the window to deleteLater, erase its entry and restack, and a click first tells the
 * rule.
 */
#include "RulePopupWindows.h"

#include "EventPopup.h"
#include "RuleList.h"
#include "RuleObject.h"

#include <QColor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <vector>

struct TRulePopupWindows::TOpen {
    std::unique_ptr<TEventPopup> Window;
    // The rule the popup is about: a later rule under the same id is another one.
    std::weak_ptr<TDmRule> Rule;
    quint64 Order = 0;
};

namespace {
// Reads the bits as 0xRRGGBB and ignores the top byte: 0x3366CC gives red 51, green 102, blue 204.
QColor ColorOf(quint32 rgb)
{
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}
}  // namespace

TRulePopupWindows::TRulePopupWindows(QObject* parent) : QObject(parent) {}

TRulePopupWindows::~TRulePopupWindows()
{
    // Another presenter may have been installed since, and that one must stay registered.
    if (RulePopupPresenter() == this) SetRulePopupPresenter(nullptr);
    FOpen.clear();
}

void TRulePopupWindows::Install()
{
    SetRulePopupPresenter(this);
}

bool TRulePopupWindows::ShowPopup(TDmRule& rule, const TRulePopup& popup)
{
    const int id = rule.RuleID;
    // A new id gets an empty entry here; a known id keeps its window, so the click is connected
    // once per window.
    std::unique_ptr<TOpen>& open = FOpen[id];
    if (!open) {
        open = std::make_unique<TOpen>();
        open->Window = std::make_unique<TEventPopup>();
        open->Window->setObjectName(QStringLiteral("EventPopupRule%1").arg(id));
        connect(open->Window.get(), &TEventPopup::Clicked, this, [this, id] { Clicked(id); });
    }
    const std::shared_ptr<TDmRule> listed = TRuleList::Global().Find(QString::number(id));
    // For a rule object that is not the listed one the link stays empty, and a click then closes
    // the window without calling a rule.
    open->Rule = listed.get() == &rule ? listed : std::shared_ptr<TDmRule>();
    // A fresh number on each showing brings a refilled popup back to the corner.
    open->Order = ++FShown;
    open->Window->ShowPopup(popup.Title, popup.Text, ColorOf(popup.GradientStart), ColorOf(popup.GradientEnd));
    Place();
    return open->Window->isVisible();
}

void TRulePopupWindows::ClosePopups(TDmRule& rule)
{
    const auto it = FOpen.find(rule.RuleID);
    if (it == FOpen.end()) return;
    // Deleted later: the close may come from inside the window's own event.
    it->second->Window.release()->deleteLater();
    FOpen.erase(it);
    Place();
}

void TRulePopupWindows::Clicked(int ruleId)
{
    const auto it = FOpen.find(ruleId);
    if (it == FOpen.end()) return;
    if (const std::shared_ptr<TDmRule> rule = it->second->Rule.lock()) rule->MSNPopupClick();
    it->second->Window.release()->deleteLater();
    FOpen.erase(it);
    Place();
}

void TRulePopupWindows::Place()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    std::vector<TOpen*> shown;
    for (const auto& [id, open] : FOpen)
        if (open->Window && open->Window->isVisible()) shown.push_back(open.get());
    // The newest at the corner, the older ones above it.
    std::sort(shown.begin(), shown.end(), [](const TOpen* a, const TOpen* b) { return a->Order > b->Order; });
    const QRect area = screen->availableGeometry();
    int bottom = area.bottom() - 8;
    // With area.bottom() at 1039 and two popups 100 high, the newest gets top 931 and the next
    // 825. A popup that would pass the upper edge is held at area.top().
    for (TOpen* open : shown) {
        TEventPopup& w = *open->Window;
        w.move(area.right() - w.width() - 8, std::max(area.top(), bottom - w.height()));
        bottom -= w.height() + 6;
    }
}

TEventPopup* TRulePopupWindows::PopupOf(int ruleId) const
{
    const auto it = FOpen.find(ruleId);
    return it == FOpen.end() ? nullptr : it->second->Window.get();
}

int TRulePopupWindows::OpenCount() const
{
    return static_cast<int>(FOpen.size());
}
