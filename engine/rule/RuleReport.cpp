// The rule report: an HTML page describing a rule's setup, shown by the
// desktop's rule panel and sent to remote consoles.

#include "RuleReport.h"

#include "ChangeNotifyModule.h"
#include "EventOptions.h"
#include "FileMem.h"
#include "GlobalProgram.h"
#include "RuleObject.h"
#include "ScheduleEvents.h"
#include "UnitTypesRuleOptions.h"

#include <QLocale>
#include <QMetaProperty>

namespace {

// Ties a command slot of the rule to its label in the report and to the getter that says whether
// it is switched on. The member pointer lets one loop in TakeRuleReportData test every moment
// without naming each getter.
struct TCommandMoment {
    const char* Slot;
    const char* Label;
    bool (TDmCMDOptions::*Switch)() const;
};

// The order here is the order of the lines in the report. Each label ends in a space because the
// command line is appended directly behind it.
const TCommandMoment kCommandMoments[] = {
    {"DmCMDOnScan", "- [On Rule Begin] ", &TDmCMDOptions::UseOnScan},
    {"DmCMDNoFileAvailable", "- [No File Available] ", &TDmCMDOptions::UseNoFileAvailable},
    {"DmCMDFileExists", "- [Destination FileExists] ", &TDmCMDOptions::UseFileExists},
    {"DmCMDFileInUse", "- [File In Use] ", &TDmCMDOptions::UseFileInUse},
    {"DmCMDBefore", "- [Before Move/Copy/Delete] ", &TDmCMDOptions::UseBefore},
    {"DmCMDAfterError", "- [After Move/Copy/Delete Error] ", &TDmCMDOptions::UseAfterError},
    {"DmCMDAfterSuccess", "- [After Move/Copy/Delete Success] ", &TDmCMDOptions::UseAfterSuccess},
    {"DmCMDBeforeBkp", "- [Before Backup] ", &TDmCMDOptions::UseBeforeBkp},
    {"DmCMDAfterBkpError", "- [After Backup Error] ", &TDmCMDOptions::UseAfterBkpError},
    {"DmCMDAfterBkpSuccess", "- [After Backup Succes] ", &TDmCMDOptions::UseAfterBkpSuccess},
    {"DmCMDAfterScan", "- [On Rule End] ", &TDmCMDOptions::UseAfterScan},
};

// Copies the object's Qt properties into a map by name, so that the page can be built later
// without touching the object. Properties that cannot be turned into text are left out. A null
// object gives an empty map, which the filter functions below take as "no filter" and answer with
// no lines.
std::map<QString, QVariant> PublishedValues(const QObject* object)
{
    std::map<QString, QVariant> values;
    if (!object) return values;
    const QMetaObject* meta = object->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        const QVariant v = p.read(object);
        if (v.canConvert<QString>()) values[QString::fromLatin1(p.name())] = v;
    }
    return values;
}

// Nothing is escaped here: target and cls go into the attributes as they are, and text must
// already have been through ReportEscape when it comes from the rule.
QString Link(const QString& target, const QString& cls, const QString& text)
{
    return QStringLiteral("<a href=\"") + target + QStringLiteral("\" class=\"") + cls + QStringLiteral("\">") +
           text + QStringLiteral("</a>");
}

const char* const kBr = "<br />";

// Reads filter values by property name and formats the lines that file and directory filters
// share. A name missing from the map reads as false, 0 or empty text, so renaming a property in a
// filter class makes its line vanish from the report without any error. The map is held by
// reference and must outlive this object.
class TFilterLines {
public:
    TFilterLines(const std::map<QString, QVariant>& values) : FValues(values) {}
    bool On(const QString& name) const { return Value(name).toBool(); }
    int Int(const QString& name) const { return Value(name).toInt(); }
    QString Text(const QString& name) const { return Value(name).toString(); }

