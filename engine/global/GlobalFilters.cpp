/*
 * Answers yes or no for one name against mask lists, regular expressions or the texts of loaded
 * files. Mask texts go through BuildMaskArray first, and the matching functions then read the
 * resulting arrays without changing them. Broken masks and patterns are decided so that an exclude
 * side refuses the name rather than letting it slip by. The functions keep no state between calls,
 * but the regular expression test leaves its subject, options and pattern in an object the caller
 * passes in.
 */
#include "GlobalFilters.h"

#include "GlobalDebug.h"
#include "GlobalMacros.h"
#include "ScriptVars.h"
#include "StringList.h"
#include "SysUtils.h"
#include "UnitFilters.h"
#include "UnitFiltersRegEx.h"

namespace {

// Trim as the run-time library does it: every character up to U+0020 at both ends.
QStringView TrimView(QStringView s)
{
    // The result is a view into the caller's characters, so it must not outlive that text. Blank
    // text gives an empty view.
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s[b].unicode() <= 0x20) ++b;
    while (e > b && s[e - 1].unicode() <= 0x20) --e;
    return s.mid(b, e - b);
}

QString WithTrailingSlash(const QString& path)
{
    // A blank path stays empty instead of turning into "/", which would make a relative name
    // absolute and give DirMatchesMasks a root to strip.
    const QString p = Trim(path);
    if (p.isEmpty() || p.endsWith(QLatin1Char('/'))) return p;
    return p + QLatin1Char('/');
}

bool AnyFormMatches(const TMaskArray& masks, const QString* forms, int count)
{
    for (const TMask& m : masks)
        for (int i = 0; i < count; ++i)
            if (m.Matches(forms[i])) return true;
    return false;
}

const TFileContents* ContentsById(const TDmPSCVar* vars, int id)
{
    // Ids count from 1 while the parameter index counts from 0, so id 5 reads index 4.
    if (!vars || id < 1 || id > 5) return nullptr;
    return vars->FileContentsParam(id - 1);
}

// One side of the contents test: whether the key occurs in the contents.
// Answers through found; false when the side does not apply (id off or out of range).
bool ContentsSide(const TDmPSCVar* vars, int id, bool addPath, bool ignoreEmpty, const QString& path,
                  const QString& name, bool& passEmpty, bool& found)
{
    passEmpty = false;
    found = false;
    if (id < 1 || id > 5) return false;
    // Without variables the contents count as empty, but the side still applies: an include side
    // then fails unless ignoreEmpty is on.
    const TFileContents* fc = ContentsById(vars, id);
    const QString contents = fc ? fc->FileContents() : QString();
    if (ignoreEmpty && TrimView(contents).isEmpty()) {
        passEmpty = true;
        return true;
    }
    // Path and name are joined as they are, so path must bring its own trailing "/": "/in" and
    // "a.txt" would search for "/ina.txt".
    found = ContentsHoldKey(contents, addPath ? path + name : name);
    return true;
}

}  // namespace

QString AdjustFileMask(const QString& Prefix, bool Debug, const QString& MaskText, const QString& Separator,
                       const QString& Replacement)
{
    DebugLog(Debug, Prefix + QStringLiteral("AdjustFileMask, Adjust File Mask ") + MaskText);
    QString result = Trim(MaskText);
    // An empty separator has to be kept out: every text starts with it and removing it shortens
    // nothing, so the loop would not end. With "/" replaced by "|", "//a/b" becomes "a/b", then
    // "a/b/", then "a|b|". The closing separator is added before the replacement so that it is
    // replaced too.
    if (!Separator.isEmpty()) {
        while (result.startsWith(Separator)) result.remove(0, Separator.size());
        if (!result.isEmpty() && !result.endsWith(Separator)) result += Separator;
        result.replace(Separator, Replacement, Qt::CaseSensitive);
    }
    DebugLog(Debug, Prefix + QStringLiteral("AdjustFileMask, Adjusted File Mask to: ") + result);
    return result;
}

void FreeMaskArray(TMaskArray& Masks)
{
    Masks.Clear();
}

bool BuildMaskArray(const QString& MaskText, const QString& DefaultMask, TMaskArray& Masks,
                    QString* ErrorText)
{
    FreeMaskArray(Masks);
    for (QStringView item : QStringView(MaskText).tokenize(u';')) {
        const QString text = TrimView(item).toString();
        if (text.isEmpty()) continue;
        TMask mask;
        QString why;
        if (mask.Build(text, &why)) {
            Masks.Add(mask);
        } else {
            Masks.AddInvalid(text);
            if (ErrorText) {
                if (!ErrorText->isEmpty()) ErrorText->append(QLatin1Char('\n'));
                ErrorText->append(QStringLiteral("Invalid file mask: ") + why);
            }
        }
    }
    // A list whose masks are all broken does not fall back to the default, which could accept
    // names the user never asked for.
    if (Masks.IsEmpty() && !Masks.HasInvalid() && !Trim(DefaultMask).isEmpty()) {
        TMask mask;
        if (mask.Build(Trim(DefaultMask))) Masks.Add(mask);
    }
    return !Masks.HasInvalid();
}

