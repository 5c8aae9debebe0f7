/*
 * Assembles the fixed lists of macros from shared groups, so that a token reads the same wherever
 * it is offered. Singles looks tokens up in one table, the group functions generate the date, tag,
 * variable and file-content entries, and Make joins the parts in the order given. The accessors
 * keep their result in a function-local static and hand out a const reference to it, which stays
 * valid until program exit. CreateMacroLists merely calls the accessors, so skipping it changes
 * when the lists are built, not what they hold.
 */
#include "GlobalMacrosLists.h"

#include <initializer_list>

namespace {

using TEntries = QStringList;

QString Entry(const char* shortName, const char* description)
{
    return QString::fromLatin1(shortName) + u';' + QString::fromLatin1(description);
}

// Gives ten entries: the bare code, the plain pattern, and four steps with two signs. One of them
// is "%TCD:[IncDay+1]mmddyyyy:;Time, Current Date mmddyyyy (Adjustible)".
TEntries DateGroup(const char* code, const char* description)
{
    const QString c = QString::fromLatin1(code);
    const QString adjustable = QString::fromLatin1(description) + QStringLiteral(" mmddyyyy (Adjustible)");
    TEntries r{c + u';' + QString::fromLatin1(description), c + QStringLiteral(":mmddyyyy:;") + adjustable};
    // The step names must stay ones that ApplyModifiers in GlobalMacrosParams.cpp knows, or the
    // offered macro would keep its brackets in the pattern.
    for (const char* step : {"IncMinute", "IncDay", "IncMonth", "IncYear"})
        for (const char* sign : {"+1", "-1"})
            r << c + QStringLiteral(":[%1%2]mmddyyyy:;").arg(QLatin1String(step), QLatin1String(sign)) +
                     adjustable;
    return r;
}

TEntries TimeGroup()
{
    return DateGroup("%TCD", "Time, Current Date");
}
TEntries ModifiedGroup()
{
    return DateGroup("%SFM", "Source, File Modified Date");
}

// Holds the same seven codes as TagCodes in GlobalMacrosAudio.cpp; a new tag macro has to be added
// in both places.
TEntries TagGroup()
{
    return {Entry("%MST", "MP3 ID3V2, Song Title"),    Entry("%MAT", "MP3 ID3V2, Album Title"),
            Entry("%MLA", "MP3 ID3V2, Lead Artist"),   Entry("%MAC", "MP3 ID3V2, Author Composer"),
            Entry("%MYR", "MP3 ID3V2, Year Released"), Entry("%MSG", "MP3 ID3V2, Song Genre"),
            Entry("%MTN", "MP3 ID3V2, Track Number")};
}

TEntries VarGroup()
{
    TEntries r;
    // One arg call fills both "%1" places, giving "%VSA;Var, String A" up to E. The "%V" is left
    // alone because arg takes a percent sign as a marker only before a number.
    for (char c = 'A'; c <= 'E'; ++c) r << QStringLiteral("%VS%1;Var, String %1").arg(QLatin1Char(c));
    return r;
}

TEntries ContentsGroup()
{
    TEntries r;
    for (char c = 'A'; c <= 'E'; ++c)
        r << QStringLiteral("%FC%1;Rule Parameter, FileContents %1").arg(QLatin1Char(c));
    return r;
}

// The match is on the full literal, so a form with a range such as "%SFN:1-1:" needs its own row.
// A token without a row gives an empty string, which Singles would still add as a blank entry.
QString Single(const char* token)
{
    static const struct {
        const char* token;
        const char* description;
    } singles[] = {
        {"%SFS", "Source, SubDirectory"},
        {"%SFS:1-1:", "Source, SubDirectory: begin pos. - End pos."},
        {"%SFS:1-0:", "Source, SubDirectory: First Source SubDirectory Part"},
        {"%SFN", "Source, File Name"},
        {"%SFN:1-1:", "Source, File Name: begin pos. - End pos."},
        {"%SFW", "Source, File name Without extention"},
        {"%SFW:1-1:", "Source, File name Without extention: begin pos. - End pos."},
        {"%SFE", "Source, File Extension"},
        {"%SFP", "Source, File Path"},
        {"%SFP:1-1:", "Source, File Path: begin pos. - End pos."},
        {"%SFD", "Source, File Directory"},
        {"%SDN", "Source, Directory Name (Exclude Delimiter)"},
        {"%SPN", "Source, Path Name (Include Delimiter)"},
        {"%DFN", "Destination, File Name"},
        {"%DFN:1-1:", "Destination, File Name: begin pos. - End pos."},
        {"%DFP", "Destination, File Path (Include Delimiter)"},
        {"%DFD", "Destination, File Directory"},
        {"%RRN", "Rule, Rule Name"},
        {"%SFC", "Source, File Content"},
        {"%SFZ", "Source, File siZe"},
        {"%CSC", "Counter, Successful Count"},
        {"%LRT", "Log, RunTime"},
        {"%LRT:1-1:", "Log, RunTime"},
        {"%LCI", "Log, Control Info"},
    };
    for (const auto& s : singles)
        if (qstrcmp(s.token, token) == 0) return Entry(s.token, s.description);
    return {};
}

TStringList Make(std::initializer_list<TEntries> parts)
{
    TStringList l;
    for (const TEntries& p : parts) l.AddStrings(p);
    return l;
}

TEntries Singles(std::initializer_list<const char*> tokens)
{
    TEntries r;
    for (const char* t : tokens) r << Single(t);
    return r;
}

}  // namespace