    // "<head><minutes> Minutes <hours> Hours <days> Days", or the absolute
    // time when absolute is set.
    QString DateLine(const QString& head, const QString& which, bool absolute) const
    {
        // The property name is put together from which and a suffix: "InclDateOlder" is read from
        // "InclDateOlderAbs" here, and from "InclDateOlderMinutes", "InclDateOlderHours" and
        // "InclDateOlderDays" in the relative case below. The absolute time is shown in the
        // system's short format, so its look depends on the machine that makes the report.
        if (absolute) {
            const QDateTime at = Value(which + QStringLiteral("Abs")).toDateTime();
            return head + ReportEscape(QLocale::system().toString(at, QLocale::ShortFormat));
        }
        auto part = [&](const char* unit) {
            return QString::number(Value(which + QLatin1String(unit)).toInt());
        };
        return head + part("Minutes") + QStringLiteral(" Minutes ") + part("Hours") + QStringLiteral(" Hours ") +
               part("Days") + QStringLiteral(" Days");
    }
    QString SizeLine(const QString& head, const QString& which) const
    {
        // Sizes are kept as three separate numbers and shown as stored, without adding them up: MB
        // 1, KB 512 and B 0 read "1 MByte 512 KByte 0 Byte".
        auto part = [&](const char* unit) {
            return QString::number(Value(which + QLatin1String(unit)).toLongLong());
        };
        return head + part("MB") + QStringLiteral(" MByte ") + part("KB") + QStringLiteral(" KByte ") + part("B") +
               QStringLiteral(" Byte");
    }
    // The name, date and size lines of one side (include or exclude).
    void NameDateSize(QString& out, const char* kind, bool absoluteDates) const
    {
        // kind is the property prefix, "Incl" or "Excl"; it picks both the values read and the
        // word shown. Anything other than "Incl" is labelled as Exclude.
        const QString k = QLatin1String(kind);
        const QString word = k == QLatin1String("Incl") ? QStringLiteral("Include") : QStringLiteral("Exclude");
        if (!Text(k + QStringLiteral("Name")).isEmpty())
            out += QStringLiteral("- ") + word + QStringLiteral(" Name: ") +
                   ReportEscape(Text(k + QStringLiteral("Name"))) + QLatin1String(kBr);
        // A DateRef of 2 selects the absolute times, for the older and the younger line alike.
        // Callers that pass false for absoluteDates get the relative form whatever DateRef holds.
        const bool abs = absoluteDates && Int(k + QStringLiteral("DateRef")) == 2;
        if (On(k + QStringLiteral("DateOlder")))
            out += DateLine(QStringLiteral("- ") + word + QStringLiteral(" Date Older Than: "), k + "DateOlder", abs) +
                   QLatin1String(kBr);
        if (On(k + QStringLiteral("DateYounger")))
            out += DateLine(QStringLiteral("- ") + word + QStringLiteral(" Date Younger Than: "), k + "DateYounger",
                            abs) +
                   QLatin1String(kBr);
        if (On(k + QStringLiteral("SizeLarger")))
            out += SizeLine(QStringLiteral("- ") + word + QStringLiteral(" Size > Than: "), k + "SizeLarger") +
                   QLatin1String(kBr);
        if (On(k + QStringLiteral("SizeSmaller")))
            out += SizeLine(QStringLiteral("- ") + word + QStringLiteral(" Size < Than: "), k + "SizeSmaller") +
                   QLatin1String(kBr);
    }

private:
    QVariant Value(const QString& name) const
    {
        auto it = FValues.find(name);
        return it == FValues.end() ? QVariant() : it->second;
    }
    const std::map<QString, QVariant>& FValues;
};

QString FileFilterLines(const std::map<QString, QVariant>& values)
{
    // An empty map means that the filter's slot held no object, so the section stays blank.
    if (values.empty()) return {};
    const TFilterLines f(values);
    QString out;
    auto line = [&out](const QString& text) { out += text + QLatin1String(kBr); };
    if (f.On("UseStabilize")) line(QStringLiteral("- Stabilize File"));
    if (f.On("ExclInUse")) line(QStringLiteral("- Exclude Files In Use (Windows)"));
    if (f.On("ExclLocked")) line(QStringLiteral("- Exclude Files Locked By Other Moving Rules"));
    if (f.On("InclEmpty")) line(QStringLiteral("- Include Empty Files"));
    {
        QString prefix = f.Text("PreFixName");
        // Only leading spaces are dropped; trailing ones stay part of the prefix. A prefix made of
        // spaces alone ends up empty and gets no line.
        qsizetype lead = 0;
        while (lead < prefix.size() && prefix[lead] == QLatin1Char(' ')) ++lead;
        prefix = prefix.mid(lead);
        if (!prefix.isEmpty()) line(QStringLiteral("- Prefix: ") + ReportEscape(prefix));
    }
    f.NameDateSize(out, "Incl", true);
    if (!f.Text("InclNameRegEx").isEmpty()) line(QStringLiteral("- Include RegEx: ") + ReportEscape(f.Text("InclNameRegEx")));
    f.NameDateSize(out, "Excl", true);
    if (!f.Text("ExclNameRegEx").isEmpty()) line(QStringLiteral("- Exclude RegEx: ") + ReportEscape(f.Text("ExclNameRegEx")));
    static const char* const kLetters = "ABCDE";
    // Ids 1 to 5 stand for the letters A to E, and any other value means no such condition. Id 2
    // picks kLetters[1], giving "File Contents B (%FCB)": arg() replaces both %1 markers and
    // leaves %FC alone because no digit follows its percent sign.
    const int incl = f.Int("InclFCFileContentsId");
    if (incl >= 1 && incl <= 5)
        out += QStringLiteral("- Include if exists in File Contents %1 (%FC%1)").arg(QLatin1Char(kLetters[incl - 1]));
    const int excl = f.Int("ExclFCFileContentsId");
    if (excl >= 1 && excl <= 5)
        out += QStringLiteral("- Exclude if exists in File Contents %1 (%FC%1)").arg(QLatin1Char(kLetters[excl - 1]));
    return out;
}

