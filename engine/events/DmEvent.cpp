/*
 * Turns one event occurrence of a rule into its configured actions, and owns the mail module that
 * the mail action uses. ExecuteEvents packs the arguments into a TCall and Execute first consults
 * the error-once memory, which can end the call before an action runs. Mail either goes out at
 * once or is collected per file until ExecuteEventAfterScan sends one mail for the whole list.
 * FLock guards the error-once memory and the collection, while FMailLock lets one mail at a time
 * through the client. The mail module must exist, through the rule constructor or CreateDmSMTPEvt,
 * before InitDmSMTPEvt can set it up.
 */
#include "DmEvent.h"

#include "DmEventCall.h"
#include "EventOptions.h"
#include "GlobalMacros.h"
#include "GlobalSystem.h"
#include "LogRunTime.h"
#include "RuleObject.h"
#include "StringList.h"

#include <exception>

namespace {
const QString kTag = QStringLiteral("[EVENTS]");

// Gives an empty text when the rule has no run-time logger or the logger has no list, so a mail
// can still be built without it.
QString RunTimeLogText(TDmRule& rule)
{
    auto* log = rule.SlotAs<TRunTimeLogger>(QStringLiteral("RunTimeLogger"));
    if (!log || !log->LogList()) return QString();
    return log->LogList()->GetText();
}

const TDmPSCVar* ScriptVarsOf(TDmRule& rule)
{
    TDmPSCOptions* psc = rule.DmPSCOptions();
    return psc ? psc->DmPSCVar() : nullptr;
}

// Rethrows the stored failure to find out its type. It must not be null, so callers pass
// std::current_exception() from inside a catch block. Anything not derived from std::exception
// ends as "unknown failure".
QString FailureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what()).trimmed();
    } catch (...) {
    }
    return QStringLiteral("unknown failure");
}
}  // namespace

TDmEvent::TDmEvent(QObject* parent) : TPersistent(parent) {}

TDmEvent::TDmEvent(TDmRule* rule, QObject* parent) : TPersistent(parent), FRule(rule)
{
    // FRule is already set by the initialiser list, which matters because creation gives up
    // without a rule. The result is not checked here: later users test the pointer for null.
    CreateDmSMTPEvt(true);
}

TDmEvent::~TDmEvent()
{
    delete FDmSMTPevt;
}

void TDmEvent::Assign(const TPersistent& source)
{
    const auto* other = qobject_cast<const TDmEvent*>(&source);
    if (!other) {
        TPersistent::Assign(source);
        return;
    }
    // Object properties are skipped, so this event keeps its own mail module instead of sharing a
    // pointer that both destructors would delete. The error-once memory and the scan collection
    // are not properties and stay as they are.
    for (const TPropInfo& p : Published::Properties(this))
        if (p.Kind != TPropKind::Object && p.Writable()) p.Meta.write(this, p.Meta.read(other));
}

QString TDmEvent::TCall::Expand(const QString& text) const
{
    return ExpandMacros(text, FileName, ReadPath, ReadSubPath, QString(), WritePath,
                        QDateTimeToDateTime(DateTime), Rule.DisplayName(), ScriptVarsOf(Rule), ControlInfo);
}

void TDmEvent::Log(int level, const QString& text) const
{
    if (FRule) FRule->UpdateLogging(0, level, kTag, text);
}

void TDmEvent::ExecuteEvents(TDmRule& rule, bool success, int eventId, int eventCat, const QString& fileName,
                             const QString& readPath, const QString& readSubPath, const QString& writePath,
                             const QString& checksum, qint64 size, const QDateTime& dateTime,
                             const QString& controlInfo)
{
    TCall call{rule,      success,  eventId, eventCat, fileName,    readPath, readSubPath,
               writePath, checksum, size,    dateTime, controlInfo, QString()};
    // Action failures are already caught one by one in Execute; this outer catch takes what fails
    // around them, such as the memory step.
    try {
        Execute(call);
    } catch (...) {
        rule.UpdateLogging(0, 1, kTag,
                           QStringLiteral(" Execute Events Error: ") + FailureText(std::current_exception()));
    }
}

