#pragma once

#include "CloudStorageDialog.h"
#include "UnitFiltersMasks.h"

#include <atomic>
#include <memory>

class QButtonGroup;
class TDmAWSS3;
class TMaskSide;

// " Add/Upd AWSS3 Data Storage": one S3 connection of a rule, the source
// (DmAWSS3Get) or a destination entry (DmAWSS3Put + id). "Connect" lists
// the account's buckets with the values on screen, through a test module
// of its own on the worker, over TLS or not as "Use SSL" says (as the
// worker module will).
class TfrmZuraDoAddAWSS3 : public TCloudStorageDialog {
    Q_OBJECT
public:
    explicit TfrmZuraDoAddAWSS3(QWidget* parent = nullptr);
    ~TfrmZuraDoAddAWSS3() override;

    bool& as3Destination = FDestination;
    bool& as3SaveSetup = FSaveSetup;
    bool& as3SaveFileCds = RenamePage->Tables.FileSaved;
    bool& as3SaveDirCds = RenamePage->Tables.DirSaved;
    bool& as3FirstShow = FFirstShow;
    QString as3BucketMask;
    const QString as3BucketDefMask;  // always empty: no filter, no mask

    QWidget* shtBucket;
    QWidget* shtSecurity;
    // Setup
    QComboBox* cmbRegion;
    QLineEdit *edtRegionID, *edtBaseUrl, *edtKeyID, *edtAccessKey;
    QPushButton* btnConnect;
    // Bucket
    QButtonGroup* rgpBucketId;
    QGroupBox* gbxBucketId;
    QLineEdit* edtBucketname;
    QGroupBox* gbxBucketFilter;
    TMaskSide* BucketFilter;  // edtBucketFilter, lbxBucketFilter, edtCheckBucket
    // Common
    QCheckBox *cbxUseVersion4Signatures, *cbxUseCrcCheck, *cbxUseDelayedPut, *cbxUseUrlEncoding, *cbxAddBucketName;
    QSpinBox* edtRetryCount;
    QButtonGroup* rgpProtocol;
    // Security
    QCheckBox* cbxProtection;
    QLineEdit *edtCertFile, *edtCertFilePassword, *edtPrivateKeyFile, *edtPrivateKeyPassword;
    QToolButton *btnCertFile, *btnDelCertFile, *btnKeyFile, *btnDelKeyFile;
    QComboBox* cmbIntegrityProtection;
    QButtonGroup* rgpServerSideEnc;

    void LoadFromModule(const TDmAWSS3& module);
    bool StoreToModule(TDmAWSS3& module, QString& error) const;
    QString Fault() const override;

    void btnConnectClick();
    void cmbRegionChange();
    void edtBucketnameChange();
    void btnCertFileClick();
    void btnKeyFileClick();
    const TMaskArray& as3BucketMasks() const;

protected:
    void ApplyUse() override;

private:
    bool FLoading = false;
};

// The caption of each region preset, index = Region.
QStringList S3RegionCaptions();
