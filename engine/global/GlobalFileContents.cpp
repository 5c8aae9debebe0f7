/*
 * Loads the text of files into the file parameters of a variable set. UpdateUserParams picks the
 * parameters whose update mode matches, and LoadFileContents resolves the file name or wildcard,
 * compares checksums when asked to, and joins the decoded files into one text. Each parameter
 * carries its own stamp of checksums from one run to the next. Outcomes are appended to two
 * message strings, which UpdateUserParams empties once at the start, so they cover all parameters
 * of a run.
 */
#include "GlobalFileContents.h"

#include "GlobalLists.h"
#include "GlobalMacros.h"
#include "ScriptVars.h"
#include "UnitFiltersMasks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

constexpr qint64 kMaxContentsBytes = 64LL * 1024 * 1024;

// UTF-8 unless a byte-order mark names another encoding; the mark is dropped.
QString DecodeText(const QByteArray& bytes)
{
    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(marked.value_or(QStringConverter::Utf8));
    QString text = decoder.decode(bytes);
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    return text;
}

}  // namespace

QStringList FileContentsNames(const QString& fileName, const TDmPSCVar* vars)
{
    const QString name = ExpandVarMacros(fileName.trimmed(), vars);
    const QFileInfo info(name);
    const QString pattern = info.fileName();
    // Without a wildcard the name is returned whether or not the file exists; LoadFileContents
    // sorts that out. Wildcards count only in the last part of the path.
    if (!pattern.contains(QLatin1Char('*')) && !pattern.contains(QLatin1Char('?'))) return {name};
    TMask mask;
    // A mask that cannot be built gives an empty list, which the loader treats like missing files.
    if (!mask.Build(pattern)) return {};
    QStringList names;
    const QDir folder = info.dir();
    // Sorting by name fixes the order in which the contents are joined and the checksums are
    // strung together; without it the stamp could differ for unchanged files. Subfolders are not
    // searched.
    for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        if (mask.Matches(entry)) names << folder.filePath(entry);
    return names;
}

void LoadFileContents(const TDmPSCVar* vars, TFileContents& fc, QString& info, QString& errInfo)
{
    const QStringList names = FileContentsNames(fc.Filename(), vars);
    const QString list = names.join(QLatin1Char(','));
    QStringList existing;
    for (const QString& n : names)
        if (!n.trimmed().isEmpty() && QFileInfo(n).isFile()) existing << n;
    QString stamp;
    if (fc.ReloadWhenChanges()) {
        // One checksum and a semicolon per file, as in "1A2B3C4D;5E6F7A8B;", so a file that is
        // added or removed changes the stamp too.
        for (const QString& n : existing) stamp += TryGetFileCrc32(n) + QLatin1Char(';');
        // The emptiness check is needed because no files give an empty stamp, which would equal
        // the empty stored one and skip the handling of missing files below.
        if (!existing.isEmpty() && stamp == fc.CRC32()) {
            info += QStringLiteral("UpdateUserParam Filename(s) ") + list + QStringLiteral(" no changes;");
            return;
        }
    }
    if (existing.isEmpty()) {
        info += QStringLiteral("UpdateUserParam Filename(s) ") + list + QStringLiteral(" doesn't exists;");
        // Without this setting the parameter keeps its last contents. The stamp is dropped in
        // either case, so files that come back are loaded even if they are unchanged.
        if (fc.ClearIfFileNotExists()) fc.SetFileContents(QString());
        fc.SetCRC32(QString());
        return;
    }
    QString contents;
    bool failed = false;
    for (const QString& n : existing) {
        QFile file(n);
        if (!file.open(QIODevice::ReadOnly)) {
            errInfo += QStringLiteral("UpdateUserParam LoadFromFile ") + n + QStringLiteral(" Exception Error: ") +
                       file.errorString().trimmed() + QLatin1Char(';');
            failed = true;
            continue;
        }
        // One byte more than a parameter takes tells a file that is too large
        // (also one that grew since it was listed).
        const QByteArray bytes = file.read(kMaxContentsBytes + 1);
        QString why;
        if (file.error() != QFileDevice::NoError)
            why = file.errorString().trimmed();
        else if (bytes.size() > kMaxContentsBytes)
            why = QStringLiteral("the file is larger than 64 MiB");
        if (!why.isEmpty()) {
            errInfo += QStringLiteral("UpdateUserParam LoadFromFile ") + n + QStringLiteral(" Exception Error: ") +
                       why + QLatin1Char(';');
            failed = true;
            continue;
        }
        contents += DecodeText(bytes);
        info += QStringLiteral("UpdateUserParam Filename ") + n + QStringLiteral(" successful;");
    }
    // Readable files are joined in name order with nothing between them; a file that failed adds
    // only its error message.
    fc.SetFileContents(contents);
    // A file that could not be read must be read again next time.
    if (fc.ReloadWhenChanges()) fc.SetCRC32(failed ? QString() : stamp);
}

void UpdateUserParams(TDmPSCVar& vars, int mode, QString& info, QString& errInfo)
{
    info.clear();
    errInfo.clear();
    for (int i = 0; i < 5; ++i) {
        TFileContents* fc = vars.FileContentsParam(i);
        // A slot may have no parameter object, hence the null check before its mode is asked for.
        if (fc && fc->UpdateMode() == mode) LoadFileContents(&vars, *fc, info, errInfo);
    }
}

void TDmPSCVar::UpdateUserParams(int mode, QString& info, QString& errInfo)
{
    ::UpdateUserParams(*this, mode, info, errInfo);
}

void TDmPSCVar::LoadFileContents(TFileContents& fc, QString& info, QString& errInfo) const
{
    ::LoadFileContents(this, fc, info, errInfo);
}
