#pragma once

#include <QVariant>

#include "FilterParts.h"
#include "GlobalRegEx.h"
#include "RenamePage.h"

#include <type_traits>

class THttpSession;

#include <QDialog>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TConnectorModule;
class TCryptoPages;
class TDmCrypto;
class TStringList;
class TSetupTask;

// The frame the S3, Drive and WebDAV connection dialogs share: the Setup
// tab's Info and Control memos, the File & Directory, Rename, Common,
// Socket (with the HTTP proxy), Crypto and PGP tabs bound to the module's
// properties of the same names, the connection test on a worker thread
// with Cancel, and Save / Close. The dialog edits the opener's copy of the
// module: nothing, the rename rows included, reaches it before Save.
class TCloudStorageDialog : public QDialog {
    Q_OBJECT
public:
    ~TCloudStorageDialog() override;

    QTabWidget* pclSetup;
    QWidget *shtSetup, *shtFileDir, *shtRename, *shtCommon, *shtSocket, *shtCrypto, *shtPGP;
    QTabWidget* pclInfo;
    QPlainTextEdit* mmInfo;
    QPlainTextEdit* mmControl;
    // File & Directory
    QCheckBox* cbxSubDir;
    QLineEdit* edtSubdirSetup;
    QToolButton* btnSubdirSetup;
    QComboBox* cmbFileOption;
    QCheckBox* cbxResetSourceArchiveBit;
    // Rename (the destination dialogs' shared page)
    TRenamePage* RenamePage;
    // Common (each dialog adds its own rows to CommonGrid)
    QGridLayout* CommonGrid;
    QCheckBox *cbxUseCtrlInfo, *cbxUseSSL, *cbxUseTmpExt, *cbxAdjustFileTimes, *cbxUseSSLSessionResumption,
        *cbxStayConnected;
    QComboBox* cmbSSLVersions;
    QGroupBox* gbxRetry;
    QSpinBox *edtOutputRetries, *edtOutputRetriesTime;
    // Socket
    QSpinBox *edtDownloadSpeed, *edtUploadSpeed, *edtSocketTimeOut;
    QCheckBox* cbxUseIPv6;
    QGroupBox* gbxHTTPProxy;
    QCheckBox* cbxUseHTTPProxy;
    QComboBox* cmbHTTPProxyAuth;
    QLineEdit* edtHTTPProxyHost;
    QSpinBox* edtHTTPProxyPort;
    QLineEdit *edtHTTPProxyUsername, *edtHTTPProxyPassword;
    TCryptoPages* CryptoPages;

    QPushButton* btnCancel;
    QPushButton* btnSave;
    QPushButton* btnClose;
    TSetupTask* Task;

    void btnSaveClick();
    void btnCloseClick();
    void btnSubdirSetupClick();

    // Set by the opener before LoadFromModule: a destination entry.
    void SetDestination(bool destination)
    {
        FDestination = destination;
        ApplyUseState();
    }
    bool Saved() const { return FSaveSetup; }

    // Why Save must not end the dialog; empty when it may.
    virtual QString Fault() const;
    // Lines for the memos, from any thread (queued to the dialog's thread).
    void PostInfo(const QString& line);
    void PostControl(const QString& line);
    // The TLS alerts of a test client's connections, as Info lines.
    void WatchTransport(THttpSession& http);
    // Runs work on the worker with the test controls disabled; cancel stops
    // its requests; done runs here with what work returned (empty: nothing
    // to add, else a last Info line).
    bool RunTest(const QList<QWidget*>& disable, std::function<QString()> work, std::function<void()> cancel,
                 std::function<void(const QString&)> done = {});

protected:
    TCloudStorageDialog(const QString& objectName, const QString& caption, const QStringList& fileOptions,
                        bool adjustTimesBoth, bool retryBoth, QWidget* parent);
    void showEvent(QShowEvent* event) override;

public:
    // Close, the window's close box and Escape: stops the test, not saved.
    void reject() override;

protected:
    // The use-dependent enabling and tab visibility (the shared part, then
    // the dialog's own); again at the first show.
    void ApplyUseState();
    virtual void ApplyUse() {}
    // The first show's own lines (after the use is applied).
    virtual void FirstShown() {}
    bool DestinationUse() const { return FDestination; }

    // The shared tabs from the module (proxy password given unscrambled);
    // the destination-only tabs only in destination use.
    void LoadShared(const QObject& module, const QString& proxyPassword);
    // The shared tabs into the module; the proxy password is the caller's
    // to scramble.
    void StoreShared(QObject& module) const;
    // The destination-only tabs: Rename (switches and tables) and the
    // Crypto and PGP pages.
    template <class M>
    void LoadDestinationTabs(const M& m)
    {
        if (!DestinationUse()) return;
        RenamePage->LoadSwitches(&m);
        RenamePage->Tables.LoadFrom(TRenameView<const M>(m));
        LoadCrypto(*m.Crypto());
    }
    template <class M>
    void StoreDestinationTabs(M& m) const
    {
        if (!DestinationUse()) return;
        TRenameView<M> view(m);
        RenamePage->Tables.SaveTo(view);
        RenamePage->SaveSwitches(&m);
        StoreCrypto(*m.Crypto());
    }
    void LoadCrypto(const TDmCrypto& crypto);
    void StoreCrypto(TDmCrypto& crypto) const;

    bool FDestination = false;
    bool FSaveSetup = false;
    bool FFirstShow = true;

private:
    QWidget* BuildFileDirPage();
    QWidget* BuildCommonPage();
    QWidget* BuildSocketPage();
    TPropertyBinding FBoth, FDest;

    // The connection modules keep their rename samples in plain fields and
    // their tables in memory.
    template <class M>
    class TRenameView : public TRenameSampleView<M> {
    public:
        using TTable = std::conditional_t<std::is_const_v<M>, const TRegExTable, TRegExTable>;
        explicit TRenameView(M& m) : TRenameSampleView<M>(m), cdsRegexFile(m.cdsRegexFile), cdsRegexDir(m.cdsRegexDir)
        {
        }
        TTable& cdsRegexFile;
        TTable& cdsRegexDir;
    };
};

// The cancel of a test on the module's session. The session keeps a cancel
// (before, during and between the test's requests); called on the window's
// thread as the test starts, this rearms it, so a later test of a module
// kept from a cancelled one runs.
template <class M>
std::function<void()> ArmCancel(const std::shared_ptr<M>& module)
{
    module->Http.Rearm();
    return [module] { module->Http.Cancel.store(true); };
}

// The file-exists lists: S3 and WebDAV share one, Drive has its own.
QStringList S3FileOptions();
QStringList DriveFileOptions();