QString DirFilterLines(const std::map<QString, QVariant>& values)
{
    // Built like FileFilterLines, from the directory filter's own switches. The two functions
    // share the map reader and NameDateSize, so a change to the wording there shows up in both
    // sections.
    if (values.empty()) return {};
    const TFilterLines f(values);
    QString out;
    auto line = [&out](const QString& text) { out += text + QLatin1String(kBr); };
    if (f.On("IncSub")) line(QStringLiteral("- Include Subdirectories"));
    if (f.On("InclEmptySub")) line(QStringLiteral("- Include Empty Subdirectories"));
    if (f.On("ExclRoot")) line(QStringLiteral("- Exclude Basedirectories"));
    if (f.On("DelEmptySub")) line(QStringLiteral("- Delete Empty Subdirectories"));
    // A depth of 0 or less gets no line, here and for the filter depth below.
    if (f.Int("SubScanDepth") > 0) line(QStringLiteral("- Subdirectory Scanning Depth:") + QString::number(f.Int("SubScanDepth")));
    if (f.Int("SubFilterDepth") > 0)
        line(QStringLiteral("- Subdirectory Filter Depth:") + QString::number(f.Int("SubFilterDepth")));
    // Directory filters pass false, so their dates are written as minutes, hours and days even if
    // a DateRef value is present.
    f.NameDateSize(out, "Incl", false);
    f.NameDateSize(out, "Excl", false);
    if (f.On("UseStabilize")) line(QStringLiteral("- Stabilized SubDirectory Check (WIN)"));
    return out;
}

}  // namespace

