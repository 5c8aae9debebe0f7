#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class QBoxLayout;
class QCheckBox;
class QPushButton;
class QComboBox;
class QDialog;
class QLineEdit;
class QTabWidget;
class QWidget;

// One entry of a security method list: its label and whether it names a
// protocol this build can no longer speak (SSL 2, SSL 3, TLS 1.0, TLS 1.1).
// Stored indexes keep their place; the automatic entries mean TLS 1.2 and later.
struct TTlsChoice {
    const char* Label;
    bool Legacy;
};
const std::vector<TTlsChoice>& Pop3TlsChoices();
const std::vector<TTlsChoice>& Imap4TlsChoices();
const std::vector<TTlsChoice>& HttpTlsChoices();
// Fills a method list with its choices (ids = indexes).
void FillTlsChoices(QComboBox* combo, const std::vector<TTlsChoice>& choices);
// The reason a stored method cannot be used while TLS is on; empty when it can
// (or TLS is off).
QString LegacyTlsFault(const std::vector<TTlsChoice>& choices, bool tlsOn, int index);

// The login checks of the mail dialogs, in their order: "Check Host",
// "Check UserName", "Check Password"; empty when all pass. Host and user
// name are judged trimmed; a password is only refused when empty.
QString MailLoginFault(const QString& host, const QString& user, const QString& password);

// A server's name for the screen: control characters as "\xNN".
QString EscapedControls(const QString& text);

// The lines of a memo as the modules store a list (comma text) and back.
QString LinesToCommaText(const QString& lines);
QString CommaTextToLines(const QString& commaText);

// The dialog opens where it was last closed (the program's form store,
// under its objectName) and keeps its place when it closes.
void KeepPlacement(QDialog& dialog);
// The same for a window that is hidden rather than closed: it keeps its place
// each time it is hidden.
void KeepWindowPlacement(QWidget& window);

// Controls made with their objectName (the names the tests and the stored
// layouts know them by).
template <class T>
T* Named(T* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}
QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* caption);
// A page named name, added to tabs under caption.
QWidget* AddNamedPage(QTabWidget* tabs, const char* name, const QString& caption);
QLineEdit* MakeEdit(QWidget* parent, const char* name, bool password = false);
QComboBox* MakeCombo(QWidget* parent, const char* name, const QStringList& items, bool editable = false);
// Shows why Save is refused; false when there is nothing to show.
bool ShowFault(const QString& fault);
// The bottom row of a setup: "  &Save" and " &Close" at the right (neither
// the default button, so Enter in a field does not end the dialog).
void AddSaveCloseRow(QWidget* owner, QBoxLayout* layout, QPushButton*& save, QPushButton*& close);
