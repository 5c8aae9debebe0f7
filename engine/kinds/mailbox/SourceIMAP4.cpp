// The IMAP4 source cycle. Messages are named by UID under the UIDVALIDITY
// of the selection; a failed SELECT or SEARCH ends the cycle rather than
// working on an old result. A message is removed (expunged by UID, or moved)
// only once every file that came from it was delivered, and never takes
// another client's \Deleted mail with it.

#include "SourceIMAP4.h"

#include "FileNameBytes.h"
#include "GlobalFilters.h"
#include "GlobalKinds.h"
#include "GlobalPaths.h"
#include "MailboxKind.h"
#include "MailJournal.h"
#include "MailboxModules.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "ScriptVars.h"
#include "SourcePOP3Parts.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"

#include <QSet>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kTag = QStringLiteral("[IMAP4]");
constexpr int kEventId = 26;

// A message whose files are saved and whose removal from the server is still to come. It is filled
// from the journal or from a fetch in this cycle.
struct TPending {
    uint32_t Uid = 0;
    QString Subject;
    QStringList Files;
};

void Log(TDmRule& rule, int level, const QString& text) { rule.UpdateLogging(0, level, kTag, text); }

// Marks the rule as failed only when its options ask for error checking; the log line is written
// by the caller either way.
void Flag(TDmRule& rule)
{
    if (rule.DmRuleOptions->UseErrorCheck()) rule.RuleError.store(true);
}

QString What(const std::exception& e) { return ServerText(QByteArray(e.what()).trimmed()); }

// The session again, on the same mailbox under the same UIDVALIDITY.
bool Reselect(TDmRule& rule, TDmIMAP4& m, uint32_t validity)
{
    // The reference stays valid over the reconnect below, because DoConnect builds a new client
    // only when there is none.
    net::TImap4Client& c = *m.Client();
    if (c.Connected()) return true;
    QString text;
    if (!m.ConnectIMAP4(text)) {
        Log(rule, 1, QStringLiteral("Connect Error, ") + text);
        return false;
    }
    try {
        const net::TImap4Client::TSelected s = c.Select(m.MailBox.toStdString());
        // A UID has meaning only together with its UIDVALIDITY: after a change UID 42 may name a
        // different message, and removing it would hit the wrong mail.
        if (s.UidValidity != validity) {
            Log(rule, 1, QStringLiteral("The mailbox ") + m.MailBox +
                             QStringLiteral(" was renewed on the server (UIDVALIDITY changed); messages kept"));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        Log(rule, 1, QStringLiteral("SelectMailBox Exception Error: ") + What(e));
        return false;
    }
}

// The UIDs of the messages gone from the mailbox go into removed.
void Remove(TDmRule& rule, TDmIMAP4& m, const std::vector<TPending>& due, uint32_t validity,
            bool removeAfterCopy, std::vector<uint32_t>& removed)
{
    net::TImap4Client& c = *m.Client();
    // A move needs both the switch and a target that isn't blank; otherwise removeAfterCopy alone
    // decides whether the message is deleted.
    const bool move = m.UseMoveToMailBoxOnSuccess && !m.MailBoxOnSuccess.trimmed().isEmpty();
    const std::string target = m.MailBoxOnSuccess.trimmed().toStdString();
    std::vector<uint32_t> marked;
    for (const TPending& p : due) {
        if (!Reselect(rule, m, validity)) {
            Flag(rule);
            break;
        }
        try {
            if (move && c.Has("MOVE")) {
                c.UidMove(p.Uid, target);
                removed.push_back(p.Uid);
                Log(rule, 1, QStringLiteral("Copied Message with Subject: ") + p.Subject + QStringLiteral(" to ") + m.MailBoxOnSuccess);
                Log(rule, 1, QStringLiteral("Deleted Message with Subject: ") + p.Subject);
                continue;
            }
            // The copy comes before the deletion mark: if it throws, the catch skips the marking
            // and the original stays untouched.
            if (move) {
                c.UidCopy(p.Uid, target);
                Log(rule, 1, QStringLiteral("Copied Message with Subject: ") + p.Subject + QStringLiteral(" to ") + m.MailBoxOnSuccess);
            } else if (!removeAfterCopy) {
                continue;
            }
            c.UidStoreDeleted(p.Uid, true);
            if (c.Has("UIDPLUS")) {
                c.UidExpunge(p.Uid);
                removed.push_back(p.Uid);
                Log(rule, 1, QStringLiteral("Deleted Message with Subject: ") + p.Subject);
            } else {
                marked.push_back(p.Uid);
            }
        } catch (const std::exception& e) {
            Log(rule, 1, (move ? QStringLiteral("Copy Msg Exception Error: ") : QStringLiteral("Delete Msg Exception Error: ")) + What(e));
            Flag(rule);
        }
    }
    if (marked.empty() || !c.Connected()) return;
    // Without UID EXPUNGE an EXPUNGE takes every \Deleted message: only
    // when ours are the only ones.
    try {
        std::vector<uint32_t> deleted = c.UidSearchDeleted();
        // std::includes and the binary search below both need sorted ranges.
        std::sort(deleted.begin(), deleted.end());
        std::sort(marked.begin(), marked.end());
        // Asks whether the deleted messages all belong to us. With marked 4 and 9, a server answer
        // of 4, 9 allows the EXPUNGE; an answer of 4, 7, 9 doesn't, because 7 was marked by
        // someone else.
        if (std::includes(marked.begin(), marked.end(), deleted.begin(), deleted.end())) {
            c.Expunge();
            removed.insert(removed.end(), marked.begin(), marked.end());
            for (const TPending& p : due)
                if (std::binary_search(marked.begin(), marked.end(), p.Uid))
                    Log(rule, 1, QStringLiteral("Deleted Message with Subject: ") + p.Subject);
        } else {
            // Takes our own marks back, so a later EXPUNGE by another client doesn't remove
            // messages reported here as kept.
            for (uint32_t uid : marked) c.UidStoreDeleted(uid, false);
            Log(rule, 1, QStringLiteral("Delete Msg Exception Error: other messages of the mailbox are marked deleted and "
                                        "the server cannot expunge by UID; messages kept"));
        }
    } catch (const std::exception& e) {
        Log(rule, 1, QStringLiteral("Delete Msg Exception Error: ") + What(e));
        Flag(rule);
    }
}

}  // namespace