// The static is initialised once even when several threads arrive together; later calls only
// return the reference.
const TStringList& MacroListSubDir()
{
    static const TStringList list =
        Make({Singles({"%SFS", "%SFS:1-1:", "%SFS:1-0:", "%SFN", "%SFN:1-1:", "%SFW", "%SFW:1-1:"}),
              TimeGroup(), ModifiedGroup(), Singles({"%SFE"}), TagGroup(), VarGroup()});
    return list;
}

// The same choices as MacroListSubDir without the audio tags.
const TStringList& MacroListBackupSubDir()
{
    static const TStringList list =
        Make({Singles({"%SFS", "%SFS:1-1:", "%SFS:1-0:", "%SFN", "%SFN:1-1:", "%SFW", "%SFW:1-1:"}),
              TimeGroup(), ModifiedGroup(), Singles({"%SFE"}), VarGroup()});
    return list;
}

// Adds the destination name and source path to the sub-folder choices, but leaves out "%SFS:1-0:".
const TStringList& MacroListRename()
{
    static const TStringList list =
        Make({Singles({"%SFS", "%SFS:1-1:", "%SFN", "%SFN:1-1:", "%SFW", "%SFW:1-1:", "%DFN",
                       "%DFN:1-1:", "%SFP", "%SFP:1-1:"}),
              TimeGroup(), ModifiedGroup(), Singles({"%SFE"}), TagGroup(), VarGroup()});
    return list;
}

// Plain tokens alone: no ranges, dates, tags or variables.
const TStringList& MacroListCommand()
{
    static const TStringList list =
        Make({Singles({"%SDN", "%SPN", "%SFD", "%SFP", "%SFS", "%SFN", "%SFW", "%SFE", "%DFN", "%DFP"})});
    return list;
}

// Offers nothing that depends on a source file. MacroListFileFilter has the same content but is a
// separate object, so a change to one does not reach the other.
const TStringList& MacroListDirFilter()
{
    static const TStringList list = Make({TimeGroup(), VarGroup()});
    return list;
}

const TStringList& MacroListFileFilter()
{
    static const TStringList list = Make({TimeGroup(), VarGroup()});
    return list;
}

const TStringList& MacroListRuleParam()
{
    static const TStringList list = Make({TimeGroup(), VarGroup(), ContentsGroup()});
    return list;
}

// The one list with the rule name, file content and size, counter and log tokens.
const TStringList& MacroListMail()
{
    static const TStringList list = Make(
        {Singles({"%RRN", "%SFD", "%SFP", "%SFS", "%SFS:1-1:", "%SFN", "%SFN:1-1:", "%SFW",
                  "%SFW:1-1:", "%SFE", "%SFC", "%SFZ", "%DFD", "%DFP", "%CSC", "%LRT", "%LRT:1-1:", "%LCI"}),
         TimeGroup(), ModifiedGroup(), TagGroup(), VarGroup(), ContentsGroup()});
    return list;
}

// The returned references are not needed here. A new accessor should get a call too, otherwise its
// list is built by whichever thread asks first.
void CreateMacroLists()
{
    MacroListSubDir();
    MacroListBackupSubDir();
    MacroListRename();
    MacroListCommand();
    MacroListDirFilter();
    MacroListFileFilter();
    MacroListRuleParam();
    MacroListMail();
}
