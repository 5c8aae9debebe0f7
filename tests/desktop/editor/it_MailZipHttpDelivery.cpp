// A mail, a ZIP and an HTTP upload destination made with their setups on a
// real configuration database, saved, and then delivered by CorventaXSrv on
// that data folder: the mail reaches aiosmtpd with the file attached, the
// PUT reaches apache whole, and libzip opens the archive with the file in it.

#include "AppStorage.h"
#include "PeerScript.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "TfrmSelectDestination.h"
#include "TfrmZuraDoAddHttpPut.h"
#include "TfrmZuraDoAddMail.h"
#include "TfrmZuraDoAddZIP.h"
#include "UnitTypesRuleOptions.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include <zip.h>

namespace {

// Reads one entry through libzip rather than the project's own code, so the archive is judged by
// an independent reader. An archive that will not open, a missing entry or a refused one gives
// empty bytes and a reason in error. A short read sets error but still returns the full-size
// buffer. Nothing here clears error, so a caller that calls twice has to do it.
QByteArray ZipEntry(const QString& archive, const QString& name, const QByteArray& password, QString& error)
{
    int code = 0;
    zip_t* z = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &code);
    if (!z) {
        error = QString("zip_open failed: %1").arg(code);
        return {};
    }
    // The password belongs to the archive handle and has to be set before zip_fopen, which takes
    // it from there for an encrypted entry. An empty one is left out, so the same helper can also
    // try the archive without a password.
    if (!password.isEmpty()) zip_set_default_password(z, password.constData());
    QByteArray data;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(z, name.toUtf8().constData(), 0, &st) == 0) {
        if (zip_file_t* f = zip_fopen(z, name.toUtf8().constData(), 0)) {
            // The buffer takes the uncompressed size from zip_stat. zip_fread answers -1 on
            // failure, so the one comparison catches a failed read as well as a short one.
            data.resize(qsizetype(st.size));
            if (zip_fread(f, data.data(), st.size) != zip_int64_t(st.size)) error = "short read";
            zip_fclose(f);
        } else {
            error = QString::fromUtf8(zip_strerror(z));
        }
    } else {
        // Naming the entries that are there tells a file stored under another name or path from an
        // empty archive.
        QStringList names;
        for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
            names << QString::fromUtf8(zip_get_name(z, i, 0));
        error = "no entry " + name + " in " + names.join(", ");
    }
    zip_close(z);
    return data;
}

// Finds the button by its object name, so one helper serves the three setups without knowing their
// types. The dialog must have a QPushButton of that name, as the result is used at once.
void Click(QDialog& d, const char* button)
{
    d.findChild<QPushButton*>(button)->click();
}

}  // namespace

