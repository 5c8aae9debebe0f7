#pragma once

#include "UserQuestion.h"

#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QUrl;
class QWidget;

// Everything the editor asks of the person in front of it goes through this
// one interface: questions and boxes, the folder and file choosers, the
// modal run of a setup dialog and the opening of a folder in the desktop's
// file manager. The program answers with real dialogs; a test answers
// with its own (and drives the setup dialogs in place of the person).
class IEditorPrompt {
public:
    virtual ~IEditorPrompt() = default;
    // Returns the button pressed (TQuestionButton).
    virtual int Ask(TQuestionKind kind, const QString& caption, const QString& text, int buttons,
                    int defaultButton) = 0;
    void Inform(TQuestionKind kind, const QString& caption, const QString& text)
    {
        Ask(kind, caption, text, qbOK, qbOK);
    }
    // Empty when cancelled.
    virtual QString ChooseFolder(QWidget* parent, const QString& caption, const QString& start) = 0;
    virtual QString ChooseOpenFile(QWidget* parent, const QString& caption, const QString& start,
                                   const QString& filter) = 0;
    // Several files at once (empty when cancelled); by default the single chooser's one.
    virtual QStringList ChooseOpenFiles(QWidget* parent, const QString& caption, const QString& start,
                                        const QString& filter)
    {
        const QString one = ChooseOpenFile(parent, caption, start, filter);
        return one.isEmpty() ? QStringList() : QStringList{one};
    }
    virtual QString ChooseSaveFile(QWidget* parent, const QString& caption, const QString& proposed,
                                   const QString& filter) = 0;
    // Shows a dialog modally; returns its result code.
    virtual int RunModal(QDialog& dialog) = 0;
    // Whether the desktop accepted to open it.
    virtual bool OpenUrl(const QUrl& url) = 0;
};

// The real dialogs; questions go to the program's question interface.
class TWidgetPrompt : public IEditorPrompt {
public:
    int Ask(TQuestionKind kind, const QString& caption, const QString& text, int buttons,
            int defaultButton) override;
    QString ChooseFolder(QWidget* parent, const QString& caption, const QString& start) override;
    QString ChooseOpenFile(QWidget* parent, const QString& caption, const QString& start,
                           const QString& filter) override;
    QStringList ChooseOpenFiles(QWidget* parent, const QString& caption, const QString& start,
                                const QString& filter) override;
    QString ChooseSaveFile(QWidget* parent, const QString& caption, const QString& proposed,
                           const QString& filter) override;
    int RunModal(QDialog& dialog) override;
    bool OpenUrl(const QUrl& url) override;
};

// The editor's prompt interface (the real dialogs unless one is set).
IEditorPrompt& EditorPrompt();
// Sets the interface (not owned); nullptr restores the real dialogs.
void SetEditorPrompt(IEditorPrompt* prompt);
