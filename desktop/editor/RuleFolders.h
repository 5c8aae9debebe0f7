#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QObject;
class TDmPSCVar;
class TDmRule;

// Opening the places a rule reads from and writes to. Every folder opened in
// the desktop's file manager goes through OpenFolderInShell; each thing that
// cannot be opened is named in one message.

// What stands in the way of opening one folder text (already expanded);
// empty when it is an existing folder. zipPath: a file opens the folder it
// lies in (an archive named where a folder was expected).
QString FolderOpenProblem(const QString& folder, bool zipPath = false);

// The folder text with its variable macros expanded, cut at ";" into its
// trimmed, non-empty items.
QStringList FoldersOfText(const QString& text, const TDmPSCVar* vars);

// Opens every folder of the text (macros expanded, ";" list split) that
// exists; a missing, relative or file entry, and a folder the desktop
// refused to open, are named in a message. True when every entry opened.
bool OpenFolderInShell(const QString& text, const TDmPSCVar* vars = nullptr, bool zipPath = false);

// The rule's source: a folder source opens its module's folders; FTP and
// SFTP sources open their remote browser.
void OpenRuleSourceFolder(const std::shared_ptr<TDmRule>& rule, const QString& source);
// Destination entry index (from 0): a folder or ZIP destination opens its
// folder, FTP and SFTP their remote browser; an index outside the list does nothing.
void OpenRuleDestinationFolder(const std::shared_ptr<TDmRule>& rule, int index);
// What opens an FTP or SFTP module's folder (the browser windows, set by the
// program); unset, the user is told it is not available.
using TRemoteBrowserOpener = std::function<void(const std::shared_ptr<TDmRule>& rule, QObject* module, bool source)>;
void SetRemoteBrowserOpener(TRemoteBrowserOpener opener);
// The backup folder (macros of the rule's variables expanded).
void OpenRuleBackupFolder(const std::shared_ptr<TDmRule>& rule, const QString& path);