// Runs one cycle: connect, select, search, take up what the journal still holds, fetch and save
// the rest, then remove what was delivered. Removal comes last because it depends on the
// deliveries. The function number steers it: 0 and 1 register the files, 0 and 2 delete the
// message, and 2 also drops the saved files.
void CyclusIMAP4(TDmRule& rule)
{
    if (!IsIMAP4(rule.DmRuleOptions->Source())) return;
    auto* m = qobject_cast<TDmIMAP4*>(rule.Slot(QStringLiteral("DmIMAP4")));
    if (!m) return;
    // Emptied before connecting, since its text is passed on with the connect error event and
    // should cover this cycle alone.
    m->CtrlInfo.Clear();
    const QString folder = RuleDownloadFolder(rule);
    ForceFolder(folder);
    const int function = rule.DmRuleOptions->DestRuleFunction();

    QString text;
    if (!m->ConnectIMAP4(text)) {
        Log(rule, 1, QStringLiteral("Connect Error, ") + text);
        Flag(rule);
        MailConnectErrorEvent(rule, kEventId, kTag + QLatin1Char(' ') + m->Address, m->CtrlInfo.GetText());
        return;
    }
    Log(rule, 10, QStringLiteral("Connected"));
    net::TImap4Client& client = *m->Client();
    // Once connected, the ways out of this function pass through here, so the session isn't left
    // open; a new early return must call it too.
    auto end = [&] {
        if (m->DisconnectIMAP4(text))
            Log(rule, 10, QStringLiteral("Disconnected"));
        else if (!text.isEmpty())
            Log(rule, 1, QStringLiteral("Disconnect Error, ") + text);
    };
    net::TImap4Client::TSelected selected;
    std::vector<uint32_t> uids;
    try {
        selected = client.Select(m->MailBox.toStdString());
    } catch (const std::exception& e) {
        Log(rule, 1, QStringLiteral("SelectMailBox Exception Error: ") + What(e));
        Flag(rule);
        end();
        return;
    }
    try {
        auto* ff = rule.SlotAs<TFileFilter>(QStringLiteral("DmFF"));
        const QString prefix = ff ? ff->PreFixName().trimmed() : QString();
        // Without a file filter module the prefix given to the search is empty.
        uids = client.UidSearch(prefix.toStdString());
    } catch (const std::exception& e) {
        Log(rule, 1, QStringLiteral("SearchMailBox Exception Error: ") + What(e));
        Flag(rule);
        end();
        return;
    }
    Log(rule, 10, QStringLiteral("CheckMessages = ") + QString::number(uids.size()));

    TMailMessageSave how;
    how.Tag = kTag;
    how.SourceType = 5;
    how.Register = function == 0 || function == 1;
    how.Folder = folder;
    // Makes Leaf choose parts by the mailbox rules, so the SaveAttachments and SaveMsgParts
    // defaults left in Options play no role.
    how.Options.ImapRules = true;
    how.Options.SaveTextBody = m->SaveTextBody;
    how.Options.SaveHtmlBody = m->SaveHtmlBody;
    how.Options.AddAttMsgPrefix = m->AddAttMsgPrefix;
    how.Options.AddSenderToBody = m->AddSenderToBodyFilename;

    // A move counts as removal as well, so function 1 with the move switch also goes through the
    // delivery check and the journal.
    const bool removes = function == 0 || function == 2 || m->UseMoveToMailBoxOnSuccess;
    // Messages saved in an earlier cycle or run and not removed yet are not
    // fetched again: their files are delivered (or wait to be), and the
    // message then goes. A UID names a message only under its mailbox's
    // UIDVALIDITY.
    std::shared_ptr<TMailJournal> journal =
        removes && how.Register ? MailJournalOf(rule, QStringLiteral("imap4")) : nullptr;
    // Forms the journal key: mailbox INBOX with UIDVALIDITY 1700 and UID 42 gives "INBOX", a line
    // break and "1700:42". A renamed setting or renewed mailbox changes the prefix, so older
    // entries no longer match.
    const QString idPrefix =
        m->MailBox + QLatin1Char('\n') + QString::number(selected.UidValidity) + QLatin1Char(':');
    std::vector<TPending> pending;
    QSet<uint32_t> known;
    if (journal) {
        const QSet<uint32_t> present(uids.begin(), uids.end());
        QStringList gone;
        for (const TMailJournal::TEntry& e : journal->Entries()) {
            bool ok = false;
            // ok stays false when the prefix differs or the rest is no number, and such an entry
            // is forgotten below.
            const uint32_t uid = e.Id.startsWith(idPrefix) ? e.Id.mid(idPrefix.size()).toUInt(&ok) : 0;
            // present holds the search result, so an entry is also dropped when its message no
            // longer matches the search. A Lost entry is dropped while its message may still be
            // there, which lets the loop below fetch it again.
            if (!ok || !present.contains(uid) || journal->State(e) == TMailJournal::TState::Lost) {
                gone << e.Id;
                continue;
            }
            Log(rule, 2, QStringLiteral("Message saved before, not fetched again: ") + e.Subject);
            known.insert(uid);
            pending.push_back({uid, e.Subject, e.Files});
        }
        // Done after the loop, so the journal isn't changed while its entries are being walked.
        journal->Forget(gone);
    }
    // BeforeHandOn reads this by reference, so it must hold the UID of the message being saved
    // before POP3SaveMessageParts is called.
    uint32_t current = 0;
    if (journal)
        how.BeforeHandOn = [&](const TMailMessageResult& r) {
            journal->Saved({idPrefix + QString::number(current), r.Header.Subject, r.Files, r.Sizes});
        };
    // Goes through the search result from back to front and checks for termination before each
    // message.
    for (auto it = uids.rbegin(); it != uids.rend() && !rule.SourceThread.Terminated(); ++it) {
        const uint32_t uid = *it;
        if (known.contains(uid)) continue;
        current = uid;
        // The UID in the name keeps the spool files of different messages apart.
        TMailSpool spool(folder + QStringLiteral(".imap4-") + QString::number(uid) +
                         QStringLiteral(".tmpdwnld"));
        if (!spool.Opened()) {
            Log(rule, 1, QStringLiteral("Retrieve Exception Error: cannot create ") + spool.Path());
            Flag(rule);
            // Ends the fetching but not the cycle: messages already pending still go on to the
            // delivery check and removal.
            break;
        }
        bool got = false;
        try {
            got = client.UidFetch(uid, [&spool](const char* d, size_t size) { spool.Add(d, size); });
        } catch (const std::exception& e) {
            Log(rule, 1, QStringLiteral("Retrieve Exception Error: ") + What(e));
            Flag(rule);
        }
        // Close stands first in the condition so that it runs after a failed fetch as well; its
        // own error is logged only when the fetch had succeeded, which avoids a second message for
        // one failure.
        if (!spool.Close() && got) {
            got = false;
            Log(rule, 1, QStringLiteral("Retrieve Exception Error: cannot write ") + spool.Path());
            Flag(rule);
        }
        if (!got) {
            spool.Remove();
            // The failed message is not tried again in this cycle. With the session still up the
            // loop goes on to the next one; a lost session has to be restored first.
            if (!client.Connected() && !Reselect(rule, *m, selected.UidValidity)) break;
            continue;
        }
        const TMailMessageResult saved = POP3SaveMessageParts(rule, how, spool.Path());
        spool.Remove();
        Log(rule, 1, QStringLiteral("Retrieved Message with Subject: ") + saved.Header.Subject);
        rule.SourceInfo.SetValue(kTag + QStringLiteral("Retrieved Message with Subject: ") + saved.Header.Subject);
        if (m->CopySenderToPSVarA)
            if (TDmPSCVar* vars = rule.PSCVar()) vars->SetVarStringA(saved.Header.Sender);
        // A message saved just before termination isn't added to pending, but its journal entry,
        // if there is a journal, lets a later cycle take it up.
        if (rule.SourceThread.Terminated()) break;
        if (!removes) continue;
        // A message that failed to save, or from which the options saved no file, stays on the
        // server.
        if (!saved.Ok || saved.Files.isEmpty()) continue;
        // The saved files are deleted at once here, which is why function 2 skips the delivery
        // check below.
        if (function == 2)
            for (const QString& f : saved.Files) ::unlink(NameToBytes(f).constData());
        pending.push_back({uid, saved.Header.Subject, saved.Files});
    }

    MailNoFileStep(rule, kTag, kEventId, !uids.empty(), m->CtrlInfo.GetText());

    if (!pending.empty() && !rule.SourceThread.Terminated()) {
        // Registered files are delivered elsewhere, so the wait must come before the check;
        // otherwise messages would be kept whose delivery was still running.
        if (how.Register) rule.WaitForDeliveries();
        std::vector<TPending> due;
        for (const TPending& p : pending)
            if (function == 2 ||
                (MailFilesDelivered(rule, p.Files) && (!journal || journal->AllDelivered(p.Files))))
                due.push_back(p);
            else
                Log(rule, 1, QStringLiteral("Not all files delivered; message kept: ") + p.Subject);
        std::vector<uint32_t> removed;
        // Termination is tested again because the wait above may have taken long.
        if (!due.empty() && !rule.SourceThread.Terminated())
            Remove(rule, *m, due, selected.UidValidity, function == 0 || function == 2, removed);
        if (journal) {
            QStringList ids;
            // Only UIDs reported as removed are forgotten. A message whose removal failed keeps
            // its entry, so it isn't fetched and delivered a second time.
            for (uint32_t uid : removed) ids << idPrefix + QString::number(uid);
            journal->Forget(ids);
        }
    }
    end();
}

