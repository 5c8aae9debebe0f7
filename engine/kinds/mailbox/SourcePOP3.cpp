// The POP3 source cycle. What it never does: delete a message before every
// file that came from it was delivered, delete a message nothing was saved
// from, or end a session with QUIT (which commits the deletions) after a
// failure: such a session is dropped, and the messages stay.

#include "SourcePOP3.h"

#include "FileNameBytes.h"
#include "GlobalKinds.h"
#include "GlobalPaths.h"
#include "MailboxKind.h"
#include "MailJournal.h"
#include "MailboxModules.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "ScriptVars.h"
#include "SourcePOP3Parts.h"
#include "UnitTypesRuleOptions.h"

#include <QHash>
#include <QSet>

#include <fcntl.h>
#include <unistd.h>

namespace {

// This string is the log tag and also the key under which the procedure is registered at the end,
// so both change together.
const QString kTag = QStringLiteral("[POP3]");
constexpr int kEventId = 16;

// A message whose files were saved and which may be deleted once they are delivered. Number holds
// only for the current session, and 0 means not found, as POP3 counts from 1. Uid outlasts a
// reconnect and is empty when the server gave no ids.
struct TPending {
    unsigned Number = 0;
    QString Uid;
    QString Subject;
    QStringList Files;
};

void Log(TDmRule& rule, int level, const QString& text) { rule.UpdateLogging(0, level, kTag, text); }

// Raises the rule's error state only if the options ask for error checking; the log line is
// written either way.
void Flag(TDmRule& rule)
{
    if (rule.DmRuleOptions->UseErrorCheck()) rule.RuleError.store(true);
}

QString What(const std::exception& e) { return ServerText(QByteArray(e.what()).trimmed()); }

// Reopens a lost session and finds the numbers of the pending messages by
// their unique ids; false when that is not possible.
bool Reopen(TDmRule& rule, TDmPOP3& m, std::vector<TPending>& pending)
{
    QString text;
    // Abort comes first so that deletions marked in the old session are not committed by it.
    m.Client()->Abort();
    if (!m.ConnectPOP3(text)) {
        Log(rule, 1, QStringLiteral("Connect Error, ") + text);
        return false;
    }
    try {
        QHash<QString, unsigned> numbers;
        for (const auto& [n, id] : m.Client()->UniqueIds()) numbers.insert(QString::fromStdString(id), n);
        // Numbers can shift between sessions: a message that was 5 may now be 3 after others were
        // removed, so each number is looked up anew. A message without an id cannot be matched and
        // gets 0, which Remove skips.
        for (TPending& p : pending) p.Number = p.Uid.isEmpty() ? 0 : numbers.value(p.Uid, 0);
        return true;
    } catch (const std::exception& e) {
        Log(rule, 1, QStringLiteral("UIDL Exception Error: ") + What(e));
        return false;
    }
}

// The ids of the messages marked for deletion (gone once QUIT succeeds).
QStringList Remove(TDmRule& rule, TDmPOP3& m, std::vector<TPending>& pending, bool sameSession)
{
    QStringList marked;
    // The numbers in pending are good only in the session that gave them. After a lost or
    // unhealthy session they are renewed through Reopen before any is used, or a wrong message
    // could be deleted.
    if (!sameSession || !m.Client()->Healthy())
        if (!Reopen(rule, m, pending)) {
            Flag(rule);
            return marked;
        }
    for (const TPending& p : pending) {
        // The message is kept and the loop goes on, as the other messages can still be matched.
        if (p.Number == 0) {
            Log(rule, 1, QStringLiteral("Delete Msg Exception Error: message ") + p.Uid + QStringLiteral(" not found again; kept"));
            continue;
        }
        try {
            m.Client()->Delete(p.Number);
            // Delete only marks the message on the server. The caller lets the journal forget
            // these ids after QUIT was taken, not here.
            marked << p.Uid;
            Log(rule, 1, QStringLiteral("Deleted Message with Subject: ") + p.Subject);
        } catch (const net::EMailRefused& e) {
            // A refusal concerns this one message, so the next is still tried.
            Log(rule, 1, QStringLiteral("Delete Msg Exception Error: ") + What(e));
        } catch (const std::exception& e) {
            Log(rule, 1, QStringLiteral("Delete Msg Exception Error: ") + What(e));
            Flag(rule);
            // Any other error ends the deleting at once. The ids marked so far are returned, and
            // the caller aborts the session if it is unhealthy but still connected.
            return marked;
        }
    }
    return marked;
}

}  // namespace

