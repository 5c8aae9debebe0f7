// A rule's change notification: options, the change handler, the re-fire
// timer that retries a refused start, the watchdog and the fall-back scan
// while the inotify watch limit is hit.

#include "ChangeNotifyModule.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"

#include <QTimer>

// Without a rule the callbacks stay unset: nothing is logged, and a change cannot start a cycle
// until the host supplies StartCycle.
TdmChangeNotify::TdmChangeNotify(QObject* parent) : TPersistent(parent)
{
    Setup();
}

// The rule becomes the parent unless another is given. FRule must be set before Setup runs,
// because Setup ties the callbacks to it.
TdmChangeNotify::TdmChangeNotify(TDmRule* rule, QObject* parent)
    : TPersistent(parent ? parent : rule), FRule(rule)
{
    Setup();
}

TdmChangeNotify::~TdmChangeNotify()
{
    // The watcher thread ends before anything it hands over to is gone.
    delete ChangeNotifier;
    ChangeNotifier = nullptr;
}

void TdmChangeNotify::Setup()
{
    setObjectName(QStringLiteral("DmChangeNotify"));
    // Has no QObject parent, so the destructor has to delete it.
    ChangeNotifier = new TJvChangeNotify;
    ChangeNotifier->OnChangeNotify = [this](QObject* sender, const QString& dir, TJvChangeActions actions) {
        ChangeNotifierChangeNotify(sender, dir, actions);
    };
    // Uses a timer that is created further down; this holds because the watcher is not activated
    // before Setup ends. A missing or non-positive interval becomes 60000 ms.
    ChangeNotifier->OnWatchLimit = [this](const QString& text) {
        const int interval = FallbackInterval ? FallbackInterval() : 0;
        const int ms = interval > 0 ? interval : 60000;
        Log(1, QStringLiteral(" ChangeNotify, ") + text + QStringLiteral(" .. scanning every ") +
                   QString::number(ms) + QStringLiteral("ms instead"));
        tmrFallbackScan->setInterval(ms);
        if (!tmrFallbackScan->isActive()) tmrFallbackScan->start();
    };
    tmrChangeNotifier = new QTimer(this);
    tmrChangeNotifier->setInterval(1000);
    connect(tmrChangeNotifier, &QTimer::timeout, this, &TdmChangeNotify::tmrChangeNotifierTimer);
    tmrCheckChangeNotifier = new QTimer(this);
    tmrCheckChangeNotifier->setInterval(60000);
    connect(tmrCheckChangeNotifier, &QTimer::timeout, this, &TdmChangeNotify::tmrCheckChangeNotifierTimer);
    tmrFallbackScan = new QTimer(this);
    // Shares the retry timer's handler, so each fall-back tick is treated like a reported change
    // with an empty directory.
    connect(tmrFallbackScan, &QTimer::timeout, this, &TdmChangeNotify::tmrChangeNotifierTimer);
    if (FRule) {
        StartCycle = [this] { return FRule->StartSourceThread(); };
        LogLine = [this](int level, const QString& text) {
            FRule->UpdateLogging(0, level, QStringLiteral("[CNOTIFY]"), text);
        };
        FallbackInterval = [this] { return FRule->DmRuleOptions->ScanTime(); };
        // The watchdog thus reads folder and sub-folder choice from the rule again, and a restart
        // picks up changed settings.
        Reinit = [this] { InitDmChangeNotify(*FRule); };
    }
}

void TdmChangeNotify::Log(int level, const QString& text)
{
    if (LogLine) LogLine(level, text);
}

TJvChangeActions TdmChangeNotify::ChosenActions()
{
    TJvChangeActions actions = 0;
    if (FUseFileName) actions |= ChangeActionBit(caChangeFileName);
    if (FUSeDirName) actions |= ChangeActionBit(caChangeDirName);
    if (FSize) actions |= ChangeActionBit(caChangeSize);
    if (FLastWrite) actions |= ChangeActionBit(caChangeLastWrite);
    if (FAttributes) actions |= ChangeActionBit(caChangeAttributes);
    if (FSecurity) actions |= ChangeActionBit(caChangeSecurity);
    // A watch needs at least one action. With every option off, file names are switched on in the
    // option itself, so the property reads true afterwards.
    if (actions == 0) {
        FUseFileName = true;
        actions = ChangeActionBit(caChangeFileName);
    }
    return actions;
}

