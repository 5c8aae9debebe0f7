#pragma once

#include <QVariant>

#include "FilterParts.h"
#include "GlobalRegEx.h"
#include "RenamePage.h"
#include "StringList.h"

#include <QString>
#include <QWidget>

class QButtonGroup;
class QDialog;
class QPlainTextEdit;
class QStatusBar;
class QTabWidget;
class QVBoxLayout;
struct TTestLines;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class TCryptoPages;
class TPortKnockPage;
class TRemoteFileDirPage;
class TRenamePage;
class TSocksPage;
class TWebTunnelPage;

// The parts the FTP and SFTP setups share.

QGroupBox* MakeGroup(QWidget* parent, const char* name, const char* caption);

// The bottom bar (" &Close", "&Save", "C&onnect", "Cl&ear Info") and the
// status bar below it, added to layout.
struct TSetupBottom {
    QPushButton *btnClose, *btnBtnSave, *btnConnect, *btnClear;
    QStatusBar* StatusBar;
};
TSetupBottom MakeSetupBottom(QDialog* dialog, QVBoxLayout* layout, const char* clearHint);

// The " Setup " group: Host, Port, Username, Password, Directory and Account
// Info on its grid, the fields named as given; the grid's row 4 is the
// caller's.
struct TRemoteSetupNames {
    const char *Host, *Port, *Username, *Password, *Directory, *AccountInfo;
};
struct TRemoteSetupGroup {
    QGroupBox* gbxSetup;
    QGridLayout* Grid;
    QLineEdit *Host, *Username, *Password, *Directory, *AccountInfo;
    QSpinBox* Port;
};
TRemoteSetupGroup MakeRemoteSetupGroup(QWidget* page, const TRemoteSetupNames& names);

// " Retry Options ": the retries after a failure and the seconds between them.
struct TRetryGroup {
    QGroupBox* gbxRetry;
    QSpinBox *edtOutputRetries, *edtOutputRetriesTime;
};
TRetryGroup MakeRetryGroup(QWidget* page);

// The pages both setups share, as RemoteSetupModule.h reads and writes them.
struct TRemoteSharedPages {
    TRemoteFileDirPage* FileDir;
    TRenamePage* Rename;
    TCryptoPages* Crypto;
    TSocksPage* Socks;
    TWebTunnelPage* WebTunnel;
    TPortKnockPage* PortKnock;
};
// What a running or live test locks: the setup's own groups, then the
// shared pages (the crypto pages where there are).
QList<QWidget*> LockedWithSharedPages(QList<QWidget*> own, const TRemoteSharedPages& pages);
// "File && Directory" and "Rename", added to tabs after the Setup page.
void AddRemoteDestPages(QTabWidget* tabs, TRemoteFileDirPage*& fileDir, TRenamePage*& rename);
// "Socks", "Web Tunnel" and "Port Knock", the last pages of both setups.
void AddTunnelPages(QTabWidget* tabs, TSocksPage*& socks, TWebTunnelPage*& tunnel, TPortKnockPage*& knock);

// The test's "Info" and "Control" memos on the inner page control pclDebug.
struct TTestMemos {
    QTabWidget* pclDebug;
    QPlainTextEdit *mmInfo, *mmControl;
};
TTestMemos MakeTestMemos(QWidget* parent);
// Lines of a test's worker that reach the memos on the window's thread;
// dropped once owner is gone.
TTestLines QueuedTestLines(QObject* owner, QPlainTextEdit* info, QPlainTextEdit* control);

// A field's font colour after a test ("green", "red"; nullptr: black), kept
// in its "cxFont" property.
void SetFontColour(QLineEdit* edit, const char* colour);
bool FontIsRed(const QLineEdit* edit);

// A test's state on screen: while connected Connect reads "Disconnect", the
// host is green and the locked groups are disabled; once disconnected the
// host stays red after a failed test and the status bar keeps an error.
// A test under way: the status bar names the address, the host and folder
// are black again and Connect reads "Cancel".
void ShowTestStarting(const QString& address, QLineEdit* host, QLineEdit* directory, QPushButton* connect,
                      QStatusBar* bar);
// A cancelled test, said in the Info memo and the status bar.
void ShowTestCancelled(const QString& address, QPlainTextEdit* info, QStatusBar* bar);
void ShowTestConnected(QLineEdit* host, QPushButton* connect, QStatusBar* bar, const QList<QWidget*>& locked);
void ShowTestDisconnected(QLineEdit* host, QLineEdit* directory, QPushButton* connect, QStatusBar* bar,
                          const QList<QWidget*>& locked);

// The destination pages the FTP and SFTP setups share. Each binds its
// controls to the module's properties of the same names (TdmFTP, TDmSFTP).

// "File && Directory": FailIfExistId, UseMoveFile, ResetSourceArchiveBit,
// SubDir, DestDirSetup.
class TRemoteFileDirPage : public QWidget {
    Q_OBJECT
public:
    explicit TRemoteFileDirPage(QWidget* parent = nullptr);
    QGroupBox* gbxFileOptions;
    QGroupBox* gbxSubdirOptions;
    QComboBox* cmbFileOption;
    QCheckBox* cbxUseMoveFile;
    QCheckBox* cbxResetSourceArchiveBit;
    QCheckBox* cbxSubdir;
    QLineEdit* edtSubdirSetup;
    QToolButton* btnSubdirSetup;
    void Load(const QObject* module);
    void Store(QObject* module) const;
    void btnSubdirSetupClick();

private:
    TPropertyBinding FBinding;
};

// The rename parts of an FTP or SFTP module as the shared rename page
// (TRenamePage) reads them: the tables always come from the stored lines,
// since the copy a setup edits holds no tables in memory.
template <class M>
struct TRemoteRenameView : TRenameSampleView<M> {
    explicit TRemoteRenameView(M& m) : TRenameSampleView<M>(m)
    {
        cdsRegexFile.SetActive(false);
        cdsRegexDir.SetActive(false);
    }
    TRegExTable cdsRegexFile, cdsRegexDir;
};
