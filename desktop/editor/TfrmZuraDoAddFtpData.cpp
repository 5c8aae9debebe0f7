// The FTP setup's copy of its module into the controls and back.

#include "GlobalPaths.h"
#include "RemoteSetupModule.h"
#include "TfrmZuraDoAddFtp.h"
#include "UnitFTP.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

bool TfrmZuraDoAddFtp::LoadFrom(const TdmFTP& m, QString& error)
{
    FLoading = true;
    FBinding.Load(&m);
    if (aftDestination)
        FDestBinding.Load(&m);
    else
        FSourceBinding.Load(&m);
    FVerifyBinding.Load(m.Verify());
    edtFtpHost->setText(m.Address);
    edtFtpUsername->setText(m.Username);
    edtFtpPassword->setText(m.GetDecUserPassword());
    cbxFtpCertIsValid->setChecked(m.VerifyMode & 1);
    cbxFtpCertIsSelfSigned->setChecked(m.VerifyMode & 2);
    cbxFtpVerifyClientOnce->setChecked(m.VerifyMode & 4);
    edtFtpCertFile->setText(m.CertFile);
    edtFtpCertFilePassword->setText(m.GetDecCertFilePassword());
    edtProxyPassword->setText(m.GetDecProxyPassword());
    FStoredPins = NormalisedFingerprints(m.PinnedFingerprints);
    FTrusted.clear();
    lblPinned->setText(FStoredPins.isEmpty() ? QString()
                                             : QStringLiteral("Pinned (SHA-256): ") + FStoredPins.join(QStringLiteral(", ")));
    LoadRemotePages(SharedPages(), m, aftDestination);
    cbxFtpSSLMethodChange();
    FLoading = false;
    return true;
}

bool TfrmZuraDoAddFtp::SaveTo(TdmFTP& m, QString& error) const
{
    FBinding.Store(&m);
    if (aftDestination)
        FDestBinding.Store(&m);
    else
        FSourceBinding.Store(&m);
    FVerifyBinding.Store(m.Verify());
    m.Address = RemoteFolderNoTrailingSlashes(edtFtpHost->text());
    m.Username = edtFtpUsername->text();
    m.VerifyMode = (cbxFtpCertIsValid->isChecked() ? 1 : 0) | (cbxFtpCertIsSelfSigned->isChecked() ? 2 : 0) |
                   (cbxFtpVerifyClientOnce->isChecked() ? 4 : 0);
    m.CertFile = aftDestination ? edtFtpCertFile->text() : edtFtpCertFile->text().trimmed();
    // A certificate trusted in this setup takes the place of the pins: the
    // module talks to one server, whose old certificate is gone.
    if (!FTrusted.isEmpty()) m.PinnedFingerprints = FTrusted;
    StoreRemotePages(SharedPages(), m, aftDestination);
    return m.SetEncUserPassword(edtFtpPassword->text(), &error) &&
           m.SetEncCertFilePassword(edtFtpCertFilePassword->text(), &error) &&
           m.SetEncProxyPassword(edtProxyPassword->text(), &error) && StoreTunnelPasswords(SharedPages(), m, error);
}