bool TdmChangeNotify::InitWatch(const QString& folder, bool includeSubTrees, QString* error)
{
    try {
        ChangeNotifier->SetActive(false);
    } catch (...) {
    }
    // A change still waiting belongs to the previous watch and is dropped with it.
    Memory = false;
    ChangeNotifier->ClearItems();
    // Having nothing to watch counts as success, and error is left untouched.
    if (folder.isEmpty()) return true;
    // The item stays even when its folder is refused: activation then fails
    // and the watchdog keeps retrying until the folder exists.
    TJvChangeItem& item = ChangeNotifier->Add();
    item.Actions = ChosenActions();
    item.IncludeSubTrees = includeSubTrees;
    try {
        item.SetDirectory(folder);
    } catch (const Exception& e) {
        if (error) *error = e.Message();
        return false;
    }
    return true;
}

bool TdmChangeNotify::StartAllChecked()
{
    if (!ChangeNotifier->Active()) {
        try {
            ChangeNotifier->SetActive(true);
        } catch (...) {
            // The watchdog retries and logs every attempt.
        }
    }
    // Started even when activation failed, since the watchdog is what tries again. On a running
    // timer this begins the minute anew.
    tmrCheckChangeNotifier->start();
    return ChangeNotifier->Active();
}

void TdmChangeNotify::StartAll()
{
    StartAllChecked();
}

// Also drops a waiting change, so anyone who starts watching again must look for missed files
// separately, as RuleChangeNotifyFollowState does.
void TdmChangeNotify::StopAll()
{
    if (ChangeNotifier->Active()) {
        try {
            ChangeNotifier->SetActive(false);
        } catch (...) {
        }
    }
    tmrCheckChangeNotifier->stop();
    // A waiting retry must not start the rule once this host stopped scanning.
    tmrChangeNotifier->stop();
    tmrFallbackScan->stop();
    Memory = false;
}

// Ends the retry for a change that a started cycle now covers.
void TdmChangeNotify::ChangeServed()
{
    Memory = false;
    tmrChangeNotifier->stop();
}

// Every trigger ends up here: the watcher, the retry timer and the fall-back scan. A refused start
// leaves Memory set and the retry timer running, so the next try follows after 1000 ms, and so on
// until a cycle starts or the module or scanning is off.
void TdmChangeNotify::ChangeNotifierChangeNotify(QObject*, const QString& dir, TJvChangeActions)
{
    Log(8, QStringLiteral(" ChangeNotify, Directory: ") +
               (dir.isEmpty() ? QStringLiteral("Notify Timer") : dir));
    if (FActive && RuleEnv().Scanning.load()) {
        // Set before the start, so that a ChangeServed made while the cycle starts can clear it.
        // Set afterwards, it would keep a change waiting that was already served.
        Memory = true;
        bool started = false;
        try {
            started = StartCycle && StartCycle();
        } catch (...) {
            started = false;
        }
        if (started) ChangeServed();
        // Tests Memory rather than started for the same reason. A running timer is left alone,
        // because start() would reset its second.
        if (Memory && !tmrChangeNotifier->isActive()) tmrChangeNotifier->start();
    } else {
        // While the module or the host's scanning is off, a change is forgotten instead of being
        // kept for later.
        Memory = false;
        tmrChangeNotifier->stop();
    }
}

void TdmChangeNotify::tmrChangeNotifierTimer()
{
    // The empty directory marks a timer call and is logged as "Notify Timer".
    ChangeNotifierChangeNotify(this, QString(), 0);
}

void TdmChangeNotify::tmrCheckChangeNotifierTimer()
{
    // Asks for the thread itself, so a watch whose activation failed and one whose thread ended
    // are both restarted.
    if (ChangeNotifier->ChangeThreadIsRunning()) return;
    Log(1, QStringLiteral(" ChangeNotify, Change Thread not Running .. restarting"));
    // This stops the watchdog's own timer too; StartAll below starts it again even if the watcher
    // fails, which keeps the retries going. Reinit has to run in between, while the watcher is
    // off.
    StopAll();
    if (Reinit) {
        try {
            // An exception here is swallowed so that StartAll is still reached; without it the
            // watchdog would stay stopped.
            Reinit();
        } catch (...) {
        }
    }
    StartAll();
    if (ChangeNotifier->ChangeThreadIsRunning())
        Log(1, QStringLiteral(" ChangeNotify, Change Thread not Running .. restart successful"));
    else
        Log(1, QStringLiteral(" ChangeNotify, Change Thread not Running .. retry restart after ") +
                   QString::number(tmrCheckChangeNotifier->interval()) + QStringLiteral("ms"));
}
