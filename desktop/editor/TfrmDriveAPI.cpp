/*
 * Shows fixed instructions for getting Google Drive API credentials and opens two Google pages in
 * the browser on request. The constructor builds all of the text, the two link labels and the
 * Close button. A link label knows nothing of its target: it signals the activation, and the click
 * handler passes a constant address to the editor prompt, which does the opening. The dialog keeps
 * no settings and hands no data back to its opener.
 */
#include "TfrmDriveAPI.h"

#include "EditorPrompt.h"
#include "SourceSetupParts.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const char* kConsoleUrl = "https://console.developers.google.com/apis/library";
const char* kHelpUrl = "https://developers.google.com/identity/protocols/oauth2/native-app";

// Word wrap lets the long steps follow the dialog's width instead of forcing it wide. The label is
// a child of parent, so nobody has to delete it.
QLabel* Text(QWidget* parent, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}

// The href is a bare "#", and QLabel leaves external opening off by default, so activating the
// link raises linkActivated and nothing else. The caption is escaped because the label holds rich
// text: an "&" or "<" in it would otherwise be read as markup.
QLabel* Link(QWidget* parent, const char* name, const QString& text)
{
    auto* l = Named(new QLabel(QStringLiteral("<a href=\"#\">") + text.toHtmlEscaped() + QStringLiteral("</a>"), parent), name);
    l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    return l;
}

}  // namespace

TfrmDriveAPI::TfrmDriveAPI(QWidget* parent) : QDialog(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("frmDriveAPI"));
    setWindowTitle(QStringLiteral(" Drive API "));
    auto* l = new QVBoxLayout(this);
    auto* box = Named(new QGroupBox(QStringLiteral(" Information "), this), "gbxInformation");
    auto* b = new QVBoxLayout(box);
    b->addWidget(Text(box, QStringLiteral("Before you can use 'Google Drive as Source', you need to register a new "
                                          "application in the Google APIs Console. If you already have a registered "
                                          "app and want to use its credentials, you are welcome to bypass step 1.")));
    b->addWidget(Text(box, QStringLiteral("1. Create an API project in the Google APIs Console:")));
    auto* row = new QHBoxLayout;
    row->addWidget(Text(box, QStringLiteral("a) Click the link, login with YOUR user name and password:")));
    lblConsoleLink = Link(box, "lblConsoleLink", QStringLiteral("Google APIs Console"));
    row->addWidget(lblConsoleLink);
    row->addStretch(1);
    b->addLayout(row);
    b->addWidget(Text(box, QStringLiteral("b) Select the Drive API in the library of Google APIs.")));
    b->addWidget(Text(box, QStringLiteral("c) Select 'Create project' from Dashboard.")));
    b->addWidget(Text(box, QStringLiteral("d) Enable 'Drive API' from Dashboard.")));
    b->addWidget(Text(box, QStringLiteral("e) Select Go to Credentials from the dashboard and create an OAuth 2.0 "
                                          "client id of the desktop kind (its sign-in comes back to this computer).")));
    b->addWidget(Text(box, QStringLiteral("2. In the 'Google Drive' setup screen, locate the Client ID and Secret "
                                          "option and enter your application credentials.")));
    auto* more = new QHBoxLayout;
    more->addWidget(Text(box, QStringLiteral("More information can be found here: ")));
    lblMoreInfo = Link(box, "lblMoreInfo", QStringLiteral("Using-google-drive-client-id-secret"));
    more->addWidget(lblMoreInfo);
    more->addStretch(1);
    b->addLayout(more);
    l->addWidget(box);
    btnClose = Named(new QPushButton(QStringLiteral(" &Close"), this), "btnClose");
    l->addWidget(btnClose, 0, Qt::AlignRight);
    // The signal's argument is the href, "#", which says nothing useful, so both lambdas drop it
    // and each handler picks its own constant.
    connect(lblConsoleLink, &QLabel::linkActivated, this, [this] { lblConsoleLinkClick(); });
    connect(lblMoreInfo, &QLabel::linkActivated, this, [this] { lblMoreInfoClick(); });
    // Close ends the dialog as accepted and Escape as rejected. Neither path carries data, so the
    // two results mean the same here.
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    resize(480, 320);
}

void TfrmDriveAPI::lblConsoleLinkClick()
{
    EditorPrompt().OpenUrl(QUrl(QString::fromLatin1(kConsoleUrl)));
}

void TfrmDriveAPI::lblMoreInfoClick()
{
    EditorPrompt().OpenUrl(QUrl(QString::fromLatin1(kHelpUrl)));
}