void TDmEvent::Execute(TCall& call)
{
    // Sub-path and name stay separate in the key: "a" + "bc" and "ab" + "c" join to the same text
    // but are different files.
    const TFileKey key{call.ReadSubPath, call.FileName};
    {
        std::lock_guard lock(FLock);
        if (call.Success) {
            // A success forgets the reported error, so the next error counts as new. For one file,
            // the order error, error, success, error runs the error actions for the first and the
            // last error only. Category 8 has no file of its own here and uses a single flag.
            if (FUseErrorOnce) {
                if (call.EventCat == 8)
                    FErrorOnceMem = false;
                else
                    FErrorOnceList.remove(key);
            }
            // A file no longer in use, a listing that found files: only the memory.
            if (call.EventCat == 7 || call.EventCat == 8) return;
        } else if (FUseErrorOnce) {
            // The error is remembered before its actions run. An action that fails is therefore
            // not repeated for this file until a success or ClearErrorOnceList removes the entry.
            if (call.EventCat == 8) {
                if (FErrorOnceMem) return;
                FErrorOnceMem = true;
            } else {
                if (FErrorOnceList.contains(key)) return;
                FErrorOnceList.insert(key, true);
            }
        }
    }
    call.Word = call.Success ? QStringLiteral("Success") : QStringLiteral("Error");

    // Each action on its own: a failing one does not keep the others from running.
    auto guarded = [&](const char* name, void (TDmEvent::*action)(TCall&)) {
        try {
            (this->*action)(call);
        } catch (...) {
            call.Rule.UpdateLogging(0, 1, kTag,
                                    QStringLiteral(" Execute Events, ") + QLatin1String(name) +
                                        QStringLiteral(" Error: ") + FailureText(std::current_exception()));
        }
    };
    if (FUsePopup) guarded("Popup", &TDmEvent::DoPopup);
    if (FUseEvtLog) guarded("Event Log", &TDmEvent::DoEventLog);
    // Called without testing the mail switch, because DoMail also collects files for the
    // after-scan mail and does so before it looks at that switch.
    guarded("Mail", &TDmEvent::DoMail);
    if (call.Success) {
        if (FUseRuleTrigger) guarded("Rule Trigger", &TDmEvent::DoRuleTrigger);
        if (FUseResetRuleScanTimer) guarded("Reset Rule Scan Timer", &TDmEvent::DoResetScanTimer);
    }
    if (FUseSound) guarded("Sound", &TDmEvent::DoSound);
}

void TDmEvent::DoEventLog(TCall& call)
{
    const QString message = call.Expand(FEvtLogInfo);
    if (!WriteToEventLog(message, QString(), RuleEnv().BaseName, call.Success ? 0 : 1, call.EventId,
                         call.EventCat))
        call.Rule.UpdateLogging(0, 1, kTag,
                                QStringLiteral(" Event Log entry not written (system log not available)"));
}

void TDmEvent::DoMail(TCall& call)
{
    const QString key = call.ReadSubPath + call.FileName;
    if (FUseMailEventAfterScan) {
        const TFileKey pair{call.ReadSubPath, call.FileName};
        std::lock_guard lock(FLock);
        // The set answers whether the file is already collected, and the vector keeps the order of
        // arrival. A file reported twice in one cycle is listed once. Both must change together
        // under the lock.
        if (!FScanSet.contains(pair)) {
            FScanSet.insert(pair, true);
            FScanList.push_back(pair);
        }
        return;
    }
    // With the send switch off the mail module sends nothing: nothing to build.
    if (!FDmSMTPevt || !FUseMail) return;
    const QString step = FMailInfo + (call.Success ? QStringLiteral(" Execute Events, Mail on Succes: ")
                                                   : QStringLiteral(" Execute Events, Mail on Error: "));
    SendMail(step, call.FileName, call.ReadPath, call.ReadSubPath, call.WritePath, call.Checksum, call.Size,
             call.DateTime, key, call.ControlInfo);
}

bool TDmEvent::SendMail(const QString& stepText, const QString& fileName, const QString& readPath,
                        const QString& readSubPath, const QString& writePath, const QString& checksum,
                        qint64 size, const QDateTime& dateTime, const QString& attachment,
                        const QString& controlInfo)
{
    // Uses the rule given at construction, not the one of the call, so an event made without a
    // rule sends nothing and returns false.
    TDmRule* rule = FRule;
    if (!rule || !FDmSMTPevt) return false;
    QString info;
    bool sent = false;
    {
        // A separate lock from FLock: a slow mail server holds up other mails, but not the other
        // thread's error-once test or collecting.
        std::lock_guard lock(FMailLock);
        sent = FDmSMTPevt->SendSMTPMsg(stepText, FUseMail, rule->DisplayName(), FDmSMTPevt->MailData(),
                                       fileName, readPath, readSubPath, writePath, checksum, size, dateTime,
                                       attachment, attachment, RunTimeLogText(*rule),
                                       rule->MRFilesCounter.load(), ScriptVarsOf(*rule), controlInfo, info);
    }
    // Logged after the mail lock is released. With mail switched off an unsent mail is expected
    // and gives no line. The reason is simplified so that it stays on one log line.
    if (!sent && FUseMail)
        Log(1, stepText.trimmed() + QStringLiteral(" not sent") +
                   (info.trimmed().isEmpty() ? QString() : QStringLiteral(": ") + info.simplified()));
    return sent;
}