void CyclusPOP3(TDmRule& rule)
{
    if (!IsPOP3(rule.DmRuleOptions->Source())) return;
    auto* m = qobject_cast<TDmPOP3*>(rule.Slot(QStringLiteral("DmPOP3")));
    if (!m) return;
    // Emptied here so that the text given to the event steps below comes from this cycle.
    m->CtrlInfo.Clear();
    const QString folder = RuleDownloadFolder(rule);
    ForceFolder(folder);
    // Functions 0 and 1 hand the saved files on. Functions 0 and 2 lead to deletion: 0 after
    // delivery, 2 without any, its local files being unlinked at once.
    const int function = rule.DmRuleOptions->DestRuleFunction();

    QString text;
    if (!m->ConnectPOP3(text)) {
        Log(rule, 1, QStringLiteral("Connect Error, ") + text);
        Flag(rule);
        MailConnectErrorEvent(rule, kEventId, kTag + QLatin1Char(' ') + m->Address, m->CtrlInfo.GetText());
        return;
    }
    Log(rule, 10, QStringLiteral("Connected"));
    net::TPop3Client& client = *m->Client();
    // The message in hand, as a share of the size the server lists for it.
    client.OnProgress = [&rule](uint64_t total, uint64_t current) {
        rule.SourceRuleProgress.Bytes(qint64(current), qint64(total));
    };
    int count = 0;
    try {
        count = client.MessageCount();
    } catch (const std::exception& e) {
        // A count that cannot be read is no empty mailbox.
        Log(rule, 1, QStringLiteral("CheckMessages Exception Error: ") + What(e));
        Flag(rule);
        client.Abort();
        return;
    }
    Log(rule, 10, QStringLiteral("CheckMessages = ") + QString::number(count));
    // Maps this session's numbers to unique ids. It stays empty if the server refuses UIDL; then
    // the journal is neither searched for old messages nor given new ones.
    QHash<unsigned, QString> uids;
    try {
        for (const auto& [n, id] : client.UniqueIds()) uids.insert(n, QString::fromStdString(id));
    } catch (const net::EMailRefused&) {
        // Without UIDL a lost session cannot be matched again; deletions stay in this session.
    } catch (const std::exception& e) {
        Log(rule, 1, QStringLiteral("UIDL Exception Error: ") + What(e));
        Flag(rule);
        client.Abort();
        return;
    }

    // The number of the message in hand. The BeforeHandOn hook holds it by reference, so it must
    // be set before each save.
    unsigned current = 0;
    TMailMessageSave how;
    how.Tag = kTag;
    how.SourceType = 4;
    how.Register = function == 0 || function == 1;
    how.Folder = folder;
    how.Options.SaveTextBody = m->SaveTextBody;
    how.Options.SaveHtmlBody = m->SaveHtmlBody;
    how.Options.SaveMsgParts = m->SaveMsgParts;
    how.Options.SaveAttachments = m->SaveAttachments;
    how.Options.AddAttMsgPrefix = m->AddAttMsgPrefix;
    how.Options.AddSenderToBody = m->AddSenderToBodyFilename;
    how.Options.AddSenderToMsgParts = m->AddSenderToMsgPartsFilename;
    how.Options.AddSenderToAtt = m->AddSenderToAttFilename;
    // The room left for a body file name shrinks with the folder path: a folder of 40 characters
    // leaves 255 - 40 - 5 - 9 = 201.
    how.Options.BodyNameBudget = 255 - int(folder.size()) - 5 - 9;

    // Messages saved in an earlier cycle or run and not removed yet are not
    // fetched again: their files are delivered (or wait to be), and the
    // message then goes.
    std::shared_ptr<TMailJournal> journal =
        function == 0 ? MailJournalOf(rule, QStringLiteral("pop3")) : nullptr;
    std::vector<TPending> pending;
    QSet<unsigned> known;
    if (journal && !uids.isEmpty()) {
        QHash<QString, unsigned> numbers;
        for (auto it = uids.begin(); it != uids.end(); ++it) numbers.insert(it.value(), it.key());
        QStringList gone;
        for (const TMailJournal::TEntry& e : journal->Entries()) {
            const unsigned n = numbers.value(e.Id, 0);
            // An entry is dropped if its message is no longer in the mailbox or its state is Lost.
            // In the second case the number is not added to known, so the loop below fetches the
            // message again.
            if (n == 0 || journal->State(e) == TMailJournal::TState::Lost) {
                gone << e.Id;
                continue;
            }
            Log(rule, 2, QStringLiteral("Message saved before, not fetched again: ") + e.Subject);
            known.insert(n);
            // The entry joins the messages of this cycle with its number in this session, and goes
            // through the same delivery check.
            pending.push_back({n, e.Id, e.Subject, e.Files});
        }
        // The ids are collected first, so the journal is not changed while its entries are walked.
        journal->Forget(gone);
    }
    if (journal && !uids.isEmpty())
        how.BeforeHandOn = [&](const TMailMessageResult& r) {
            // The hook runs when all parts are on disk under partial names but none has its final
            // name yet. The journal thus knows the message before any of its files can be handed
            // on.
            const QString id = uids.value(current);
            if (!id.isEmpty()) journal->Saved({id, r.Header.Subject, r.Files, r.Sizes});
        };
    bool lost = false;
    // Three messages are taken as 3, 2, 1; an empty mailbox skips the loop.
    for (int n = count; n >= 1 && !rule.SourceThread.Terminated(); --n) {
        if (known.contains(unsigned(n))) continue;
        current = unsigned(n);
        // Message 7 is spooled to the folder path followed by ".pop3-7.tmpdwnld".
        TMailSpool spool(folder + QStringLiteral(".pop3-") + QString::number(n) +
                         QStringLiteral(".tmpdwnld"));
        if (!spool.Opened()) {
            Log(rule, 1, QStringLiteral("ReceiveMessage Exception Error: cannot create ") + spool.Path());
            Flag(rule);
            // This ends the fetching only; messages already in pending still go through the
            // delivery and deletion steps below.
            break;
        }
        bool received = true;
        try {
            client.Retrieve(
                unsigned(n), [&spool](const char* d, size_t size) { spool.Add(d, size); },
                [&rule] { return rule.SourceThread.Terminated(); });
        } catch (const std::exception& e) {
            // A half message is never taken.
            received = false;
            Log(rule, 1, QStringLiteral("ReceiveMessage Exception Error: ") + What(e));
            Flag(rule);
        }
        // Close stands first in the condition so that it runs after a failed receive too. It also
        // writes the last buffered bytes, so a full disk may show only here.
        if (!spool.Close() && received) {
            received = false;
            Log(rule, 1, QStringLiteral("ReceiveMessage Exception Error: cannot write ") + spool.Path());
            Flag(rule);
        }
        rule.SourceRuleProgress.store(0);
        if (!received) {
            spool.Remove();
            // A lost connection ends the loop, and lost makes Remove open a new session. With the
            // connection still up, only this message is skipped, and it stays on the server.
            if (!client.Connected()) {
                lost = true;
                break;
            }
            continue;
        }
        const TMailMessageResult saved = POP3SaveMessageParts(rule, how, spool.Path());
        spool.Remove();
        Log(rule, 1, QStringLiteral("Retrieved Message with Subject: ") + saved.Header.Subject);
        rule.SourceInfo.SetValue(kTag + QStringLiteral("Retrieved Message with Subject: ") + saved.Header.Subject);
        if (m->CopySenderToPSVarA)
            if (TDmPSCVar* vars = rule.PSCVar()) vars->SetVarStringA(saved.Header.Sender);
        // A stop at this point leaves the message out of pending. If the hook recorded it in the
        // journal, a later cycle can take it up from there.
        if (rule.SourceThread.Terminated()) break;
        if (function != 0 && function != 2) continue;
        // Both conditions guard the deletion: a message with one failed part, or with no file at
        // all, never reaches pending.
        if (!saved.Ok || saved.Files.isEmpty()) {
            if (saved.Files.isEmpty() && saved.Ok)
                Log(rule, 2, QStringLiteral("Nothing saved from the message; kept: ") + saved.Header.Subject);
            continue;
        }
        if (function == 2) {
            // Nothing is delivered: the saved files are not kept for a later run.
            for (const QString& f : saved.Files) ::unlink(NameToBytes(f).constData());
        }
        pending.push_back({unsigned(n), uids.value(unsigned(n)), saved.Header.Subject, saved.Files});
    }

    // The flag tells whether the mailbox held messages, not whether any of them was saved.
    MailNoFileStep(rule, kTag, kEventId, count > 0, m->CtrlInfo.GetText());

    QStringList marked;
    if (!pending.empty() && !rule.SourceThread.Terminated()) {
        if (function == 0) rule.WaitForDeliveries();
        std::vector<TPending> due;
        for (const TPending& p : pending)
            if (function == 2 || (MailFilesDelivered(rule, p.Files) &&
                                  (!journal || p.Uid.isEmpty() || journal->AllDelivered(p.Files))))
                due.push_back(p);
            else
                Log(rule, 1, QStringLiteral("Not all files delivered; message kept: ") + p.Subject);
        // Waiting for deliveries can take long, so the stop request is checked again before
        // anything is deleted.
        if (!due.empty() && !rule.SourceThread.Terminated()) marked = Remove(rule, *m, due, !lost);
    }

    // A session that is unhealthy but still connected must not reach the disconnect below, where
    // QUIT would commit its deletions.
    if (!client.Healthy() && client.Connected()) {
        // Nothing of a session that failed may take effect.
        client.Abort();
    }
    if (m->DisconnectPOP3(text))
        Log(rule, 10, QStringLiteral("Disconnected"));
    else if (!text.isEmpty())
        Log(rule, 1, QStringLiteral("Disconnect Error, ") + text);
    // QUIT took the deletions: the journal lets go of them.
    if (journal && m->QuitTaken) journal->Forget(marked);
}

