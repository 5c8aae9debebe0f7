// The main window's folder openers: they work on the selected rule, held
// for the call, and open through the editor's one shell opener.

#include "MainForm.h"

#include "RuleFolders.h"

void TfrmMain::OpenBackupFolder(const QString& path)
{
    OpenRuleBackupFolder(SelectedRule(), path);
}

void TfrmMain::OpenSourceFolder(const QString& source)
{
    OpenRuleSourceFolder(SelectedRule(), source);
}

void TfrmMain::OpenDestinationFolder(int index)
{
    OpenRuleDestinationFolder(SelectedRule(), index);
}

void TfrmMain::mniSettingsClick()
{
    OpenFolderInShell(Folders().Data);
}
