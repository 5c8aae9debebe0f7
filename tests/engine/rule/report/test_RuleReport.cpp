/*
 * Checks the rule report from single tags up to the finished page. A rule is read into a
 * TRuleReportData snapshot, ppRuleHTMLTag turns one tag into text from that snapshot, and ppRule
 * gives a page producer whose Content() fills the template. Most tests build the snapshot by hand
 * and need no rule. The last one takes it from a real rule, whose modules have to be registered
 * before the rule is asked to create them.
 */
#include "PageProducer.h"
#include "RuleObject.h"
#include "RulePersistence.h"
#include "RuleReport.h"
#include "EventOptions.h"
#include "FileMem.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"

#include <QTextDocument>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

// Runs one template through a producer. The handler's answer is assigned to the output even when
// empty, which is how an unknown tag disappears from the page. The callback holds references to
// the arguments, so Content() has to run before this function returns.
QString Produce(const QString& doc, std::function<QString(const QString&, const QString&)> handler)
{
    TPageProducer p;
    p.HTMLDoc = doc;
    p.OnHTMLTag = [&](const QString& tag, const QString& params, QString& out) { out = handler(tag, params); };
    return p.Content();
}

// Text that only resembles a tag must come through untouched: one without its closing bracket, one
// without a name, one with a hyphen in the name. In "<#a <#a>" the first opening is left as text
// and the second still counts, giving "<#a [A]". Parameters arrive without the blank that follows
// the tag name, so "<#a p=1 q>" passes "p=1 q".
TEST(PageProducer, ReplacesTagsInPlaceAndDropsUnknownOnes)
{
    auto handler = [](const QString& tag, const QString& params) -> QString {
        if (tag.toLower() == QLatin1String("a")) return QStringLiteral("[A%1]").arg(params);
        if (tag.toLower() == QLatin1String("lt")) return QStringLiteral("<#a>");  // replacements are not scanned again
        return {};
    };
    struct Case {
        const char* doc;
        const char* page;
    } cases[] = {
        {"<#a>", "[A]"},
        {"x<#A>y<#a>z", "x[A]y[A]z"},
        {"<#a p=1 q>", "[Ap=1 q]"},
        {"<#unknown>text", "text"},
        {"<#lt>", "<#a>"},
        {"no tags", "no tags"},
        {"<#a", "<#a"},
        {"<#>", "<#>"},
        {"<#a <#a>", "<#a [A]"},
        {"<#a-b>", "<#a-b>"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // Names the template in a failure message, since all cases share one assertion.
        SCOPED_TRACE(c.doc);
        EXPECT_EQ(Produce(QString::fromUtf8(c.doc), handler), QString::fromUtf8(c.page));
    }
}

// A snapshot with the optional parts left at their defaults, so that each test switches on only
// what it looks at. The cyclus time is in milliseconds and just below six seconds on purpose: 5999
// must be shown as 5 sec., which rounding would turn into 6.
TRuleReportData SampleData()
{
    TRuleReportData d;
    d.RuleName = QStringLiteral("Nightly");
    d.RuleId = 7;
    d.AppName = QStringLiteral("CorventaX");
    d.AppVersion = QStringLiteral("1.2.3.4");
    d.Source = QStringLiteral("[WIN]/data/in");
    d.Destinations = {QStringLiteral("[WIN]/a"), QStringLiteral("[WIN]/b"), QStringLiteral("[ZIP]/c")};
    d.CyclusTime = 5999;
    return d;
}

// Each case changes a fresh sample and compares the text of one tag. The tags are spelled in mixed
// case because matching ignores it. A function code without a text, such as scan function 9 or
// rule function 7, gives an empty string and not an error, and so does an unknown tag.
TEST(RuleReport, TagsGiveTheirTexts)
{
    struct Case {
        const char* what;
        std::function<void(TRuleReportData&)> set;
        const char* tag;
        const char* text;
    } cases[] = {
        {"three destinations", [](TRuleReportData&) {}, "Destination",
         "<a href=\"OpenDestination0\" class=\"inOpenText\">- [WIN]/a</a><br />"
         "<a href=\"OpenDestination1\" class=\"inOpenText\">- [WIN]/b</a><br />"
         "<a href=\"OpenDestination2\" class=\"inOpenText\">- [ZIP]/c</a><br />"},
        {"source link", [](TRuleReportData&) {}, "SOURCE",
         "<a href=\"OpenSource\" class=\"inOpenText\">[WIN]/data/in</a>"},
        {"common scan time, whole seconds", [](TRuleReportData&) {}, "scansetupdata",
         "- Use Common Scan Time: 5 sec.<br />"},
        {"rule scan time", [](TRuleReportData& d) { d.ScanTimeFunction = 1; d.ScanTime = 90500; },
         "ScanSetupData", "- Use Moving Rule Scan Time: 90 sec.<br />"},
        {"scan off, events, change notify",
         [](TRuleReportData& d) {
             // All scan options at once fix the order of their lines. Events are numbered from 1
             // for the reader, while the destination links above count from 0.
             d.ScanTimeFunction = 2;
             d.UseScheduledEvents = true;
             d.ScheduledEventNames = {QStringLiteral("Mon"), QStringLiteral("Tue")};
             d.ChangeNotify = true;
             d.ForceScan = true;
         },
         "ScanSetupData",
         "- Disable Scan Time<br />- Use Scheduled Events<br />+ Event 1: Mon<br />+ Event 2: Tue<br />"
         "- Use Change Notify<br />- Force Single Scan at Startup<br />"},
        {"unknown scan function", [](TRuleReportData& d) { d.ScanTimeFunction = 9; }, "ScanSetupData", ""},
        {"copy", [](TRuleReportData& d) { d.DestRuleFunction = 1; }, "FunctionData", "- Copy Files"},
        {"unknown function", [](TRuleReportData& d) { d.DestRuleFunction = 7; }, "FunctionData", ""},
        {"no backup", [](TRuleReportData&) {}, "SourceBackupData", ""},
        {"backup folder", [](TRuleReportData& d) { d.Backup = true; d.BackupPath = QStringLiteral("/bk"); },
         "SourceBackupData", "<a href=\"OpenBackup\" class=\"inOpenText\">/bk</a>"},
        {"file memory", [](TRuleReportData& d) { d.FileMemory = true; }, "SourceFileMemoryData", "- File Memory"},
        {"info off hides the lines",
         [](TRuleReportData& d) { d.Information = {QStringLiteral("secret")}; }, "RuleInfo", ""},
        {"info on",
         [](TRuleReportData& d) {
             // Needed beside the lines themselves: the case before sets only the lines and gets an
             // empty text.
             d.AddInfoToReport = true;
             d.Information = {QStringLiteral("one"), QStringLiteral("two")};
         },
         "RuleInfo",
         "<h3><a href=\"RuleInfo\" class=\"inText\">Rule Info</a></h3>\n<p>one<br />two<br /></p>"},
        {"commands", [](TRuleReportData& d) { d.Commands = {{"- [On Rule Begin] ", "/bin/true a"}}; },
         "CommandData", "- [On Rule Begin] /bin/true a<br />"},
        {"both file contents texts share one line",
         [](TRuleReportData& d) {
             // The number selects a letter counted from 1, so 2 gives B and 5 gives E. Neither
             // text ends with a line break, which is why the two run together.
             d.FileFilter = {{"InclFCFileContentsId", 2}, {"ExclFCFileContentsId", 5}};
         },
         "SourceFileFilterData",
         "- Include if exists in File Contents B (%FCB)- Exclude if exists in File Contents E (%FCE)"},
        {"file filter lines in order",
         [](TRuleReportData& d) {
             // The blanks before the prefix are trimmed. Only the megabytes of the size are set,
             // and the missing kilobytes and bytes are written as 0 so that the line keeps its
             // form.
             d.FileFilter = {{"UseStabilize", true},        {"PreFixName", "  pre"},
                             {"InclName", "*.txt"},         {"InclDateOlder", true},
                             {"InclDateOlderMinutes", 1},   {"InclDateOlderHours", 2},
                             {"InclDateOlderDays", 3},      {"InclSizeSmaller", true},
                             {"InclSizeSmallerMB", 4},      {"InclNameRegEx", "^a"},
                             {"ExclName", "*.tmp"}};
         },
         "SourceFileFilterData",
         "- Stabilize File<br />- Prefix: pre<br />- Include Name: *.txt<br />"
         "- Include Date Older Than: 1 Minutes 2 Hours 3 Days<br />"
         "- Include Size < Than: 4 MByte 0 KByte 0 Byte<br />- Include RegEx: ^a<br />"
         "- Exclude Name: *.tmp<br />"},
        {"directory filter",
         [](TRuleReportData& d) {
             // An age limit that is switched on without amounts shows three zeros. The stabilize
             // line comes last here, whereas the file filter puts its own first.
             d.DirFilter = {{"IncSub", true}, {"SubScanDepth", 3}, {"ExclDateYounger", true},
                            {"ExclDateRef", 2}, {"UseStabilize", true}};
         },
         "SourceDirectoryFilterData",
         "- Include Subdirectories<br />- Subdirectory Scanning Depth:3<br />"
         "- Exclude Date Younger Than: 0 Minutes 0 Hours 0 Days<br />- Stabilized SubDirectory Check (WIN)<br />"},
        {"rule id", [](TRuleReportData&) {}, "RuleId", "7"},
        {"unknown tag", [](TRuleReportData&) {}, "Nonsense", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so that no change carries over to the next one.
        TRuleReportData d = SampleData();
        c.set(d);
        EXPECT_EQ(ppRuleHTMLTag(d, QString::fromLatin1(c.tag)), QString::fromUtf8(c.text));
    }
}

// Names and texts come from administrators and from remote file systems:
// nothing in them may change the page's markup.
TEST(RuleReport, TextsAreEscapedAndThePageStaysWellFormed)
{
    TRuleReportData d = SampleData();
    // Mixes markup, both kinds of quotes and closing tags with characters that XML does not permit
    // even when escaped: two control characters and a lone surrogate. The surrogate is appended as
    // a QChar because a string literal cannot hold it. Escaping only the markup characters would
    // still leave a page that no XML parser accepts.
    const QString hostile = QStringLiteral("a<b>&\"c'</p><script>x</script>") + QChar(0x01) + QChar(0x1B) +
                            QChar(0xDC81) + QStringLiteral("end");
    // The same text goes into the name, the link texts, the information, a command and a filter,
    // since each reaches the page by its own tag.
    d.RuleName = hostile;
    d.Source = hostile;
    d.Destinations = {hostile};
    d.AddInfoToReport = true;
    d.Information = {hostile};
    d.Commands = {{QStringLiteral("- [On Rule End] "), hostile}};
    d.FileFilter = {{"InclName", hostile}};
    const QString page = ppRule(d).Content();
    EXPECT_FALSE(page.contains(QStringLiteral("<script>")));
    EXPECT_FALSE(page.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(page.contains(QStringLiteral("charset=UTF-8")));

    // A strict XML reader stops at an unclosed element or a forbidden character, which a browser
    // would quietly repair. Counting the links also shows that the text added none of its own.
    QXmlStreamReader xml(page);
    int anchors = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("a")) ++anchors;
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString() << " at line " << xml.lineNumber();
    // Top link, nine headings, source, one destination, the info heading.
    EXPECT_EQ(anchors, 1 + 9 + 1 + 1 + 1);

    // The opposite check: once the entities are decoded, the reader must see the original
    // characters, so text that was dropped or escaped twice fails here.
    QTextDocument doc;
    doc.setHtml(page);
    const QString shown = doc.toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("a<b>&\"c'</p><script>x</script>")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Rule Setup Report:")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Name: ")));
}

