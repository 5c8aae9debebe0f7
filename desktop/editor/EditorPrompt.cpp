/*
 * Routes the editor's questions, choosers and modal dialogs either to real Qt dialogs or to a
 * replacement set at run time. Callers fetch the interface through EditorPrompt(), which looks at
 * one global pointer on each call, so a replacement takes effect from the next call on.
 */
#include "EditorPrompt.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QUrl>

namespace {
// Not owned: whoever sets it must keep the object alive until another pointer or nullptr is set.
IEditorPrompt* gPrompt = nullptr;
}

int TWidgetPrompt::Ask(TQuestionKind kind, const QString& caption, const QString& text, int buttons,
                       int defaultButton)
{
    return UserQuestion().Ask(kind, caption, text, buttons, defaultButton);
}

QString TWidgetPrompt::ChooseFolder(QWidget* parent, const QString& caption, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

QString TWidgetPrompt::ChooseOpenFile(QWidget* parent, const QString& caption, const QString& start,
                                      const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, start, filter);
}

QStringList TWidgetPrompt::ChooseOpenFiles(QWidget* parent, const QString& caption, const QString& start,
                                           const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, start, filter);
}

QString TWidgetPrompt::ChooseSaveFile(QWidget* parent, const QString& caption, const QString& proposed,
                                      const QString& filter)
{
    // The overwrite question is the editor's own.
    return QFileDialog::getSaveFileName(parent, caption, proposed, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

int TWidgetPrompt::RunModal(QDialog& dialog)
{
    // Blocks in a nested event loop until the dialog closes, so timers and queued calls still run
    // meanwhile.
    return dialog.exec();
}

bool TWidgetPrompt::OpenUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

IEditorPrompt& EditorPrompt()
{
    // Built on first use and kept until the program ends, so the returned reference stays valid.
    static TWidgetPrompt widgets;
    return gPrompt ? *gPrompt : widgets;
}

void SetEditorPrompt(IEditorPrompt* prompt)
{
    gPrompt = prompt;
}
