// Every message, a rule's options and its file filter survive writer and
// reader unchanged; lists of messages travel as arrays.

#include "FileNameBytes.h"
#include "IPCMessages.h"
#include "JSON.h"
#include "StringList.h"
#include "UnitFilters.h"
#include "UnitTypesRuleOptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Texts that try the escapes: quotes, backslashes, controls, non-ASCII, a
// surrogate pair and a name that is not UTF-8.
QString Tricky(int n)
{
    // The number makes the texts of different members differ, so a value that lands in the wrong
    // member is noticed.
    return QStringLiteral("v%1 \"q\" \\ /\t\x01").arg(n) + QString::fromUtf16(u"\u00e9\U0001F600") +
           NameFromBytes(QByteArray("\xff\xfe"));
}

// Writes filled, reads the text into fresh, compares the published properties and writes again.
// Both objects must be of the same class, and fresh should be newly made, so that a member the
// text lacks shows as a difference. A failed ASSERT leaves only this function, not the test that
// called it.
void ExpectRoundTrip(const QObject& filled, QObject& fresh)
{
    QString error;
    const QString text = WriteObjectAsJSON(&filled, false, &error);
    // An empty text is how the writer reports failure; the reason is then in error.
    ASSERT_FALSE(text.isEmpty()) << error.toStdString();
    ASSERT_TRUE(ReadObjectFromJSON(&fresh, text, &error)) << error.toStdString();
    QString diff;
    EXPECT_TRUE(Published::Equal(&filled, &fresh, &diff)) << diff.toStdString() << "\n" << text.toStdString();
    // This call relies on the default arguments, which must give the same form as the false passed
    // above.
    EXPECT_EQ(WriteObjectAsJSON(&fresh), text);
}

TEST(JSONRoundTrip, EveryMessageClass)
{
    TIPCAppInfo app;
    app.SetAppName(Tricky(1));
    app.SetAppExePath(QStringLiteral("/opt/corventax/"));
    app.SetAppSrvVersion(true);
    app.SetHostname(QStringLiteral("host.example"));

    TIPCRuleInfo info;
    info.SetDisplayName(Tricky(2));
    info.SetGroupName(QStringLiteral("Group"));
    // Written as a subtraction because 2147483648 does not fit an int before the minus is applied.
    info.SetRuleID(-2147483647 - 1);

    TIPCRuleStatus status;
    status.SetRuleID(2147483647);
    status.SetRuleStatus(11);

    TIPCRuleStatusExt ext;
    ext.SetActive(true);
    ext.SetSRCInfo(Tricky(3));
    ext.SetDSTInfo(Tricky(4));
    ext.SetSRCProc(100);
    // The digits of this value without their sign exceed the highest qint64, so a reader that
    // negates only afterwards would fail here.
    ext.SetDSTProc(std::numeric_limits<qint64>::min());
    // The highest 32-bit unsigned value; passing through a signed int would turn it into -1.
    ext.SetFilesCounter(4294967295u);
    ext.SetHoldState(true);
    ext.SetUseErrorCheck(true);

    TIPCRuleLog log;
    log.SetRuleID(5);
    TStringList lines;
    lines.Add(QStringLiteral("16.12.2026 10:00:00 [WIN] copied \"a.txt\""));
    lines.Add(Tricky(5));
    // The lines are quoted twice: CommaText joins them into one text, and the writer then escapes
    // that text as a JSON string.
    log.SetRuleLog(lines.CommaText());

    TIPCRuleReport report;
    report.SetHTMLReport(QStringLiteral("<html><body>\n<p class=\"x\">R&amp;D</p></body></html>"));

    TIPCRuleAction action;
    action.SetActionID(8);
    action.SetRuleIDS(QStringLiteral("1;2;30"));

    TIPCRuleInformation information;
    information.SetInformation(lines.CommaText());

    // Each filled object is paired with a function that makes an empty one of the same class. The
    // filled objects stay on the stack and are only pointed to, while the fresh one is freed after
    // its row.
    const std::pair<QObject*, std::function<std::unique_ptr<QObject>()>> cases[] = {
        {&app, [] { return std::make_unique<TIPCAppInfo>(); }},
        {&info, [] { return std::make_unique<TIPCRuleInfo>(); }},
        {&status, [] { return std::make_unique<TIPCRuleStatus>(); }},
        {&ext, [] { return std::make_unique<TIPCRuleStatusExt>(); }},
        {&log, [] { return std::make_unique<TIPCRuleLog>(); }},
        {&report, [] { return std::make_unique<TIPCRuleReport>(); }},
        {&action, [] { return std::make_unique<TIPCRuleAction>(); }},
        {&information, [] { return std::make_unique<TIPCRuleInformation>(); }},
    };
    for (const auto& [filled, make] : cases) {
        SCOPED_TRACE(filled->metaObject()->className());
        std::unique_ptr<QObject> fresh = make();
        ExpectRoundTrip(*filled, *fresh);
    }
}

