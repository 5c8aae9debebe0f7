#pragma once

#include "FilterParts.h"

#include <QDialog>

#include <memory>

class QAction;
class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TCodeEdit;
class TDmDBConnection;
class TDmRule;
class TDmSQL;
class TSetupTask;
class TSqlHighlighter;

// " Add/Upd SQL": the database, query and result-file settings of an SQL
// source. Connect and SQL test the values on screen with a connection of
// the dialog's own, on a worker thread; the rule's module is never touched.
class TfrmZuraDoAddSQL : public QDialog {
    Q_OBJECT
public:
    // At most this many records of the query test are shown.
    static constexpr int kShownRecords = 1000;

    TfrmZuraDoAddSQL(TDmRule& rule, QWidget* parent = nullptr);
    ~TfrmZuraDoAddSQL() override;

    bool asqSaveSetup = false;
    bool asqDestination = false;
    bool asqFirstShow = true;
    TDmDBConnection* asqDBC;
    std::unique_ptr<TDmSQL> asqSQL;

    QTabWidget* pclSetup;
    QButtonGroup* rgpDriverId;
    QLineEdit* edtDstFilename;
    QPushButton* btnDstFilename;
    QPlainTextEdit* mmInfo;
    QLineEdit* edtDbcServer;
    QLineEdit* edtDbcDatabase;
    QLineEdit* edtDbcUsername;
    QLineEdit* edtDbcPassword;
    QButtonGroup* rgpDbcAuthId;
    QLineEdit* edtDbcDatabaseFile;
    QPushButton* btnAddDbcDatabaseFile;
    QPushButton* btnDelDbcDatabaseFile;
    TCodeEdit* mmSQL;
    TSqlHighlighter* SqlHighlighter;
    QAction* Params1;
    QLineEdit* edtQuoteChar;
    QLineEdit* edtDelimiter;
    QSpinBox* edtDstNewFileRecs;
    QCheckBox* cbxDstAddFieldDefs;
    QPushButton* btnDBOpen;
    QPushButton* btnExecSQL;
    QPushButton* btnCancel;
    QPushButton* btnSave;
    QPushButton* btnClose;
    TSetupTask* Task;

    void LoadFromModule(const TDmSQL& module);
    bool StoreToModule(TDmSQL& module, QString& error) const;
    QString Fault() const;
    void btnSaveClick();
    void btnDBOpenClick();
    void btnExecSQLClick();
    void btnDstFilenameClick();
    void Params1Click();
    void btnAddDbcDatabaseFileClick();
    void edtDelimiterChange(QLineEdit* edit);
    bool TestOpen() const;

    // The query test's text for a reader (worker thread): field line, up to
    // shown records, a note when more exist, the record count; lines go to
    // emit in batches as they come.
    static QString RunQuery(class TSqlRowReader& reader, const QString& sql, int shown,
                            const std::function<void(const QStringList&)>& emit);

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void AddInfo(const QStringList& lines);
    TDmRule& FRule;
    TPropertyBinding FBinding;
    bool FOpen = false;
};
