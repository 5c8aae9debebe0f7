/*
 * Shows a text file in a non-modal window that is reused from call to call. ShowFile fills the
 * memo and shows the window; showing and hiding both pass through setVisible, which restores and
 * saves the geometry.
 */
#include "InfoWindow.h"

#include "FormStorage.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmInfo::TfrmInfo(QWidget* parent) : QDialog(parent)
{
    // Also the key of the stored geometry, so a new name would lose the saved place.
    setObjectName(QStringLiteral("frmInfo"));
    setWindowTitle(QStringLiteral(" Info"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    MemoInfo = new QPlainTextEdit(this);
    MemoInfo->setObjectName(QStringLiteral("MemoInfo"));
    MemoInfo->setReadOnly(true);
    MemoInfo->setFrameShape(QFrame::NoFrame);
    MemoInfo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    MemoInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(MemoInfo, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    btnClose = new QPushButton(QStringLiteral(" &Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setToolTip(QStringLiteral("Close Info"));
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);
    connect(btnClose, &QPushButton::clicked, this, &TfrmInfo::btnCloseClick);
    resize(560, 420);
}

void TfrmInfo::ShowFile(const QString& caption, const QString& file)
{
    setWindowTitle(caption);
    MemoInfo->clear();
    QFile f(file);
    if (QFileInfo(file).isFile() && f.open(QIODevice::ReadOnly))
        MemoInfo->setPlainText(QString::fromUtf8(f.readAll()));
    else
        MemoInfo->appendPlainText(QFileInfo(file).absoluteFilePath() + QStringLiteral(" doesn't exists"));
    show();
    // Brings the window forward when it was already open behind others.
    raise();
}

void TfrmInfo::btnCloseClick()
{
    SaveInfo = false;
    close();
}

void TfrmInfo::setVisible(bool visible)
{
    if (visible && !FPlaced) {
        // Set once, so later showings keep the place the user left it in.
        FPlaced = true;
        RestoreFormGeometry(*this);
    }
    // The isVisible test keeps hiding a window that is not shown from overwriting the stored
    // place.
    if (!visible && isVisible()) SaveFormGeometry(*this);
    QDialog::setVisible(visible);
}
