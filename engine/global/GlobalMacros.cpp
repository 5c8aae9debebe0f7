#include "GlobalMacros.h"

#include "GlobalMacrosAudio.h"
#include "GlobalMacrosParams.h"
#include "GlobalPaths.h"
#include "GlobalText.h"
#include "ScriptVars.h"

#include <atomic>

namespace {

std::atomic<TMacroNowFunc> GNowFunc{nullptr};

TDateTime MacroNow()
{
    const TMacroNowFunc f = GNowFunc.load();
    return f ? f() : Now();
}

enum class TExpander { Var, Command, Dest, Path };

// The file expanders run the variable macros over the whole text first and
// their own macros over that result: a script variable may hold a file macro
// ("%SFW.bak"), while a file value is never scanned again.
enum class TPass { All, VarOnly, FileOnly };

struct TMacroInput {
    TExpander Kind = TExpander::Var;
    TPass Pass = TPass::All;
    const TDmPSCVar* PSCVar = nullptr;
    QString FileName, ReadPath, ReadSubPath, DestFileName, WritePath, RuleName, CtrlInfo;
    QString BasePath, FilePath, TagFileName;
    TDateTime FileDateTime = 0;
    bool ForName() const { return Kind == TExpander::Dest || Kind == TExpander::Path; }
};

int ExtDot(const QString& name)
{
    const int dot = name.lastIndexOf(u'.');
    const int slash = name.lastIndexOf(u'/');
    return dot > slash ? dot : -1;
}

QString ExtNoDot(const QString& name)
{
    const int dot = ExtDot(name);
    QString ext = dot < 0 ? QString() : name.mid(dot);
    while (ext.startsWith(u'.')) ext.remove(0, 1);
    return ext;
}

// Characters that must not reach a name: control characters (NUL included),
// "*" and, unless the value is a folder path, "/".
QString CleanNameValue(const QString& value, bool keepSlash)
{
    QString s = value;
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || u == u'*' || (!keepSlash && u == u'/')) c = u'_';
    }
    return s;
}

// A folder path value used in a name: cleaned, without "." and ".." levels.
QString CleanFolderValue(const QString& value)
{
    const QStringList parts = CleanNameValue(value, true).split(u'/');
    QStringList kept;
    for (const QString& p : parts)
        if (p != QLatin1String(".") && p != QLatin1String("..")) kept << p;
    return kept.join(u'/');
}

bool IsDotLevel(const QString& s)
{
    return s == QLatin1String(".") || s == QLatin1String("..");
}

bool HasDotLevel(const QString& path)
{
    for (const QString& p : path.split(u'/'))
        if (IsDotLevel(p.trimmed())) return true;
    return false;
}

// A name whose values made a "." or ".." level of it (a remote file named
// "..") would leave the destination folder: such levels become "_" and "__".
QString MendDotLevels(const QString& name)
{
    QStringList parts = name.split(u'/');
    for (QString& p : parts)
        if (IsDotLevel(p.trimmed())) p = QString(p.trimmed().size(), u'_');
    return parts.join(u'/');
}

QString SubFolder(const QString& folder, int baseLength)
{
    const QString local = LocalPathNoTrailingDelimiter(folder);
    return baseLength >= local.size() ? QString() : local.mid(baseLength);
}

bool FormatDateValue(const QString& token, TDateTime dt, bool forName, QString& value)
{
    TFormatSettings fs = TFormatSettings::Default();
    if (forName && (fs.DateSeparator == u'/' || fs.DateSeparator == u'\\')) fs.DateSeparator = u'-';
    QString text;
    if (!FormatMacroDate(token, dt, fs, text)) return false;
    value = forName ? CleanNameValue(text, false) : text;
    return true;
}

QString VarString(const TDmPSCVar* v, int index)
{
    return v ? v->GetVarString(index) : QString();
}

QString FileContents(const TDmPSCVar* v, int index)
{
    const TFileContents* fc = v ? v->FileContentsParam(index) : nullptr;
    return fc ? fc->FileContents() : QString();
}

bool IsVarCode(const QString& code);