// Adds the kind, the cycle, the module constructor and the Init routine to their global
// registries.
void RegisterPop3Source()
{
    TKindRegistry::Global().Add(Pop3KindInfo());
    MailMimeInit();
    TSourceProcedures::Global().Register(kTag, [](TDmRule& rule) { CyclusPOP3(rule); });
    TRuleModuleRegistry::Global().Register(QStringLiteral("TDmPOP3"), [](TDmRule&) -> QObject* { return new TDmPOP3(); });
    TRuleInitRoutines::Global().Register(
        QStringLiteral("DmPOP3"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            auto* m = qobject_cast<TDmPOP3*>(module);
            if (!m) {
                error = QStringLiteral("not a POP3 module");
                return false;
            }
            // The handler keeps a reference to the rule, so the rule must outlive every use of the
            // module's log.
            m->OnLog = [&rule](int level, const QString& text) { rule.UpdateLogging(0, level, kTag, text); };
            QString text;
            // A session left open under earlier settings is closed before the new ones are
            // assigned.
            m->DisconnectPOP3(text);
            if (!text.isEmpty()) rule.UpdateLogging(0, 1, kTag, QStringLiteral("InitDmPOP3 Exception: ") + text);
            if (!m->AssignPOP3(text)) {
                // Such settings never connect: no session is tried with them.
                rule.UpdateLogging(0, 1, kTag, QStringLiteral("InitDmPOP3 Exception: ") + text);
                error = text;
                return false;
            }
            // Before the first cycle hands on what an earlier run left.
            MailJournalOf(rule, QStringLiteral("pop3"));
            rule.UpdateLogging(0, 10, kTag, QStringLiteral("InitDmPOP3 Successful"));
            return true;
        });
}
