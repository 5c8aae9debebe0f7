/*
 * Shows a read-only note on the system user a service runs as and on how to change the service.
 * The constructor asks NoteLines for the text, puts it in one memo and offers a single OK button;
 * nothing is changed or stored.
 */
#include "TfrmSrvLogonAs.h"

#include "ServiceControl.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Static, so the text can be had without a window. Each entry becomes one line of the memo, and
// the user name and the unit name are derived separately from the same base name.
QStringList TfrmSrvLogonAs::NoteLines(const QString& baseName)
{
    const QString user = ServiceUserName(baseName);
    return {
        QStringLiteral("Some FAQs about Service Log on:"),
        QString(),
        QStringLiteral("- The service runs as its own system user \"%1\", which the installation creates, "
                       "not as root and not as you. ")
            .arg(user),
        QStringLiteral("For many things that user is sufficient, however if the service needs to have access "
                       "to things such as a "),
        QStringLiteral("folder of another user, or a network drive/share (which are normally user/password "
                       "protected), you need to grant "),
        QStringLiteral("\"%1\" access to it, for instance through a group or the share's mount options.")
            .arg(user),
        QString(),
        QStringLiteral("- The preferred way to make changes to the service is \"systemctl edit %1\" as "
                       "root, followed by a restart of the service.")
            .arg(ServiceUnitName(baseName)),
    };
}

// OK is the default button, so Enter accepts. The dialog is centred on its parent after the
// resize, since the offset depends on its final size.
TfrmSrvLogonAs::TfrmSrvLogonAs(const QString& baseName, QWidget* parent) : QDialog(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("frmSrvLogonAs"));
    setWindowTitle(QStringLiteral(" Service Log On"));
    auto* layout = new QVBoxLayout(this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setPlainText(NoteLines(baseName).join(QLatin1Char('\n')));
    layout->addWidget(Memo1);
    btnOK = new QPushButton(QStringLiteral("  &OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(btnOK);
    layout->addLayout(row);
    resize(560, 300);
    if (parent) move(parent->geometry().center() - rect().center());
}
