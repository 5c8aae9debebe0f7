// What the rule panel does with dropped files and report links, and where
// the rule's windows open.

#include "DestMem.h"
#include "FormStorage.h"
#include "ParameterPicker.h"
#include "ReportLinks.h"
#include "RuleDrop.h"
#include "RuleFileInfo.h"
#include "RuleObject.h"
#include "ThreadStringList.h"
#include "TfrmDestination.h"
#include "TfrmDirFilterSetup.h"
#include "TfrmFileFilterSetup.h"
#include "TfrmSelectDestination.h"
#include "TfrmSelectSource.h"
#include "TfrmZuraDoAdd.h"
#include "TfrmZuraDoAddWin.h"
#include "UnitFilters.h"
#include "UnitFiltersDir.h"
#include "support_Editor.h"

#include <QDir>
#include <QDialog>
#include <QFile>
#include <QMap>

#include <functional>
#include <memory>
#include <vector>
#include <gtest/gtest.h>

// Checks three parts behind the rule panel without building the panel. DropFilesOnRule fills the
// rule's RuleSrcFiles, which the test reads back under a TLockedList. ParseReportLink turns a
// link's target into an enum value and an index. The rule's windows write and read their geometry
// through a store that the last test replaces with one in memory; the code keeps only a pointer to
// it, so the test sets it back to nullptr before the store goes out of scope.
TEST(RuleDrop, FilesAreQueuedOnceFoldersAndMissingNamesAreNot)
{
    TEditorRig rig({.Active = false});
    TDmRule& rule = *rig.Rule;
    const QString file = rig.Temp.File("drop/a.txt");
    QDir().mkpath(rig.Temp.File("drop"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("12345");
    f.close();
    const QString folder = rig.Temp.File("drop");
    // One line comes back for each name, in the order given. The folder does exist, yet it gets
    // the same text as the missing name, because only files are queued.
    const QStringList lines = DropFilesOnRule(rule, {file, folder, rig.Temp.File("none.txt")});
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], file + " dropped");
    EXPECT_EQ(lines[1], folder + " does not exist");
    EXPECT_EQ(lines[2], rig.Temp.File("none.txt") + " does not exist");
    {
        // The inner block ends this lock before the file is dropped again, so the second drop does
        // not meet a list the test still holds.
        TLockedList list(rule.RuleSrcFiles);
        ASSERT_EQ(list->Count(), 1);
        EXPECT_EQ(list->Get(0), file);
        // The list's string is the full path, while the object beside it holds the path in two
        // parts: "a.txt" and the folder with its closing slash. The size 5 is the length of
        // "12345".
        auto* info = static_cast<TRuleFileInfo*>(list->Objects(0));
        EXPECT_EQ(info->FileName, "a.txt");
        EXPECT_EQ(info->FileSize, 5);
        EXPECT_EQ(info->FilePath, folder + "/");
        EXPECT_EQ(info->FileStatus, TRuleFileInfo::StatusTodo);
        EXPECT_TRUE(info->Handle.Valid());
        // Marked done by hand to give the second drop something to change: it must set the entry
        // it finds back to StatusTodo, neither adding another nor leaving it done.
        info->FileStatus = TRuleFileInfo::StatusDone;
    }
    DropFilesOnRule(rule, {file});
    TLockedList list(rule.RuleSrcFiles);
    ASSERT_EQ(list->Count(), 1) << "a file dropped again is one entry";
    EXPECT_EQ(static_cast<TRuleFileInfo*>(list->Objects(0))->FileStatus, TRuleFileInfo::StatusTodo);
}

