/*
 * Supplies what the source setup dialogs share: TLS method lists with their check, login checks,
 * text conversions, remembered window places and small factories for named controls. The checks
 * return a fault text that is empty when all is well; ShowFault turns such a text into a warning
 * and a true result, on which the caller gives up saving. An entry's position in a TLS list is the
 * index the check receives, so the combo box and the check have to use the same list.
 */
#include "SourceSetupParts.h"

#include "EditorPrompt.h"
#include "FormStorage.h"
#include "GlobalProgram.h"
#include "StringList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>

const std::vector<TTlsChoice>& Pop3TlsChoices()
{
    // An index has a meaning only within its own list: 4 is an automatic method here, TLSv1.1 in
    // the IMAP4 list and TLS1 in the HTTP list. Inserting or removing an entry in the middle would
    // give stored indexes another method, so additions belong at the end.
    static const std::vector<TTlsChoice> c = {
        {"Secure Sockets Layer SSL2 (not supported)", true},
        {"Secure Sockets Layer SSL2 - SSL3 (not supported)", true},
        {"Secure Sockets Layer SSL3 (not supported)", true},
        {"Transport Layer Security TLS1 (not supported)", true},
        {"Automatically (TLS 1.2 and later)", false},
        {"Transport Layer Security TLS11 (not supported)", true},
        {"Transport Layer Security TLS12 and later", false},
        {"Automatically (TLS 1.2 - TLS 1.3)", false},
    };
    return c;
}

const std::vector<TTlsChoice>& Imap4TlsChoices()
{
    static const std::vector<TTlsChoice> c = {
        {"Secure Sockets Layer SSLv2 (not supported)", true},
        {"Automatically (TLS 1.2 and later)", false},
        {"Secure Sockets Layer SSLv3 (not supported)", true},
        {"Transport Layer Security TLSv1 (not supported)", true},
        {"Transport Layer Security TLSv1.1 (not supported)", true},
        {"Transport Layer Security TLSv1.2 and later", false},
    };
    return c;
}

const std::vector<TTlsChoice>& HttpTlsChoices()
{
    static const std::vector<TTlsChoice> c = {
        {"Automatically (TLS 1.2 and later)", false},
        {"Secure Sockets Layer SSL2 (not supported)", true},
        {"Secure Sockets Layer SSL2 - SSL3 (not supported)", true},
        {"Secure Sockets Layer SSL3 (not supported)", true},
        {"Transport Layer Security TLS1 (not supported)", true},
        {"Transport Layer Security TLS1.1 (not supported)", true},
        {"Transport Layer Security TLS1.2 only", false},  // HttpTlsRange: 1.2 up to 1.2
        {"Automatically (TLS 1.2 - TLS 1.3)", false},
    };
    return c;
}

void FillTlsChoices(QComboBox* combo, const std::vector<TTlsChoice>& choices)
{
    // Blocked so that clearing and refilling do not reach handlers as if the user had chosen a
    // method. Clearing also drops the current index, so a stored one has to be set after this
    // call.
    const QSignalBlocker block(combo);
    combo->clear();
    for (const TTlsChoice& c : choices) combo->addItem(QString::fromLatin1(c.Label));
}

QString LegacyTlsFault(const std::vector<TTlsChoice>& choices, bool tlsOn, int index)
{
    if (!tlsOn) return QString();
    // A combo box without a selection reports -1; this test also keeps such a value from being
    // used as a vector index below.
    if (index < 0 || index >= int(choices.size()))
        return QStringLiteral("Check the security method: no method is chosen");
    if (!choices[size_t(index)].Legacy) return QString();
    return QStringLiteral("Check the security method: ") + QString::fromLatin1(choices[size_t(index)].Label) +
           QStringLiteral(" cannot be used any more, choose TLS 1.2 or an automatic method");
}

QString MailLoginFault(const QString& host, const QString& user, const QString& password)
{
    if (host.trimmed().isEmpty()) return QStringLiteral("Check Host");
    if (user.trimmed().isEmpty()) return QStringLiteral("Check UserName");
    if (password.isEmpty()) return QStringLiteral("Check Password");
    return QString();
}

QString EscapedControls(const QString& text)
{
    QString out;
    for (QChar c : text) {
        // A tab becomes "\x09" and DEL "\x7f". A backslash already in the text is left alone, so
        // the result is for display and cannot be turned back reliably.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString LinesToCommaText(const QString& lines)
{
    TStringList list;
    list.SetText(lines);
    return list.CommaText();
}

QString CommaTextToLines(const QString& commaText)
{
    TStringList list;
    list.SetCommaText(commaText);
    return list.Text();
}

void KeepPlacement(QDialog& dialog)
{
    // Restoring happens at once, so the dialog needs its objectName before this call. The finished
    // signal comes for accepting and rejecting alike, so either way of closing saves the place.
    RestoreFormGeometry(dialog);
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&dialog] { SaveFormGeometry(dialog); });
}

namespace {

class TPlacementOnHide : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The type test is what makes the cast below valid, since an event filter can be installed
        // on any QObject.
        if (event->type() == QEvent::Hide && watched->isWidgetType())
            SaveFormGeometry(*static_cast<QWidget*>(watched));
        // False lets the event travel on; true would keep the window from handling its own hiding.
        return false;
    }
};

}  // namespace

void KeepWindowPlacement(QWidget& window)
{
    RestoreFormGeometry(window);
    // The filter is a child of the window and is deleted with it, so nobody else has to keep the
    // pointer.
    window.installEventFilter(new TPlacementOnHide(&window));
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* caption)
{
    return Named(new QCheckBox(QString::fromLatin1(caption), parent), name);
}

QWidget* AddNamedPage(QTabWidget* tabs, const char* name, const QString& caption)
{
    auto* w = Named(new QWidget(tabs), name);
    tabs->addTab(w, caption);
    return w;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, bool password)
{
    auto* e = Named(new QLineEdit(parent), name);
    if (password) e->setEchoMode(QLineEdit::Password);
    return e;
}

QComboBox* MakeCombo(QWidget* parent, const char* name, const QStringList& items, bool editable)
{
    auto* c = Named(new QComboBox(parent), name);
    c->setEditable(editable);
    c->addItems(items);
    return c;
}

bool ShowFault(const QString& fault)
{
    if (fault.isEmpty()) return false;
    EditorPrompt().Inform(TQuestionKind::Warning, ProgramBaseName(), fault);
    return true;
}

void AddSaveCloseRow(QWidget* owner, QBoxLayout* layout, QPushButton*& save, QPushButton*& close)
{
    // Made without a parent; addLayout at the end hands it to the outer layout, which then owns
    // it.
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    save = Named(new QPushButton(QStringLiteral("  &Save"), owner), "btnSave");
    close = Named(new QPushButton(QStringLiteral(" &Close"), owner), "btnClose");
    // Push buttons inside a QDialog are auto-default from the start, so without these two calls
    // Enter could press one of them.
    save->setAutoDefault(false);
    close->setAutoDefault(false);
    row->addWidget(save);
    row->addWidget(close);
    layout->addLayout(row);
}