TEST(JSONRoundTrip, RuleOptions)
{
    TRuleOptions options;
    options.SetScanTime(123);
    options.SetScanTimeFunction(1);
    options.SetUseScheduledEvents(true);
    options.SetUseErrorCheck(false);
    // The byte e9 followed by "/" is not valid UTF-8, so the path has to go through NameFromBytes
    // to keep it.
    options.SetSource(QStringLiteral("[WIN]") + NameFromBytes(QByteArray("/in/caf\xe9/")));
    options.Destinations()->Add(QStringLiteral("[WIN]/out/a/"));
    options.Destinations()->Add(QStringLiteral("[FTP]ftp://user@host:21/in dir/"));
    options.Destinations()->Add(Tricky(6));
    options.SetDestRuleFunction(0);
    options.SetDestRuleFunctionEx(6);
    options.Information()->Add(QStringLiteral("line with blanks"));
    // An empty line is an item of its own and must come back as one, so the list still has two
    // lines after reading.
    options.Information()->Add(QString());
    options.SetPriority(6);
    options.SetMaxFilesAtOnce(10);
    options.SetGroupName(QStringLiteral("G"));
    options.SetDisplayName(QStringLiteral("Rule, one"));
    options.SetActive(true);
    options.SetHoldState(true);
    options.SetUseDebug(true);
    options.SetRuleInfoSort(5);
    options.SetDeleteType(4);
    options.SetAddInfoToReport(false);
    TRuleOptions fresh;
    ExpectRoundTrip(options, fresh);
}

TEST(JSONRoundTrip, FileFilter)
{
    TFileFilter filter;
    filter.SetUseStabilize(true);
    filter.SetPreFixName(QStringLiteral("pre"));
    filter.SetInclName(QStringLiteral("*.txt;*.csv"));
    filter.SetInclDateOlder(true);
    // 0.75 of a day is 18:00:00. Quarters of a day are whole seconds and exact in a double, so
    // these values can be compared after the trip without loss from rounding.
    filter.SetInclDateOlderAbs(45356.75);     // date and time
    filter.SetInclDateYoungerAbs(45356);      // date alone
    filter.SetExclDateOlderAbs(0.25);         // time alone
    // The fraction counts forward from the start of the day even below 0: day -1 is 1899-12-29 and
    // 0.25 is 06:00, which together are held as -1.25.
    filter.SetExclDateYoungerAbs(-1.25);      // before day 0
    filter.SetInclSizeLargerMB(-5);
    // The pattern holds two backslashes, and each needs its own escape in the text.
    filter.SetInclNameRegEx(QStringLiteral("^a\\d+\\.txt$"));
    filter.SetExclName(Tricky(7));
    filter.SetExclLocked(true);
    filter.SetExtensionFilter(2);
    filter.TypeExtensionsLst()->Add(QStringLiteral("pdf"));
    filter.TypeExtensionsLst()->Add(QStringLiteral("doc x"));
    TFileFilter fresh;
    ExpectRoundTrip(filter, fresh);
}

TEST(JSONRoundTrip, NameBytesSurvive)
{
    // A file name that is not UTF-8 comes back with exactly its bytes.
    const QByteArray bytes("/in/\x80\xff\xc3(caf\xe9).txt");
    TIPCRuleInfo info;
    info.SetDisplayName(NameFromBytes(bytes));
    const QString text = WriteObjectAsJSON(&info);
    // The text itself must be valid Unicode although the name's bytes are not. Unpaired
    // surrogates, for example, would be replaced on the way through UTF-8 and the bytes would be
    // lost.
    EXPECT_EQ(QString::fromUtf8(text.toUtf8()), text);
    TIPCRuleInfo back;
    ASSERT_TRUE(ReadObjectFromJSON(&back, QString::fromUtf8(text.toUtf8())));
    EXPECT_EQ(NameToBytes(back.DisplayName()), bytes);
}

