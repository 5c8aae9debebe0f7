// The event manager's mail and event-log tests against real peers: aiosmtpd
// receives the test mail with its temporary attachment (removed after),
// rsyslogd on a private socket stores the entry with the kind's id and
// category.

#include "DmEvent.h"
#include "DmSMTP.h"
#include "EventLog.h"
#include "EventPopup.h"
#include "MailPeer.h"
#include "MailSettings.h"
#include "PeerScript.h"
#include "RuleObject.h"
#include "TfrmEventManager.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

// Wraps a test's steps in a handler for the prompt: it checks that the dialog is the event
// manager, shows it, runs the steps and closes it. The steps are captured by value, so the handler
// can outlive this call. An ASSERT that fails inside the steps leaves only them, and the close
// button is still clicked.
std::function<void(QDialog&)> Events(const std::function<void(TfrmEventManager&)>& work)
{
    return [=](QDialog& d) {
        auto* f = qobject_cast<TfrmEventManager*>(&d);
        ASSERT_TRUE(f);
        f->show();
        work(*f);
        f->btnClose->click();
    };
}

}  // namespace

// Sends the test mail from the dialog to a local mail peer, then compares what the peer received
// with what was typed. All work on the form happens in the modal handler, while the checks follow
// after EditRuleEvents has returned.
TEST(EventManagerPeers, MailTestSendsTheMessageWithItsTemporaryFile)
{
    TMailPeer peer;
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    TEditorRig rig({.Active = false});
    QString outcome;
    rig.Prompt.OnModal = Events([&](TfrmEventManager& f) {
        // The row is chosen first because Selected() below depends on it for the event whose mail
        // module is filled in.
        f.lbxEvents->setCurrentRow(1);
        TDmSMTP* m = f.Selected()->DmSMTPevt();
        ASSERT_TRUE(m);
        m->UseCommonSetup = false;
        m->Address = "127.0.0.1";
        m->Port = peer.Port();
        m->EHLODomain = "client.test";
        m->MailData()->From = "rules@corventax.test";
        m->MailData()->Too = "admin@x.test";
        m->MailData()->Subject = "Test %SFN";
        m->MailData()->Attachment = true;
        // The signal is connected before the click so that even a quick result is caught.
        QObject::connect(&f, &TfrmEventManager::TestFinished, [&](const QString& t) { outcome = t; });
        f.btnMailTest->click();
        ASSERT_TRUE(WaitFor([&] { return !f.TestRunning(); }, std::chrono::seconds(60)));
    });
    EditRuleEvents(rig.Context, nullptr);
    EXPECT_EQ(outcome, "Send SMTP Message Successful ");
    const auto mails = peer.Parsed();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_TRUE(mails[0].value("subject").toString().startsWith("Test TXT")) << "the temporary file's name";
    const QJsonArray files = mails[0].value("attachments").toArray();
    ASSERT_EQ(files.size(), 1);
    // The peer hands over attachments as hex text, so it is turned back into bytes and compared in
    // full, including the closing line break.
    EXPECT_EQ(QByteArray::fromHex(files[0].toObject().value("hex").toString().toLatin1()),
              QByteArray("Temporary Text File\r\n"));
    EXPECT_EQ(rig.Rule->Slot("DmEvtOnError"), nullptr) << "the test used the dialog's copy";
}

// Writes one event log entry through a private syslog socket and looks for it in the file that the
// peer stores.
TEST(EventManagerPeers, EventLogTestWritesTheKindsEntryToSyslog)
{
    TPeerScript peer(QStringLiteral("rsyslog_peer.py"), {});
    ASSERT_TRUE(peer.Started()) << peer.Error().toStdString();
    // The socket path is shared by the whole program, so the old one is kept and put back as soon
    // as the dialog has closed.
    const QString old = SyslogSocketPath();
    SetSyslogSocketPath(peer.ReadyValue(QStringLiteral("socket")));
    TEditorRig rig({.Active = false});
    QString outcome;
    rig.Prompt.OnModal = Events([&](TfrmEventManager& f) {
        f.lbxEvents->setCurrentRow(7);
        f.edtEvtLogInfo->setText("nothing came %SFN");
        QObject::connect(&f, &TfrmEventManager::TestFinished, [&](const QString& t) { outcome = t; });
        f.btnEvtLogTest->click();
        ASSERT_TRUE(WaitFor([&] { return !f.TestRunning(); }, std::chrono::seconds(60)));
    });
    EditRuleEvents(rig.Context, nullptr);
    SetSyslogSocketPath(old);
    EXPECT_TRUE(outcome.startsWith("Event log entry written")) << outcome.toStdString();
    const QString file = peer.ReadyValue(QStringLiteral("file"));
    QString line;
    // The daemon is another process and may store the entry after the dialog has reported success,
    // so the file is read again until the line turns up.
    ASSERT_TRUE(WaitFor([&] {
        for (const QString& l : QString::fromUtf8(ReadAll(file)).split('\n', Qt::SkipEmptyParts))
            if (l.contains("No File Found")) line = l;
        return !line.isEmpty();
    }));
    // In syslog numbering 11 is 1 * 8 + 3, the user facility with error severity.
    EXPECT_TRUE(line.startsWith("11|")) << "an error entry: " << line.toStdString();
    EXPECT_TRUE(line.contains("[EventID=1 Category=8] Event Log Entry On No File Found: nothing came %SFN"))
        << "as typed, no macro expanded: " << line.toStdString();
}