// Makes text from the rule fit for the page, both between tags and inside quoted attributes, since
// both kinds of quotes are replaced too. It must be applied exactly once: a second pass would turn
// the ampersand of each entity into another entity and show it literally.
QString ReportEscape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        // A valid surrogate pair is one character beyond U+FFFF and is copied whole; the index
        // steps over its second half. This test must come before the next one, which would
        // otherwise replace both halves.
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        // XHTML is XML, which does not allow most control characters, lone surrogates or U+FFFE
        // and U+FFFF, and a strict parser rejects the whole page over one of them. Each becomes
        // the replacement character U+FFFD. Tab is let through, but line feed and carriage return
        // are replaced as well, so multi-line text has to be split into lines before it gets here.
        if (c.isSurrogate() || (u < 0x20 && u != '\t') || u == 0x7F || u == 0xFFFE || u == 0xFFFF) {
            out += QChar(0xFFFD);
            continue;
        }
        switch (u) {
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '&': out += QLatin1String("&amp;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        // The numeric form is used because the named entity for the apostrophe is not part of HTML
        // 4.
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

// Copies everything the report needs out of the rule in one go, between LockCsMR and UnlockCsMR,
// so that the page is later built from plain values alone. The rule's options must exist, as they
// are read without a test; the other objects are looked up in their slots and simply leave their
// fields at the defaults when absent.
TRuleReportData TakeRuleReportData(TDmRule& rule)
{
    TRuleReportData d;
    rule.LockCsMR();
    try {
        const TRuleOptions& o = *rule.DmRuleOptions;
        d.RuleName = o.DisplayName();
        d.RuleId = rule.RuleID;
        d.Source = o.Source();
        for (int i = 0; i < o.Destinations()->Count(); ++i) d.Destinations << o.Destinations()->Get(i);
        d.ScanTimeFunction = o.ScanTimeFunction();
        d.ScanTime = o.ScanTime();
        d.UseScheduledEvents = o.UseScheduledEvents();
        d.DestRuleFunction = o.DestRuleFunction();
        d.AddInfoToReport = o.AddInfoToReport();
        for (int i = 0; i < o.Information()->Count(); ++i) d.Information << o.Information()->Get(i);
        // Event names are collected only while scheduled events are in use, so a schedule that is
        // stored but switched off does not appear.
        if (d.UseScheduledEvents) {
            if (auto* events = dynamic_cast<TJvScheduledEvents*>(rule.Slot(QStringLiteral("MRScheduledEvents"))))
                for (int i = 0; i < events->Count(); ++i)
                    if (TJvEventCollectionItem* e = events->Event(i)) d.ScheduledEventNames << e->Name();
        }
        if (auto* notify = qobject_cast<TdmChangeNotify*>(rule.Slot(QStringLiteral("DmChangeNotify")))) {
            d.ChangeNotify = notify->Active();
            d.ForceScan = notify->ForceScan();
        }
        if (auto* memory = rule.SlotAs<IRuleFileMemory>(QStringLiteral("DmFileMem"))) d.FileMemory = memory->Active();
        // An inactive backup leaves both fields untouched, and the report then shows no path.
        // Double quotes are removed wherever they stand in the path, not only around it.
        if (auto* backup = rule.SlotAs<IRuleBackup>(QStringLiteral("DmBackup")); backup && backup->Active()) {
            d.Backup = true;
            d.BackupPath = backup->GetPath().trimmed().remove(QLatin1Char('"'));
        }
        d.FileFilter = PublishedValues(rule.Slot(QStringLiteral("DmFF")));
        d.DirFilter = PublishedValues(rule.Slot(QStringLiteral("DmDF")));
        if (TDmCMDOptions* commands = rule.DmCMDOptions()) {
            for (const TCommandMoment& m : kCommandMoments) {
                // Calls the getter through the table's member pointer; moments that are switched
                // off are skipped, so Commands holds just those in use, in table order.
                if (!(commands->*m.Switch)()) continue;
                QObject* command = rule.Slot(QString::fromLatin1(m.Slot));
                if (!command) continue;  // switched on, object missing: nothing to show
                // The command line is read by property name, so this code needs no knowledge of
                // the command's class. An object without that property yields an empty text, and
                // its label still appears.
                d.Commands.emplace_back(QString::fromLatin1(m.Label), command->property("CommandLine").toString());
            }
        }
    } catch (...) {
        // The lock is released by hand on both ways out, here and after the block. A return added
        // inside the try block would leave the rule locked.
        rule.UnlockCsMR();
        throw;
    }
    rule.UnlockCsMR();
    // These values belong to the program and not to the rule, so they are read after the lock is
    // released.
    d.AppName = ProgramBaseName();
    d.AppVersion = ProgramVersion();
    d.CyclusTime = RuleEnv().CyclusTime.load();
    return d;
}

const QString& RuleReportTemplate()
{
    // Built on the first call and kept for the life of the program; the language makes sure that
    // concurrent first calls build it once. Callers share this one text, and the rule's values
    // enter only when a producer replaces the tags.
    static const QString kTemplate = [] {
        QString t = QStringLiteral(
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
            "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />\n"
            "<title>CorventaX Rule Setup</title>\n<style type=\"text/css\">\n"
            "body { font-family: arial, times, sans-serif; font-size: 12px; color: #666666; background: white; "
            "width: 800px; margin-left: 10px; margin-right: auto; }\n"
            "h1 { margin-top: 5px; font-size: 28px; color: #FFBA27; font-weight: normal; }\n"
            "h2 { margin: 0; margin-top: 5px; font-size: 16px; color: #000000; font-weight: normal; }\n"
            "h3 { font-size: 14px; color: #000000; font-weight: normal; border: 1px solid #AAAAAA; margin: 0; "
            "height: 16px; padding: 5px; background: #F7F7F7; }\n"
            "#top { border-bottom: 1px solid #CCCCCC; }\n"
            "#footer { margin-top: 10px; text-align: left; border-top: 1px solid #CCCCCC; "
            "font-family: arial, times, sans-serif; font-size: 12px; clear: both; color: #000000; }\n"
            "#MainCopy { margin: 0; margin-top: 10px; }\n"
            "#container { width: 99%; text-align: left; margin: 0; padding: 0; float: left; }\n"
            "p { padding: 9px; margin-top: -1px; border: 1px solid #AAAAAA; margin-left: 0; "
            "font-family: arial, times, sans-serif; font-size: 12px; word-spacing: 2px; color: #000000; "
            "line-height: 1.4em; }\n"
            "a { font-family: arial; color: #3090C7; font-size: 16px; white-space: nowrap; text-decoration: none; }\n"
            "a.inText { font-family: arial; color: #3090C7; font-size: 12px; white-space: nowrap; "
            "text-decoration: none; }\n"
            "a.inOpenText { font-family: arial; color: #000000; font-size: 12px; white-space: nowrap; "
            "text-decoration: none; }\n"
            "a:hover { text-decoration: underline; }\n"
            "</style>\n</head>\n<body>\n"
            "<div id=\"top\"><h2> Rule Setup Report: <a href=\"RuleSetup\" class=\"\">"
            "<span style=\"color: #3090C7\"><#RuleName></span></a></h2></div>\n"
            "<div id=\"container\"><div id=\"MainCopy\">\n");
        // One row per section of the page: the heading shown, the link target behind it, the tag
        // that ppRuleHTMLTag fills in, and an HTML comment placed after the tag. A new section
        // needs a row here and a branch for its tag there; without the branch its paragraph stays
        // empty.
        struct Section {
            const char* Heading;
            const char* Target;
            const char* Tag;
            const char* OldLink;
        } sections[] = {
            {"Source", "Source", "Source", "<!-- <a href=\"OpenSource\"><#Source></a> -->"},
            {"Destination", "Destination", "Destination", "<!-- <a href=\"OpenDestination\">Destination</a> -->"},
            {"Scan Setup", "ScanSetup", "ScanSetupData", ""},
            {"Function", "Function", "FunctionData", ""},
            {"File Filter", "SourceFileFilter", "SourceFileFilterData", ""},
            {"Directory Filter", "SourceDirectoryFilter", "SourceDirectoryFilterData", ""},
            {"File Memory", "SourceFileMemory", "SourceFileMemoryData", ""},
            {"Source Backup", "SourceBackup", "SourceBackupData", ""},
            {"Command Options", "CommandOptions", "CommandData", ""},
        };
        for (const Section& s : sections) {
            // All four texts go into a single arg() call, which replaces the markers in one pass,
            // so a percent sign inside an inserted text is not taken for a marker. The "Scan
            // Setup" row yields a link to ScanSetup and the tag ScanSetupData.
            t += QStringLiteral("<h3><a href=\"%1\" class=\"inText\">%2</a></h3>\n<p><#%3>%4</p>\n")
                     .arg(QLatin1String(s.Target), QLatin1String(s.Heading), QLatin1String(s.Tag),
                          QLatin1String(s.OldLink));
        }
        // The RuleInfo tag stands outside the section loop because its replacement brings its own
        // heading and paragraph and can be empty, in which case no bare heading is left on the
        // page.
        t += QStringLiteral(
            "<#RuleInfo>\n</div></div>\n"
            "<div id=\"footer\">Name: <#RuleName> - Id: <#RuleId>  - <#AppName> <#AppVersion></div>\n"
            "</body>\n</html>\n");
        return t;
    }();
    return kTemplate;
}

// Gives the HTML that replaces one tag, using only the copied data. The tag is compared in lower
// case, so the names in the template may use any case while the literals here must stay lower
// case. An unknown tag yields an empty text and so disappears from the page without notice.
QString ppRuleHTMLTag(const TRuleReportData& d, const QString& tagString)
{
    const QString tag = tagString.toLower();
    QString out;
    if (tag == QLatin1String("source")) {
        out = Link(QStringLiteral("OpenSource"), QStringLiteral("inOpenText"), ReportEscape(d.Source));
    } else if (tag == QLatin1String("destination")) {
        // The link target carries the zero-based position in the list, so the first destination
        // becomes "OpenDestination0". Whoever handles the click has to count in the same order as
        // the rule's destination list.
        for (int i = 0; i < d.Destinations.size(); ++i)
            out += Link(QStringLiteral("OpenDestination") + QString::number(i), QStringLiteral("inOpenText"),
                        QStringLiteral("- ") + ReportEscape(d.Destinations[i])) +
                   QLatin1String(kBr);
    } else if (tag == QLatin1String("rulename")) {
        out = ReportEscape(d.RuleName);
    } else if (tag == QLatin1String("ruleid")) {
        out = QString::number(d.RuleId);
    } else if (tag == QLatin1String("appname")) {
        out = ReportEscape(d.AppName);
    } else if (tag == QLatin1String("appversion")) {
        out = ReportEscape(d.AppVersion);
    } else if (tag == QLatin1String("scansetupdata")) {
        // 0 takes the program's common scan time, 1 the rule's own, and 2 no timed scan; other
        // values add no line. The times are divided as whole numbers, so 1500 is shown as "1 sec."
        // and anything below 1000 as "0 sec.". Schedule and change notification are appended
        // whichever case applies, since a rule can use them beside a scan time.
        switch (d.ScanTimeFunction) {
        case 0:
            out = QStringLiteral("- Use Common Scan Time: ") + QString::number(d.CyclusTime / 1000) +
                  QStringLiteral(" sec.") + QLatin1String(kBr);
            break;
        case 1:
            out = QStringLiteral("- Use Moving Rule Scan Time: ") + QString::number(d.ScanTime / 1000) +
                  QStringLiteral(" sec.") + QLatin1String(kBr);
            break;
        case 2: out = QStringLiteral("- Disable Scan Time<br />"); break;
        default: break;
        }
        if (d.UseScheduledEvents) {
            out += QStringLiteral("- Use Scheduled Events") + QLatin1String(kBr);
            // Events are numbered from 1 for the reader, unlike the destination links, which count
            // from 0.
            for (int k = 0; k < d.ScheduledEventNames.size(); ++k)
                out += QStringLiteral("+ Event ") + QString::number(k + 1) + QStringLiteral(": ") +
                       ReportEscape(d.ScheduledEventNames[k]) + QLatin1String(kBr);
        }
        if (d.ChangeNotify) {
            out += QStringLiteral("- Use Change Notify") + QLatin1String(kBr);
            // The forced scan is mentioned only together with active change notification; on its
            // own the flag has no line.
            if (d.ForceScan) out += QStringLiteral("- Force Single Scan at Startup") + QLatin1String(kBr);
        }
    } else if (tag == QLatin1String("functiondata")) {
        switch (d.DestRuleFunction) {
        case 0: out = QStringLiteral("- Move Files"); break;
        case 1: out = QStringLiteral("- Copy Files"); break;
        case 2: out = QStringLiteral("- Delete Files"); break;
        default: break;
        }
    } else if (tag == QLatin1String("sourcefilememorydata")) {
        // When there is no memory or backup the result is empty, but the section's heading stays,
        // because it comes from the template.
        if (d.FileMemory) out = QStringLiteral("- File Memory");
    } else if (tag == QLatin1String("sourcebackupdata")) {
        if (d.Backup) out = Link(QStringLiteral("OpenBackup"), QStringLiteral("inOpenText"), ReportEscape(d.BackupPath));
    } else if (tag == QLatin1String("sourcefilefilterdata")) {
        out = FileFilterLines(d.FileFilter);
    } else if (tag == QLatin1String("sourcedirectoryfilterdata")) {
        out = DirFilterLines(d.DirFilter);
    } else if (tag == QLatin1String("commanddata")) {
        // Label and command line are escaped separately and joined; a moment with an empty command
        // line still gets its label.
        for (const auto& [label, commandLine] : d.Commands)
            out += ReportEscape(label) + ReportEscape(commandLine) + QLatin1String(kBr);
    } else if (tag == QLatin1String("ruleinfo")) {
        // Heading and paragraph are produced together or not at all, depending on the rule's
        // setting. The information is escaped line by line, with the breaks added afterwards so
        // that they stay markup.
        if (d.AddInfoToReport) {
            out = QStringLiteral("<h3>") + Link(QStringLiteral("RuleInfo"), QStringLiteral("inText"), QStringLiteral("Rule Info")) +
                  QStringLiteral("</h3>\n<p>");
            for (const QString& line : d.Information) out += ReportEscape(line) + QLatin1String(kBr);
            out += QStringLiteral("</p>");
        }
    }
    return out;
}

TPageProducer ppRule(TRuleReportData data)
{
    TPageProducer producer;
    producer.HTMLDoc = RuleReportTemplate();
    // The handler owns its copy of the data, so the producer can be returned, kept and run after
    // the caller's data or the rule is gone. The tag's parameters are ignored.
    producer.OnHTMLTag = [data = std::move(data)](const QString& tagString, const QString&, QString& replaceText) {
        replaceText = ppRuleHTMLTag(data, tagString);
    };
    return producer;
}

TPageProducer ppRule(TDmRule& rule)
{
    // The rule is read here, at the time of the call. A page produced later still shows the setup
    // as it was then, so a fresh report needs a new producer.
    return ppRule(TakeRuleReportData(rule));
}
