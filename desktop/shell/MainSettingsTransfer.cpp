// The main window's settings export and import.

#include "MainForm.h"

#include "GlobalProgram.h"
#include "UserQuestion.h"

void TfrmMain::mniExportSettingsClick()
{
    UserQuestion().Inform(TQuestionKind::Information, ProgramBaseName(), NotAvailableText(QStringLiteral("Export Settings")));
}

void TfrmMain::mniImportSettingsClick()
{
    UserQuestion().Inform(TQuestionKind::Information, ProgramBaseName(), NotAvailableText(QStringLiteral("Import Settings")));
}