TEST(JSONRoundTrip, CommaTextOfALog)
{
    // An empty log is the empty text; a line with blanks is one quoted item.
    TStringList empty;
    TIPCRuleLog log;
    log.SetRuleLog(empty.CommaText());
    // Members that still have their default, such as RuleID 0, are written too.
    EXPECT_EQ(WriteObjectAsJSON(&log), QLatin1String(R"({"RuleID":0,"RuleLog":""})"));

    TStringList lines;
    lines.Add(QStringLiteral("16.12.2026 10:00:01 [WIN] done"));
    lines.Add(QStringLiteral("16.12.2026 10:00:00 [WIN] start"));
    log.SetRuleLog(lines.CommaText());
    EXPECT_EQ(log.RuleLog(), QLatin1String(R"("16.12.2026 10:00:01 [WIN] done","16.12.2026 10:00:00 [WIN] start")"));
    TIPCRuleLog back;
    ASSERT_TRUE(ReadObjectFromJSON(&back, WriteObjectAsJSON(&log)));
    TStringList read;
    // SetCommaText undoes CommaText: it splits at the commas between items, removes the quotes and
    // keeps the order.
    read.SetCommaText(back.RuleLog());
    EXPECT_EQ(read.ToQStringList(), lines.ToQStringList());
}

TEST(JSONRoundTrip, ListsOfMessages)
{
    std::vector<std::unique_ptr<TIPCRuleInfo>> rules;
    for (int i = 1; i <= 3; ++i) {
        rules.push_back(std::make_unique<TIPCRuleInfo>());
        rules.back()->SetRuleID(i);
        rules.back()->SetDisplayName(Tricky(i));
    }
    // The list only borrows the pointers, so rules has to live until the text is written.
    QList<const QObject*> items;
    for (const auto& r : rules) items.append(r.get());
    const QString text = WriteObjectListAsJSON(items);
    // DisplayName leads although RuleID was set first: the order of the members does not follow
    // the order of the setters.
    EXPECT_TRUE(text.startsWith(QLatin1String("[{\"DisplayName\":")));
    EXPECT_EQ(WriteObjectListAsJSON({}), QLatin1String("[]"));

    std::vector<std::unique_ptr<QObject>> back;
    // The text does not name a class, so the caller passes the meta object of the class to create
    // for each element.
    ASSERT_TRUE(ReadObjectListFromJSON(TIPCRuleInfo::staticMetaObject, text, back));
    ASSERT_EQ(back.size(), rules.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(Published::Equal(back[i].get(), rules[i].get()));

    // A successful reading replaces what back held: the three rules are gone and an empty array
    // leaves it empty.
    ASSERT_TRUE(ReadObjectListFromJSON(TIPCRuleStatus::staticMetaObject, QStringLiteral("[]"), back));
    EXPECT_TRUE(back.empty());

    // An element that is no object, or one that does not convert, fails the
    // whole list and leaves what the caller held.
    back.push_back(std::make_unique<TIPCRuleStatus>());
    QString error;
    // The first element converts and only the 5 fails, so this shows that no partly read list
    // reaches the caller.
    EXPECT_FALSE(ReadObjectListFromJSON(TIPCRuleStatus::staticMetaObject,
                                        QStringLiteral("[{\"RuleID\":1},5]"), back, &error));
    EXPECT_TRUE(error.startsWith(QLatin1String("JSONVariantData.Data("))) << error.toStdString();
    EXPECT_FALSE(ReadObjectListFromJSON(TIPCRuleStatus::staticMetaObject,
                                        QStringLiteral("[{\"RuleID\":1},{\"RuleStatus\":\"x\"}]"), back));
    // An object in place of the array fails as well, even one without members.
    EXPECT_FALSE(ReadObjectListFromJSON(TIPCRuleStatus::staticMetaObject, QStringLiteral("{}"), back));
    // The one status added before the three failed readings is still the only element.
    EXPECT_EQ(back.size(), 1u);
}

}  // namespace
