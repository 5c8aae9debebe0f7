/*
 * Opens the places a rule works with in the desktop's file manager or in a remote browser. The
 * source and destination entry points look at the kind of the entry text: folder kinds, and ZIP
 * destinations, go to OpenFolderInShell, FTP and SFTP kinds go to OpenRemoteBrowser, and other
 * kinds get a message. OpenFolderInShell expands and splits the text, checks each folder and
 * gathers the problems into one message. The one piece of shared state is the remote browser
 * opener, which has to be set through SetRemoteBrowserOpener before remote entries can open.
 */
#include "RuleFolders.h"

#include "EditorPrompt.h"
#include "GlobalKinds.h"
#include "GlobalMacros.h"
#include "GlobalProgram.h"
#include "Persistent.h"
#include "RuleObject.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

void Tell(const QString& text)
{
    EditorPrompt().Inform(TQuestionKind::Information, ProgramBaseName(), text);
}

// The opener lives in a function-local static, so it exists, empty, from the first call on,
// whatever the order of start-up. The reference lets SetRemoteBrowserOpener replace it in place.
TRemoteBrowserOpener& Opener()
{
    static TRemoteBrowserOpener opener;
    return opener;
}

void OpenRemoteBrowser(const std::shared_ptr<TDmRule>& rule, QObject* module, const QString& tag, bool source)
{
    // Any tag other than "[SFTP]" counts as FTP; the kind only words the messages and is not
    // passed to the opener.
    const QString kind = tag == QLatin1String("[SFTP]") ? QStringLiteral("SFTP") : QStringLiteral("FTP");
    if (!Opener()) return Tell(QStringLiteral("Visual") + kind + QStringLiteral(" is not available yet"));
    // The module goes with settings that could be read; without it there is
    // nothing to connect with.
    if (!module) return Tell(QStringLiteral("The ") + kind + QStringLiteral(" settings of this folder are not loaded"));
    Opener()(rule, module, source);
}

QString ModulePath(const QObject* module, const QString& fallback)
{
    // A module's Path wins even when it is empty; the text of the entry counts only when there is
    // no module.
    return module ? Published::Get(module, QStringLiteral("Path")).toString() : fallback;
}

// The text after the leading "[...]" (after the id of a destination entry).
QString TextAfterTag(const QString& text)
{
    // For "[X]/data" this gives "/data". Text without a bracket gives an empty string, which
    // OpenFolderInShell then reports as no folder set.
    const int close = text.indexOf(QLatin1Char(']'));
    return close < 0 ? QString() : text.mid(close + 1);
}

}  // namespace

void SetRemoteBrowserOpener(TRemoteBrowserOpener opener)
{
    Opener() = std::move(opener);
}

QString FolderOpenProblem(const QString& folder, bool zipPath)
{
    if (folder.isEmpty()) return QStringLiteral("No folder is set");
    // Tested before the file system is asked, because QFileInfo would resolve a relative path
    // against the program's working directory.
    if (QDir::isRelativePath(folder)) return QStringLiteral("Not an absolute folder: ") + folder;
    const QFileInfo info(folder);  // a link counts as what it points to
    if (!info.exists()) return QStringLiteral("Folder not available: ") + folder;
    if (!info.isDir() && !zipPath) return QStringLiteral("Not a folder but a file: ") + folder;
    return QString();
}

QStringList FoldersOfText(const QString& text, const TDmPSCVar* vars)
{
    QStringList out;
    // Macros are expanded before the cut, so one macro whose value holds ";" yields several
    // folders. "/a; ;/b " gives "/a" and "/b".
    for (const QString& item : ExpandVarMacros(text, vars).split(QLatin1Char(';'))) {
        const QString t = item.trimmed();
        if (!t.isEmpty()) out.append(t);
    }
    return out;
}

bool OpenFolderInShell(const QString& text, const TDmPSCVar* vars, bool zipPath)
{
    QStringList folders = FoldersOfText(text, vars);
    // An empty list gets one empty item, so the loop reports that no folder is set instead of
    // returning true without opening anything.
    if (folders.isEmpty()) folders.append(QString());
    QStringList problems;
    for (const QString& folder : folders) {
        QString problem = FolderOpenProblem(folder, zipPath);
        if (problem.isEmpty()) {
            const QFileInfo info(folder);
            // A file gets this far only with zipPath: "/out/x.zip" opens "/out".
            const QString dir = info.isDir() ? folder : info.absolutePath();
            // False outside a desktop session (as root, over ssh): say so.
            if (!EditorPrompt().OpenUrl(QUrl::fromLocalFile(dir)))
                problem = QStringLiteral("The folder could not be opened: ") + dir;
        }
        if (!problem.isEmpty()) problems.append(problem);
    }
    if (!problems.isEmpty())
        EditorPrompt().Inform(TQuestionKind::Error, ProgramBaseName(), problems.join(QLatin1Char('\n')));
    return problems.isEmpty();
}

void OpenRuleSourceFolder(const std::shared_ptr<TDmRule>& rule, const QString& source)
{
    if (!rule) return;
    if (IsWIN(source)) {
        OpenFolderInShell(ModulePath(rule->Slot(QStringLiteral("DmWINGet")), TextAfterTag(source)),
                          rule->PSCVar());
        return;
    }
    if (IsFTP(source)) return OpenRemoteBrowser(rule, rule->Slot(QStringLiteral("DmFTPGet")), QStringLiteral("[FTP]"), true);
    if (IsSFTP(source))
        return OpenRemoteBrowser(rule, rule->Slot(QStringLiteral("DmSFTPGet")), QStringLiteral("[SFTP]"), true);
    const int close = source.indexOf(QLatin1Char(']'));
    Tell(QStringLiteral("This source has no folder to open: ") +
         (source.startsWith(QLatin1Char('[')) && close > 0 ? source.left(close + 1) : source.left(40)));
}

void OpenRuleDestinationFolder(const std::shared_ptr<TDmRule>& rule, int index)
{
    if (!rule) return;
    // The entry and its module are read at once: the list may change later.
    const TStringList* entries = rule->DmRuleOptions->Destinations();
    if (index < 0 || index >= entries->Count()) return;
    const QString entry = entries->Get(index);
    // Null when nothing is attached or the object is no QObject; a folder entry then falls back on
    // its own text, a remote one is reported as not loaded.
    QObject* module = dynamic_cast<QObject*>(entries->Objects(index));
    if (IsWIN(entry) || IsZIP(entry)) {
        OpenFolderInShell(ModulePath(module, TextAfterTag(entry)), rule->PSCVar(), IsZIP(entry));
        return;
    }
    if (IsFTP(entry)) return OpenRemoteBrowser(rule, module, QStringLiteral("[FTP]"), false);
    if (IsSFTP(entry)) return OpenRemoteBrowser(rule, module, QStringLiteral("[SFTP]"), false);
    const int open = entry.indexOf(QLatin1Char('['));
    // The tag may follow an id here: in "3[X]abc" open is 1 and close is 3, so "[X]" is shown.
    // Without a complete tag the first 40 characters stand in.
    const int close = entry.indexOf(QLatin1Char(']'), open);
    Tell(QStringLiteral("This destination has no folder to open: ") +
         (open >= 0 && close > open ? entry.mid(open, close - open + 1) : entry.left(40)));
}

void OpenRuleBackupFolder(const std::shared_ptr<TDmRule>& rule, const QString& path)
{
    // A missing rule does not stop this one: the path is still opened, with no rule variables for
    // the expansion.
    OpenFolderInShell(path, rule ? rule->PSCVar() : nullptr);
}