// The value of a token. False when the expander does not know its code (the
// token stays as written); true with value set otherwise (it may equal the
// token, e.g. when a date format failed).
bool Resolve(const QString& token, const TMacroInput& in, QString& value)
{
    const QString code = GetMacroToken(token);
    value = token;
    if (in.Pass != TPass::All && IsVarCode(code) != (in.Pass == TPass::VarOnly)) return false;
    const bool forName = in.ForName();
    const TExpander k = in.Kind;
    const bool cmd = k == TExpander::Command;
    const bool file = k != TExpander::Var;  // "%SFN" and friends: M, D and P
    enum { None, Range, Date, Plain } param = None;
    bool slashOk = false;

    if (code == QLatin1String("%TCD")) {
        FormatDateValue(token, MacroNow(), forName, value);
        return true;
    } else if (code == QLatin1String("%QST")) {
        value = in.PSCVar ? in.PSCVar->VarQuerySQLtxt() : QString();
        param = Range;
    } else if (code == QLatin1String("%SFO")) {
        value = in.PSCVar ? in.PSCVar->VarSourceFileOrder() : QString();
        param = Range;
    } else if (code.size() == 4 && code.startsWith(QLatin1String("%VS")) && code[3] >= u'A' &&
               code[3] <= u'E') {
        value = VarString(in.PSCVar, code[3].unicode() - u'A');
        param = Range;
    } else if (code.size() == 4 && code.startsWith(QLatin1String("%FC")) && code[3] >= u'A' &&
               code[3] <= u'E') {
        value = FileContents(in.PSCVar, code[3].unicode() - u'A');
        param = Range;
    } else if (cmd && code == QLatin1String("%RRN")) {
        value = in.RuleName;
        param = Range;
    } else if (cmd && code == QLatin1String("%SFD")) {
        value = LocalPathNoTrailingDelimiter(in.ReadSubPath);
        param = Range;
    } else if (file && code == QLatin1String("%SFP")) {
        value = cmd ? in.ReadSubPath : in.FilePath;
        param = Range;
        slashOk = true;
    } else if (file && code == QLatin1String("%SFS")) {
        value = cmd ? SubFolder(in.ReadSubPath, in.ReadPath.size())
                    : SubFolder(in.FilePath, LocalPathWithTrailingDelimiter(in.BasePath).size());
        param = Range;
        slashOk = true;
    } else if (cmd && code == QLatin1String("%SPN")) {
        value = in.ReadPath;
        param = Range;
    } else if (cmd && code == QLatin1String("%SDN")) {
        value = LocalPathNoTrailingDelimiter(in.ReadPath);
        param = Range;
    } else if (file && code == QLatin1String("%SFN")) {
        value = in.FileName;
        param = Range;
    } else if (file && code == QLatin1String("%SFW")) {
        value = ExtractNameWithoutExt(in.FileName);
        param = Range;
    } else if (file && code == QLatin1String("%SFE")) {
        value = ExtNoDot(in.FileName);
        param = Plain;
    } else if (file && code == QLatin1String("%SFM")) {
        FormatDateValue(token, in.FileDateTime, forName, value);
        return true;
    } else if (cmd && code == QLatin1String("%DFD")) {
        value = LocalPathNoTrailingDelimiter(in.WritePath);
        param = Range;
    } else if (cmd && code == QLatin1String("%DFP")) {
        value = in.WritePath;
        param = Range;
    } else if (cmd && code == QLatin1String("%LCI")) {
        value = in.CtrlInfo;
        param = Range;
    } else if ((cmd || k == TExpander::Dest) && code == QLatin1String("%DFN")) {
        value = in.DestFileName;
        param = Range;
    } else if (k == TExpander::Dest || k == TExpander::Path) {
        const QString tagFile = k == TExpander::Dest ? in.FileName : in.TagFileName;
        if (!IsTagMacro(code) || tagFile.size() < 4 ||
            tagFile.right(4).compare(QLatin1String(".mp3"), Qt::CaseInsensitive) != 0)
            return false;
        ExpandMP3TagMacro(token, tagFile, in.FilePath, value);
        value = CleanNameValue(value, false);
        return true;
    } else {
        return false;
    }
    if (param == Range) ApplyMacroCharRange(value, token);
    // In folder templates a value may bring levels of its own; the level step drops "." and "..".
    if (forName) value = slashOk ? CleanFolderValue(value) : CleanNameValue(value, k == TExpander::Path);
    return true;
}

bool IsVarCode(const QString& code)
{
    static const QStringList codes = {"%TCD", "%QST", "%SFO", "%VSA", "%VSB", "%VSC", "%VSD",
                                      "%VSE", "%FCA", "%FCB", "%FCC", "%FCD", "%FCE"};
    return codes.contains(code);
}

// The token starting at pos by the common syntax; empty when an open
// parameter has no closing colon and the expander wants no token then.
QString CutToken(const QString& text, int pos, bool emptyWithoutClose)
{
    const QStringView tail = QStringView(text).mid(pos);
    if (tail.size() >= 5 && tail[4] == u':') {
        const qsizetype close = tail.indexOf(u':', 5);
        if (close < 0) return emptyWithoutClose ? QString() : tail.left(5).toString();
        return tail.left(close + 1).toString();
    }
    return tail.left(4).toString();
}