// Looks at the whole page with the information switched off, so the nine fixed headings are
// present and the tenth is not.
TEST(RuleReport, ThePageHasItsNineSectionsAndFooter)
{
    TRuleReportData d = SampleData();
    const QString page = ppRule(d).Content();
    // No tag opening may remain, which shows that the producer recognised and replaced each tag of
    // the template.
    EXPECT_FALSE(page.contains(QStringLiteral("<#")));
    for (const char* target : {"Source", "Destination", "ScanSetup", "Function", "SourceFileFilter",
                               "SourceDirectoryFilter", "SourceFileMemory", "SourceBackup", "CommandOptions"})
        EXPECT_TRUE(page.contains(QStringLiteral("<h3><a href=\"%1\" class=\"inText\">").arg(QLatin1String(target))))
            << target;
    EXPECT_TRUE(page.contains(QStringLiteral("Name: Nightly - Id: 7  - CorventaX 1.2.3.4")));
    EXPECT_FALSE(page.contains(QStringLiteral("Rule Info")));
}

// A stand-in for the command module: the report reads only its published command line.
class TReportCommand : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString CommandLine READ CommandLine)
public:
    // The placeholders stay as they are: the report prints the command line as configured, not as
    // it would run for a file.
    QString CommandLine() const { return QStringLiteral("/usr/bin/gzip -k %SFP%SFN"); }
};