TEST(MailZipHttpDelivery, SavedSetupsDeliverThroughTheService)
{
    if (!QFileInfo(ServiceBinary()).isExecutable()) GTEST_SKIP() << "CorventaXSrv is not built";
    if (!QFileInfo("/usr/sbin/apache2").isExecutable()) GTEST_SKIP() << "apache2 is not installed";
    TPeerScript smtp("smtp_peer.py", {"--tls", "none"});
    ASSERT_TRUE(smtp.Started()) << smtp.Error().toStdString();
    TPeerScript apache("apache_peer.py", {"--auth", "none"});
    ASSERT_TRUE(apache.Started()) << apache.Error().toStdString();
    const QString posted = apache.ReadyValue("posted");

    // The rule stays off while its destinations are being made and is switched on further down,
    // once the file to move is in place.
    TEditorRig rig({.Active = false});
    const QString zips = rig.Temp.File("zips") + "/";
    QDir().mkpath(zips);
    TfrmSelectDestination w(rig.Context);
    w.ShowRule();

    // click() returns only after the setup has closed, so the handler has to be in place before
    // the button is pressed. Each setup replaces the handler of the one before. The cast to a
    // reference throws if a different dialog opens, so values cannot land in the wrong form.
    rig.Prompt.OnModal = [&](QDialog& d) {
        auto& m = dynamic_cast<TfrmZuraDoAddMail&>(d);
        m.edtFrom->setText("cx@example.org");
        m.edtTo->setText("rcpt@example.org");
        m.edtSubject->setText("Delivered ");
        m.edtBody->setPlainText("The file is attached.");
        m.cbxAttachment->setChecked(true);
        m.edtHost->setText("127.0.0.1");
        m.edtPort->setValue(smtp.Port());
        Click(d, "btnSave");
    };
    w.KindButtons.at("btnAddSMTP")->click();
    rig.Prompt.OnModal = [&](QDialog& d) {
        auto& z = dynamic_cast<TfrmZuraDoAddZIP&>(d);
        z.edtDirectory->setText(zips);
        z.cbxSubDir->setChecked(false);
        z.cbEncryptionType->setCurrentIndex(2);
        z.edtEncryptionPassword->setText("zip pass");
        Click(d, "btnSave");
    };
    w.KindButtons.at("btnAddZIP")->click();
    rig.Prompt.OnModal = [&](QDialog& d) {
        auto& h = dynamic_cast<TfrmZuraDoAddHttpPut&>(d);
        h.edtBaseUrl->setText(QString("http://127.0.0.1:%1/cgi-bin/keep.cgi").arg(apache.Port()));
        h.cmbRequestType->setCurrentIndex(2);
        h.cmbContentType->setCurrentIndex(1);
        Click(d, "btnSave");
    };
    w.KindButtons.at("btnAddHTTP")->click();
    // Three destinations were added above, so the fourth is one the rig's rule already had.
    ASSERT_EQ(rig.Rule->DmRuleOptions->Destinations()->Count(), 4)
        << rig.Prompt.Asked.join("|").toStdString();

    // The rule on, as the main window's switch stores it, and a file to move.
    QByteArray data(150000, '\0');
    // 31 is odd, so the values run through all 256 bytes before they repeat: 7, 38, 69 and so on.
    // Zero bytes, line ends and bytes above 127 all occur, and a delivery that treats the file as
    // text would change them.
    for (int i = 0; i < data.size(); ++i) data[i] = char((i * 31 + 7) & 0xff);
    rig.Temp.Write("in/report.bin", data);
    StoreRuleSwitchedOn(rig);
    QString report;
    ASSERT_TRUE(RunServiceUntil(
        rig, [&] { return !QFileInfo::exists(rig.In + "report.bin") && QFileInfo::exists(rig.Out + "report.bin"); },
        report))
        << report.toStdString();

    // Mail: one message from and to the addresses typed, the file attached.
    const QByteArray envelopes = ReadAll(smtp.Work() + "/envelopes.jsonl");
    EXPECT_TRUE(envelopes.contains("cx@example.org")) << envelopes.toStdString();
    EXPECT_TRUE(envelopes.contains("rcpt@example.org"));
    const QStringList mails = QDir(smtp.Work() + "/maildir/new").entryList(QDir::Files);
    // Asserted, not expected, because first() on an empty list is not allowed.
    ASSERT_EQ(mails.size(), 1);
    const QByteArray mail = ReadAll(smtp.Work() + "/maildir/new/" + mails.first());
    EXPECT_TRUE(mail.contains("report.bin"));
    // 48 bytes make 64 Base64 characters, of which the first 40 stand for the first 30 bytes. That
    // is shorter than a MIME line of 76, so no line break can fall inside the text searched for.
    EXPECT_TRUE(mail.contains(data.left(48).toBase64().left(40))) << "the attachment's first bytes";
    // HTTP: the PUT body is the file.
    const QStringList bodies = QDir(posted).entryList({"*.body"}, QDir::Files);
    ASSERT_EQ(bodies.size(), 1);
    EXPECT_EQ(ReadAll(posted + "/" + bodies.first()), data);
    // The request's details lie beside its body under the same stem, x.body and x.meta. The name
    // is copied first because replace() changes the string it is called on.
    EXPECT_TRUE(ReadAll(posted + "/" + QString(bodies.first()).replace(".body", ".meta")).startsWith("PUT"));
    // ZIP: an AES archive libzip opens with the password typed.
    const QStringList archives = QDir(zips).entryList({"*.zip"}, QDir::Files);
    ASSERT_EQ(archives.size(), 1)
        << QDir(zips).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(",").toStdString();
    QString error;
    EXPECT_EQ(ZipEntry(zips + archives.first(), "report.bin", "zip pass", error), data)
        << error.toStdString();
    error.clear();
    // Without a password the encrypted entry does not open and the result is empty. An archive
    // written without encryption would give the file's bytes here and fail the check.
    EXPECT_NE(ZipEntry(zips + archives.first(), "report.bin", "", error), data) << "encrypted";
}