bool MaskTextIsValid(const QString& MaskText, QString* ErrorText)
{
    TMaskArray masks;
    return BuildMaskArray(MaskText, QString(), masks, ErrorText);
}

bool FileMatchesMasks(const QString& Name, const TMaskArray& InclMasks, const TMaskArray& ExclMasks)
{
    // Broken masks are not among the usable ones, so AnyMatches cannot report them and HasInvalid
    // must be asked separately.
    if (ExclMasks.HasInvalid() || ExclMasks.AnyMatches(Name)) return false;
    return InclMasks.AnyMatches(Name);
}

bool DirMatchesMasks(const QString& Root, const QString& Folder, const QString& Name,
                     const TMaskArray& InclMasks, const TMaskArray& ExclMasks)
{
    if (ExclMasks.HasInvalid()) return false;
    QString n = Trim(Name);
    while (n.endsWith(QLatin1Char('/'))) n = Trim(n.chopped(1));
    if (!Trim(Folder).isEmpty())
        while (n.startsWith(QLatin1Char('/'))) n = Trim(n.mid(1));
    const QString f = WithTrailingSlash(Folder);
    const QString p = f + n;
    const QString ps = p + QLatin1Char('/');
    // The root's closing "/" keeps "/data" from being stripped off "/database". With root "/data",
    // folder "/data/in" and name "sub/", the forms are "sub", "/data/in/sub", "/data/in/sub/",
    // "in/sub" and "in/sub/". Outside the root the last two repeat the full path.
    const QString r = WithTrailingSlash(Root);
    QString rp = p;
    QString rps = ps;
    if (!r.isEmpty() && p.startsWith(r)) {
        rp = p.mid(r.size());
        rps = ps.mid(r.size());
    }
    const QString forms[5] = {n, p, ps, rp, rps};
    if (AnyFormMatches(ExclMasks, forms, 5)) return false;
    return AnyFormMatches(InclMasks, forms, 5);
}

bool RegExNameFilterMatches(bool Default, TPerlRegEx* RegEx, const QString& Name, const QString& PatternText,
                            int Options, const TDmPSCVar* Vars, QString* ErrorText)
{
    if (Trim(PatternText).isEmpty()) return Default;
    TStringList items;
    items.SetCommaText(PatternText);
    TPerlRegEx own;
    TPerlRegEx* rx = RegEx ? RegEx : &own;
    rx->SetSubject(Name);
    unsigned opts = rx->Options();
    // Changes just the four bits the filter controls; other options already set on the object stay
    // as they were.
    const auto setBit = [&opts](bool on, unsigned bit) { opts = on ? (opts | bit) : (opts & ~bit); };
    setBit(Options & 1, TPerlRegEx::preCaseLess);
    setBit(Options & 2, TPerlRegEx::preExtended);
    setBit(Options & 4, TPerlRegEx::preAnchored);
    setBit(Options & 8, TPerlRegEx::preUnGreedy);
    rx->SetOptions(opts);
    for (int i = 0; i < items.Count(); ++i) {
        if (items[i].isEmpty()) continue;
        // Macros are expanded after the list is split, so a comma inside a variable's value does
        // not cut a pattern in two.
        rx->SetRegEx(ExpandVarMacros(items[i], Vars));
        if (rx->Match()) return true;
        if (!rx->ErrorMessage().isEmpty()) {
            // On the include side the loop goes on after a broken pattern, so a later one can
            // still accept the name.
            if (ErrorText) {
                if (!ErrorText->isEmpty()) ErrorText->append(QLatin1Char('\n'));
                ErrorText->append(QStringLiteral("Invalid regular expression \"%1\": %2")
                                      .arg(rx->RegEx(), rx->ErrorMessage()));
            }
            // A broken exclude pattern must not let the file through.
            if (!Default) return true;
        }
    }
    return false;
}

bool ContentsHoldKey(const QString& Contents, const QString& Key)
{
    // A search for an empty text succeeds in any contents, so an empty key is turned away first.
    if (Key.isEmpty()) return false;
    return Contents.contains(Key, Qt::CaseInsensitive);
}

bool FileContentsFilterMatches(const TFileFilter* Filter, const QString& Path, const QString& Name,
                               const TDmPSCVar* Vars)
{
    if (!Filter) return true;
    bool passEmpty = false;
    bool found = false;
    // The exclude side can only refuse; contents skipped as empty or without the key leave the
    // decision to the include side.
    if (ContentsSide(Vars, Filter->ExclFCFileContentsId(), Filter->ExclFCAddFilePath(),
                     Filter->ExclFCIgnoreEmpty(), Path, Name, passEmpty, found) &&
        !passEmpty && found)
        return false;
    // Reusing passEmpty and found is fine because ContentsSide resets both before anything else.
    // An include side that is off accepts the name.
    if (ContentsSide(Vars, Filter->InclFCFileContentsId(), Filter->InclFCAddFilePath(),
                     Filter->InclFCIgnoreEmpty(), Path, Name, passEmpty, found))
        return passEmpty || found;
    return true;
}
