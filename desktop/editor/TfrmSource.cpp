#include "TfrmSource.h"

#include "SynCorventaSyn.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

TfrmSource::TfrmSource(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmSource"));
    setWindowTitle(QStringLiteral(" Source Setup"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pclSource = new QTabWidget(this);
    pclSource->setObjectName(QStringLiteral("pclSource"));
    pclSource->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(pclSource);

    shtRunTimeLog = new QWidget(pclSource);
    shtRunTimeLog->setObjectName(QStringLiteral("shtRunTimeLog"));
    auto* log = new QVBoxLayout(shtRunTimeLog);
    log->setContentsMargins(2, 2, 2, 2);
    mmRunTimeLog = new QPlainTextEdit(shtRunTimeLog);
    mmRunTimeLog->setObjectName(QStringLiteral("mmRunTimeLog"));
    mmRunTimeLog->setReadOnly(true);
    mmRunTimeLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mmRunTimeLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmRunTimeLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    HL = new TSynCorventaSyn(mmRunTimeLog->document());
    edtSourceInfo = new QLineEdit(shtRunTimeLog);
    edtSourceInfo->setObjectName(QStringLiteral("edtSourceInfo"));
    edtSourceInfo->setReadOnly(true);
    edtSourceInfo->setToolTip(QStringLiteral("Source Process Info"));
    edtDestinationInfo = new QLineEdit(shtRunTimeLog);
    edtDestinationInfo->setObjectName(QStringLiteral("edtDestinationInfo"));
    edtDestinationInfo->setReadOnly(true);
    edtDestinationInfo->setToolTip(QStringLiteral("Destination Process Info"));
    log->addWidget(mmRunTimeLog, 1);
    log->addWidget(edtSourceInfo);
    log->addWidget(edtDestinationInfo);
    pclSource->addTab(shtRunTimeLog, QStringLiteral(" RunTime Log"));

    shtRuleReport = new QWidget(pclSource);
    shtRuleReport->setObjectName(QStringLiteral("shtRuleReport"));
    auto* report = new QVBoxLayout(shtRuleReport);
    report->setContentsMargins(2, 2, 2, 2);
    HtmlViewerRuleSetup = new QTextBrowser(shtRuleReport);
    HtmlViewerRuleSetup->setObjectName(QStringLiteral("HtmlViewerRuleSetup"));
    HtmlViewerRuleSetup->setOpenLinks(false);
    report->addWidget(HtmlViewerRuleSetup);
    pclSource->addTab(shtRuleReport, QStringLiteral(" Rule Report"));

    shtDragDrop = new QWidget(pclSource);
    shtDragDrop->setObjectName(QStringLiteral("shtDragDrop"));
    auto* drop = new QVBoxLayout(shtDragDrop);
    drop->setContentsMargins(2, 2, 2, 2);
    mmDragDrop = new QPlainTextEdit(shtDragDrop);
    mmDragDrop->setObjectName(QStringLiteral("mmDragDrop"));
    mmDragDrop->setEnabled(false);
    drop->addWidget(mmDragDrop);
    pclSource->addTab(shtDragDrop, QStringLiteral("Drag && Drop"));
}

TfrmSource::~TfrmSource() = default;