TEST(ReportLinks, OnlyTheListedTargetsAct)
{
    struct TCase {
        const char* Target;
        TReportLink Link;
        int Index;
    };
    // Spaces around a target and the case of its letters do not matter. An OpenDestination target
    // without a usable number is still that link but has index -1: "opendestination7" gives 7,
    // "OpenDestination-2" gives -1.
    const TCase cases[] = {
        {"OpenSource", TReportLink::OpenSource, -1},
        {" OpenDestination0 ", TReportLink::OpenDestination, 0},
        {"opendestination7", TReportLink::OpenDestination, 7},
        {"OpenDestinationX", TReportLink::OpenDestination, -1},
        {"OpenDestination-2", TReportLink::OpenDestination, -1},
        {"SourceDirectoryFilter", TReportLink::SourceDirectoryFilter, -1},
        {"RuleInfo", TReportLink::RuleInfo, -1},
        {"CommandOptions", TReportLink::CommandOptions, -1},
        {"http://example.test/", TReportLink::None, -1},
        {"file:///etc/passwd", TReportLink::None, -1},
        {"sources", TReportLink::None, -1},
        {"", TReportLink::None, -1},
    };
    for (const TCase& c : cases) {
        // No case expects 99, so the parser has to write the index itself, also for targets it
        // does not know.
        int index = 99;
        EXPECT_EQ(ParseReportLink(QString::fromUtf8(c.Target), index), c.Link) << c.Target;
        EXPECT_EQ(index, c.Index) << c.Target;
    }
}

namespace {

class TMemoryFormStore : public IFormGeometryStore {
public:
    QMap<QString, QByteArray> Stored;
    // QMap::value gives an empty array for a form not stored yet, so a first opening finds no
    // geometry.
    QByteArray ReadGeometry(const QString& form) override { return Stored.value(form); }
    void WriteGeometry(const QString& form, const QByteArray& geometry) override { Stored[form] = geometry; }
};

}  // namespace

// The rule's windows and dialogs open where they were last left: a dialog
// keeps its place when it ends, a window when it is hidden.
TEST(RuleWindows, EachOpensWhereItWasLastLeft)
{
    TEditorRig rig({.Active = false});
    TMemoryFormStore store;
    SetFormGeometryStore(&store);
    TFileFilter fileFilter;
    TDmDirFilter dirFilter;
    TDmDestMem memory;
    // Factories instead of widgets, since each form is built twice: once to be moved and once to
    // see whether it comes back there.
    const std::vector<std::pair<const char*, std::function<QWidget*()>>> forms = {
        {"source panel", [&] { return new TfrmSelectSource(rig.Context); }},
        {"destination window", [&] { return new TfrmSelectDestination(rig.Context); }},
        {"folder chooser", [] { return new TfrmZuraDoAdd; }},
        {"parameter picker", [] { return new TfrmCommandPar; }},
        {"sub-folder picker", [] { return new TfrmOutputDirSetup; }},
        {"file filter", [&] { return new TfrmFileFilterSetup(*rig.Rule, fileFilter); }},
        {"directory filter", [&] { return new TfrmDirFilterSetup(dirFilter, nullptr); }},
        {"folder destination", [] { return new TfrmZuraDoAddWin; }},
        {"function setup", [] { return new TfrmDestination; }},
        {"destination memory", [&] { return new TfrmDestMemGrid(memory); }},
    };
    for (const auto& [what, make] : forms) {
        SCOPED_TRACE(what);
        QRect placed;
        {
            std::unique_ptr<QWidget> w(make());
            w->show();
            // Changes both place and size, so a form that restores only one of them fails: 400 by
            // 300 at (0, 0) would become 441 by 319 at (37, 23).
            w->setGeometry(w->geometry().translated(37, 23).adjusted(0, 0, 41, 19));
            placed = w->geometry();
            if (auto* d = qobject_cast<QDialog*>(w.get()))
                d->reject();
            else
                w->hide();
        }
        // The first widget was destroyed with the block above, so the place can only come from the
        // store. This one is not shown, so it must have its geometry by the end of its
        // constructor.
        std::unique_ptr<QWidget> again(make());
        ASSERT_TRUE(store.Stored.contains(again->objectName()));
        EXPECT_EQ(again->size(), placed.size());
        EXPECT_EQ(again->geometry().topLeft(), placed.topLeft());
    }
    SetFormGeometryStore(nullptr);
}