// Ties the names together: the tag selects the cycle, the class name the factory, and the slot
// name the init routine. GMime is set up here, ahead of the rule threads.
void RegisterImap4Source()
{
    TKindRegistry::Global().Add(Imap4KindInfo());
    MailMimeInit();
    TSourceProcedures::Global().Register(kTag, [](TDmRule& rule) { CyclusIMAP4(rule); });
    TRuleModuleRegistry::Global().Register(QStringLiteral("TDmIMAP4"), [](TDmRule&) -> QObject* { return new TDmIMAP4(); });
    TRuleInitRoutines::Global().Register(
        QStringLiteral("DmIMAP4"), [](TDmRule& rule, QObject* module, TJvCustomAppStorage&, QString& error) {
            auto* m = qobject_cast<TDmIMAP4*>(module);
            if (!m) {
                error = QStringLiteral("not an IMAP4 module");
                return false;
            }
            // Holds the rule by reference, so the rule must live at least as long as the module's
            // use of OnLog.
            m->OnLog = [&rule](int level, const QString& text) { rule.UpdateLogging(0, level, kTag, text); };
            QString text;
            // The old session is closed before AssignIMAP4, which discards the client without a
            // logout. A failed disconnect is logged and doesn't stop the init.
            if (!m->DisconnectIMAP4(text) && !text.isEmpty())
                rule.UpdateLogging(0, 1, kTag, QStringLiteral("InitDmIMAP4 Exception ") + text.trimmed());
            if (!m->AssignIMAP4(text)) {
                rule.UpdateLogging(0, 1, kTag, QStringLiteral("InitDmIMAP4 Exception ") + text);
                error = text;
                return false;
            }
            // Before the first cycle hands on what an earlier run left.
            MailJournalOf(rule, QStringLiteral("imap4"));
            rule.UpdateLogging(0, 10, kTag, QStringLiteral("InitDmIMAP4 Successful"));
            return true;
        });
}