TEST(RuleReport, TheSnapshotReadsTheRulesOptionsAndModules)
{
    // The registry has to know the module classes before the Create calls below, which build their
    // objects by class name.
    RegisterRulePersistenceModules();
    RegisterMemoryModules();
    TRuleModuleRegistry::Global().RegisterIfMissing(QStringLiteral("TDmCommand"),
                                                   [](TDmRule&) -> QObject* { return new TReportCommand; });
    // This value belongs to the shared rule environment and not to the rule. Scan time function 0
    // selects it, so 12000 ms appears as 12 sec. in the snapshot.
    RuleEnv().CyclusTime.store(12000);
    TDmRule rule(42);
    rule.DmRuleOptions->SetDisplayName(QStringLiteral("Snap"));
    rule.DmRuleOptions->SetSource(QStringLiteral("[WIN]/in"));
    rule.DmRuleOptions->Destinations()->Add(QStringLiteral("[WIN]/out"));
    rule.DmRuleOptions->SetScanTimeFunction(0);
    ASSERT_TRUE(rule.CreateFileFilter(true));
    // A slot hands out a plain QObject, so the cast is checked before the filter is used; a null
    // here would crash the next step instead of failing the test.
    auto* filter = qobject_cast<TFileFilter*>(rule.Slot(QStringLiteral("DmFF")));
    ASSERT_NE(filter, nullptr);
    filter->SetInclName(QStringLiteral("*.csv"));
    ASSERT_TRUE(rule.CreateDmCMDOptions(true));
    rule.DmCMDOptions()->SetUseAfterScan(true);
    rule.DmCMDOptions()->SetUseBefore(true);  // switched on, no object: shows nothing
    // Fills the slot that belongs to UseAfterScan. The report needs both the switch and the
    // object, and shows this slot as "On Rule End".
    ASSERT_TRUE(rule.CreateDmCommand(true, QStringLiteral("DmCMDAfterScan")));

    const TRuleReportData d = TakeRuleReportData(rule);
    EXPECT_EQ(d.RuleName, QStringLiteral("Snap"));
    EXPECT_EQ(d.RuleId, 42);
    EXPECT_EQ(d.Destinations, QStringList{QStringLiteral("[WIN]/out")});
    EXPECT_EQ(ppRuleHTMLTag(d, QStringLiteral("ScanSetupData")), QStringLiteral("- Use Common Scan Time: 12 sec.<br />"));
    EXPECT_EQ(ppRuleHTMLTag(d, QStringLiteral("SourceFileFilterData")), QStringLiteral("- Include Name: *.csv<br />"));
    EXPECT_EQ(ppRuleHTMLTag(d, QStringLiteral("CommandData")),
              QStringLiteral("- [On Rule End] /usr/bin/gzip -k %SFP%SFN<br />"));
    // No directory filter was created for this rule, and its absence has to read as an empty
    // section.
    EXPECT_EQ(ppRuleHTMLTag(d, QStringLiteral("SourceDirectoryFilterData")), QString());

    // The page is the snapshot's: later changes do not reach a producer already made.
    TPageProducer producer = ppRule(rule);
    // Renamed after the producer was made but before Content() runs, so a producer that still read
    // from the rule would show the new name.
    rule.DmRuleOptions->SetDisplayName(QStringLiteral("Changed"));
    EXPECT_TRUE(producer.Content().contains(QStringLiteral("Name: Snap - Id: 42")));
}

}  // namespace

#include "test_RuleReport.moc"