// The token of a folder level's piece: from its "%" to before the next "%",
// shortened from the end until it ends with ":" or has fewer than 5 characters.
QString CutLevelToken(const QString& level, int pos)
{
    const qsizetype next = level.indexOf(u'%', pos + 1);
    QString t = level.mid(pos, next < 0 ? -1 : next - pos).trimmed();
    while (t.size() >= 5 && !t.endsWith(u':')) t = t.chopped(1).trimmed();
    return t;
}

QString ScanPass(const QString& text, const TMacroInput& in, bool levelTokens)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype p = text.indexOf(u'%', i);
        if (p < 0) {
            out += QStringView(text).mid(i);
            break;
        }
        out += QStringView(text).mid(i, p - i);
        QString token;
        // Variable macros keep their own cut everywhere: an open parameter
        // leaves the code and its colon as the token.
        const bool var = IsVarCode(text.mid(p, 4));
        if (levelTokens && !var)
            token = CutLevelToken(text, int(p));
        else
            token = CutToken(text, int(p), in.Kind == TExpander::Command && !var);
        QString value;
        if (!token.isEmpty() && Resolve(token, in, value) && value.compare(token, Qt::CaseInsensitive) != 0) {
            out += value;
            i = p + token.size();
        } else {
            out += u'%';
            i = p + 1;
        }
    }
    return out;
}

QString Scan(const QString& text, const TMacroInput& in, bool levelTokens)
{
    if (in.Kind == TExpander::Var) return ScanPass(text, in, levelTokens);
    TMacroInput pass = in;
    pass.Pass = TPass::VarOnly;
    const QString vars = ScanPass(text, pass, levelTokens);
    pass.Pass = TPass::FileOnly;
    return ScanPass(vars, pass, levelTokens);
}

}  // namespace

bool IsPathMacroCode(const QString& code)
{
    if (IsTagMacro(code)) return true;
    TMacroInput in;
    in.Kind = TExpander::Path;
    QString value;
    return Resolve(code, in, value);
}

void SetMacroNowFunction(TMacroNowFunc func)
{
    GNowFunc.store(func);
}

QString GetMacroToken(const QString& text)
{
    return text.trimmed().left(4);
}

QString ExpandVarMacros(const QString& text, const TDmPSCVar* pscVar)
{
    TMacroInput in;
    in.PSCVar = pscVar;
    return Scan(text, in, false);
}

QString ExpandMacros(const QString& text, const QString& fileName, const QString& readPath,
                     const QString& readSubPath, const QString& destFileName, const QString& writePath,
                     TDateTime fileDateTime, const QString& ruleName, const TDmPSCVar* pscVar,
                     const QString& ctrlInfo)
{
    TMacroInput in;
    in.Kind = TExpander::Command;
    in.PSCVar = pscVar;
    in.FileName = fileName;
    in.ReadPath = readPath;
    in.ReadSubPath = readSubPath;
    in.DestFileName = destFileName;
    in.WritePath = writePath;
    in.FileDateTime = fileDateTime;
    in.RuleName = ruleName;
    in.CtrlInfo = ctrlInfo;
    return Scan(text, in, false);
}

QString ExpandDestMacros(const QString& text, const QString& basePath, const QString& filePath,
                         const QString& fileName, const QString& destFileName, TDateTime fileDateTime,
                         const TDmPSCVar* pscVar)
{
    TMacroInput in;
    in.Kind = TExpander::Dest;
    in.PSCVar = pscVar;
    in.BasePath = basePath;
    in.FilePath = filePath;
    in.FileName = fileName;
    in.DestFileName = destFileName;
    in.FileDateTime = fileDateTime;
    const QString out = Scan(text, in, false);
    return HasDotLevel(text) ? out : MendDotLevels(out);
}

QString ExpandPathMacros(const QString& pathTemplate, bool enabled, const QString& basePath,
                         const QString& filePath, const QString& tagFileName, const QString& fileName,
                         TDateTime fileDateTime, const TDmPSCVar* pscVar)
{
    if (!enabled) return {};
    TMacroInput in;
    in.Kind = TExpander::Path;
    in.PSCVar = pscVar;
    in.BasePath = basePath;
    in.FilePath = filePath;
    in.TagFileName = tagFileName;
    in.FileName = fileName;
    in.FileDateTime = fileDateTime;
    QString templ = pathTemplate;
    templ.replace(u'\\', u'/');
    QString result;
    for (const QString& level : templ.split(u'/')) {
        const QString expanded = Scan(level, in, true);
        // A value may bring its own levels ("%SFS"); each is trimmed, and
        // empty, "." and ".." levels are dropped so the path cannot climb.
        for (const QString& part : expanded.split(u'/')) {
            const QString p = CleanNameValue(part, false).trimmed();
            if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..")) continue;
            result += p + u'/';
        }
    }
    return result;
}