void TDmEvent::ExecuteEventAfterScan(bool success, int eventCat)
{
    try {
        if (!FUseMailEventAfterScan) return;
        QString step;
        if (success) {
            // Returns before the swap below, so the files collected so far wait for a later call.
            if (eventCat == 7) return;  // nothing, the collection stays
            step = eventCat == 3   ? QStringLiteral(" Execute Events, Mail on Backup Success: ")
                   : eventCat == 5 ? QStringLiteral(" Execute Events, Mail on Verify File Success: ")
                                   : QStringLiteral(" Execute Events, Mail on Succes: ");
        } else {
            step = eventCat == 4   ? QStringLiteral(" Execute Events, Mail on Backup Error: ")
                   : eventCat == 6 ? QStringLiteral(" Execute Events, Mail on Verify File Error: ")
                   : eventCat == 7 ? QStringLiteral(" Execute Events, Mail on File in Use Error: ")
                                   : QStringLiteral(" Execute Events, Mail on Error: ");
        }
        std::vector<TFileKey> files;
        {
            // Swapping empties the list in one short step, and the mail is then built without the
            // lock. A file reported meanwhile goes into the next mail. The set is cleared too, or
            // the same file could never be collected again.
            std::lock_guard lock(FLock);
            files.swap(FScanList);
            FScanSet.clear();
        }
        // Tested after the swap on purpose of order: with mail off the collection is still
        // emptied, so it does not grow from cycle to cycle.
        if (files.empty() || !FDmSMTPevt || !FUseMail) return;
        TStringList names, dirs;
        for (const TFileKey& f : files) {
            names.Add(f.second);
            dirs.Add(f.first + f.second);
        }
        // The two lists travel as multi-line texts in the file name and sub-path arguments, line
        // for line in the same order. Path, checksum, size, date and attachment belong to single
        // files and stay empty.
        SendMail(FMailInfo + step, names.Text(), QString(), dirs.Text(), QString(), QString(), 0, QDateTime(),
                 QString(), QString());
    } catch (...) {
        Log(1, QStringLiteral(" Execute Events After Scan Error: ") + FailureText(std::current_exception()));
    }
}

void TDmEvent::ClearErrorOnceList()
{
    // With the switch off the list is left untouched. The category 8 flag is not cleared here in
    // either case; a category 8 success does that.
    if (!FUseErrorOnce) return;
    std::lock_guard lock(FLock);
    FErrorOnceList.clear();
}

bool TDmEvent::ErrorOnceMem() const
{
    std::lock_guard lock(FLock);
    return FErrorOnceMem;
}

QStringList TDmEvent::ErrorOnceList() const
{
    std::lock_guard lock(FLock);
    QStringList out;
    for (auto it = FErrorOnceList.cbegin(); it != FErrorOnceList.cend(); ++it) out << it.key().first + it.key().second;
    return out;
}

QStringList TDmEvent::FileScanList() const
{
    std::lock_guard lock(FLock);
    QStringList out;
    for (const TFileKey& f : FScanList) out << f.second;
    return out;
}

QStringList TDmEvent::DirScanList() const
{
    std::lock_guard lock(FLock);
    QStringList out;
    for (const TFileKey& f : FScanList) out << f.first + f.second;
    return out;
}

bool TDmEvent::CreateDmSMTPEvt(bool create)
{
    try {
        if (!create) {
            delete FDmSMTPevt;
            FDmSMTPevt = nullptr;
            return true;
        }
        // A second call keeps the existing module and its setup. To get a fresh one, call with
        // false first.
        if (FDmSMTPevt) return true;
        if (!FRule) return false;
        const TModuleConstructor make = TRuleModuleRegistry::Global().Find(QStringLiteral("TDmSMTP"));
        if (!make) return false;
        QObject* made = make(*FRule);
        FDmSMTPevt = qobject_cast<TDmSMTP*>(made);
        // A factory product of another type fails the cast and has no owner here, so it is deleted
        // through the original pointer. Deleting null does nothing.
        if (!FDmSMTPevt) delete made;
        if (FDmSMTPevt) FDmSMTPevt->setObjectName(QStringLiteral("DmSMTPevt"));
        return FDmSMTPevt != nullptr;
    } catch (...) {
        return false;
    }
}

bool TDmEvent::InitDmSMTPEvt()
{
    if (!FDmSMTPevt) {
        if (FUseMail) Log(1, QStringLiteral(" No mail module available: mails of this event are off"));
        return false;
    }
    try {
        TDmRule* rule = FRule;
        // The spool folder and the attachment rule are set after the common setup is taken over,
        // so that these values stand for event mails.
        FDmSMTPevt->AssignSMTPSetup();
        FDmSMTPevt->ElSMTP.SpoolFolder = RuleEnv().TempFolder;
        FDmSMTPevt->RequireAttachment = false;
        if (rule)
            FDmSMTPevt->OnLog = [rule](int level, const QString& text) {
                rule->UpdateLogging(0, level, kTag, text);
            };
        QString error;
        // A failure here is logged if it has a text, but the method still returns true.
        if (!FDmSMTPevt->InitTables(error) && !error.isEmpty()) Log(1, error);
        FDmSMTPevt->UseDebug = FUseDebug;
        return true;
    } catch (...) {
        Log(1, QStringLiteral(" InitDmSMTPEvt Error: ") + FailureText(std::current_exception()));
        return false;
    }
}

void TDmEvent::MarkSMTPSetupUpdate()
{
    if (FDmSMTPevt) FDmSMTPevt->DmSMTPSetupUpdate.store(true);
}

void RegisterDmEventModules()
{
    TRuleModuleRegistry::Global().Register(QStringLiteral("TDmEvent"),
                                           [](TDmRule& rule) -> QObject* { return new TDmEvent(&rule); });
}
