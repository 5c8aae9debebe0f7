#pragma once

#include "CloudStorageDialog.h"

class TDmWebDAV;

// " Add/Upd WebDAV Data Storage": one WebDAV connection of a rule, the
// source (DmWebDAVGet) or a destination entry (DmWebDAVPut + id).
// "Connect" lists the properties the server has at the base URL, through
// a test module of its own on the worker.
class TfrmZuraDoAddWebDAV : public TCloudStorageDialog {
    Q_OBJECT
public:
    explicit TfrmZuraDoAddWebDAV(QWidget* parent = nullptr);
    ~TfrmZuraDoAddWebDAV() override;

    bool& wdvDestination = FDestination;
    bool& wdvSaveSetup = FSaveSetup;
    bool& wdvSaveFileCds = RenamePage->Tables.FileSaved;
    bool& wdvSaveDirCds = RenamePage->Tables.DirSaved;
    bool& wdvFirstShow = FFirstShow;

    QWidget* shtSecurity;
    QLineEdit *edtBaseUrl, *edtUsername, *edtPassword, *edtOwner;
    QPushButton* btnConnect;
    QComboBox* cmbHTTPVersion;
    QCheckBox *cbxUseUrlEncoding, *cbxUseDigestAuth, *cbxUseNTLMAuth, *cbxForceNTLMAuth, *cbxUseCompression,
        *cbxUse100Continue;

    void LoadFromModule(const TDmWebDAV& module);
    bool StoreToModule(TDmWebDAV& module, QString& error) const;
    void btnConnectClick();

private:
    TPropertyBinding FBinding;
};
