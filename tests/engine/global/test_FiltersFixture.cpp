/*
 * Runs whole file filters over a small folder of real files and compares the names taken with a
 * table. The fixture writes files of known size, age and leading bytes, and each table row changes
 * a few settings on a fresh filter. Taken builds the masks, reads each directory entry and hands
 * it to Passes, which applies the tests one after another and stops at the first that rejects.
 * File ages and date limits share one fixed clock, so the table holds on any day.
 */
#include "GlobalFilters.h"
#include "GlobalFiltersEntry.h"
#include "GlobalFiltersTypes.h"
#include "ScriptVars.h"
#include "TestSupport.h"
#include "UnitFilters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <utime.h>
#include <functional>

namespace {

// Add stamps the files relative to this time and Passes measures against it; both must use the
// same clock or the ages in the table would be wrong.
const QDateTime& FixedNow()
{
    static const QDateTime now(QDate(2026, 3, 10), QTime(12, 0, 0));
    return now;
}

// Every test of a file filter, combined the way a folder source combines them.
bool Passes(TFileFilter& f, const TDmPSCVar& vars, const QString& folder, const TFindData& fd)
{
    const QString& name = fd.Name;
    // startsWith knows no wildcards and respects letter case. The row that sets "Photo**" still
    // takes Photo.jpg, so PreFixName has to give the text without its trailing asterisks.
    if (!f.PreFixName().isEmpty() && !name.startsWith(f.PreFixName())) return false;
    if (!FileMatchesMasks(name, f.InclMasks(), f.ExclMasks())) return false;
    {
        // Both pattern tests use the one PerlRegEx object of the filter, so the lock spans the
        // pair; the block releases it before the file contents are searched.
        TFileFilterLock lock(f);
        if (!RegExNameFilterMatches(true, f.PerlRegEx(), name, f.InclNameRegEx(), f.InclNameRegExOpt(),
                                    &vars))
            return false;
        // On the exclude side true means reject. An empty pattern gives false here, but a broken
        // one counts as a match and so keeps the file out.
        if (RegExNameFilterMatches(false, f.PerlRegEx(), name, f.ExclNameRegEx(), f.ExclNameRegExOpt(),
                                   &vars))
            return false;
    }
    if (!FileContentsFilterMatches(&f, folder, name, &vars)) return false;
    // This is why empty.txt is missing from most rows, even where its name or age would fit.
    if (!f.InclEmpty() && fd.Size == 0) return false;
    if (!FileSizeFilterMatches("", false, f.InclSizeLarger(), f.InclSizeLargerMB(), f.InclSizeLargerKB(),
                               f.InclSizeLargerB(), f.InclSizeSmaller(), f.InclSizeSmallerMB(),
                               f.InclSizeSmallerKB(), f.InclSizeSmallerB(), fd.Size))
        return false;
    // With both limits off the size test returns true for any file, so without this guard a filter
    // with no exclude sizes would reject everything.
    if ((f.ExclSizeLarger() || f.ExclSizeSmaller()) &&
        FileSizeFilterMatches("", false, f.ExclSizeLarger(), f.ExclSizeLargerMB(), f.ExclSizeLargerKB(),
                              f.ExclSizeLargerB(), f.ExclSizeSmaller(), f.ExclSizeSmallerMB(),
                              f.ExclSizeSmallerKB(), f.ExclSizeSmallerB(), fd.Size))
        return false;
    if (!FileDateFilterMatches(f.InclDateOlder(), f.InclDateOlderAbs(), f.InclDateOlderMinutes(),
                               f.InclDateOlderHours(), f.InclDateOlderDays(), f.InclDateYounger(),
                               f.InclDateYoungerAbs(), f.InclDateYoungerMinutes(), f.InclDateYoungerHours(),
                               f.InclDateYoungerDays(), f.InclDateRef(),
                               FindDataDateTime(f.InclDateType(), fd), f.InclUseUTC2Compare(), FixedNow()))
        return false;
    // The same guard as for the sizes: a date test with both limits off also matches every file.
    if ((f.ExclDateOlder() || f.ExclDateYounger()) &&
        FileDateFilterMatches(f.ExclDateOlder(), f.ExclDateOlderAbs(), f.ExclDateOlderMinutes(),
                              f.ExclDateOlderHours(), f.ExclDateOlderDays(), f.ExclDateYounger(),
                              f.ExclDateYoungerAbs(), f.ExclDateYoungerMinutes(), f.ExclDateYoungerHours(),
                              f.ExclDateYoungerDays(), f.ExclDateRef(),
                              FindDataDateTime(f.ExclDateType(), fd), f.ExclUseUTC2Compare(), FixedNow()))
        return false;
    QString log;
    int type = 0;
    // A mask of 0 means no type was chosen, and the test is skipped. The path is joined without a
    // separator, so folder has to end in a slash.
    if (f.InclTypes() != 0 && !DetectFileType(log, type, f.InclTypes(), folder + name)) return false;
    type = 0;
    if (f.ExclTypes() != 0 && DetectFileType(log, type, f.ExclTypes(), folder + name)) return false;
    return true;
}

// in/  photo.JPG (jpeg, 2 KB, 3 days old)  scan.png (png, 500 B, 2 hours old)
//      report.pdf (pdf, 20 KB, 40 days old) notes.txt (text, 10 B, 10 minutes old)
//      empty.txt (0 B, 1 day old)            data.csv (text, 1 MB + 1, 5 hours old)
//      Photo.jpg (jpeg, 100 B, now)
class FilterFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Add("photo.JPG", QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(2044, 'j'), 3 * 24 * 60);
        Add("scan.png", QByteArray("\x89PNG", 4) + QByteArray(496, 'p'), 120);
        Add("report.pdf", QByteArray("%PDF") + QByteArray(20 * 1024 - 4, 'd'), 40 * 24 * 60);
        Add("notes.txt", "0123456789", 10);
        Add("empty.txt", "", 24 * 60);
        Add("data.csv", QByteArray(1048577, 'c'), 5 * 60);
        Add("Photo.jpg", QByteArray("\xFF\xD8\xFF\xDB", 4) + QByteArray(96, 'j'), 0);
        // The whole file name is searched for in this text. The line "scan" therefore does not
        // name scan.png, while "Photo.jpg" also covers photo.JPG because letter case is ignored.
        Vars.FCA()->SetFileContents(QStringLiteral("notes.txt\nscan\nPhoto.jpg\n"));
    }
    // The stamps are set after the write, since writing would move the file time to the present.
    // Access and write time get the same age: 120 minutes becomes 7200 seconds before the fixed
    // clock.
    void Add(const char* name, const QByteArray& data, int ageMinutes)
    {
        const QString path = Dir.Write(QStringLiteral("in/") + QString::fromUtf8(name), data);
        struct utimbuf t {};
        t.modtime = t.actime = FixedNow().toSecsSinceEpoch() - qint64(ageMinutes) * 60;
        utime(QFile::encodeName(path).constData(), &t);
    }
    // The setup has to run before the masks are built, because they are made from the name texts
    // it sets. An empty include text becomes "*", while an empty exclude text gives no mask at
    // all.
    QStringList Taken(const std::function<void(TFileFilter&)>& setup)
    {
        TFileFilter f;
        setup(f);
        BuildMaskArray(f.InclName(), QStringLiteral("*"), f.InclMasks());
        BuildMaskArray(f.ExclName(), QString(), f.ExclMasks());
        QStringList out;
        const QString folder = Dir.File("in/");
        // Sorting by name respects letter case, so Photo.jpg comes before data.csv; the expected
        // lists must be in this order.
        for (const QString& n : QDir(folder).entryList(QDir::Files, QDir::Name)) {
            TFindData fd;
            if (ReadFindData(folder + n, fd) && Passes(f, Vars, folder, fd)) out << n;
        }
        return out;
    }
    TTempDir Dir;
    TDmPSCVar Vars;
};

}  // namespace

TEST_F(FilterFixture, TableOfSettingsGivesTheExpectedFiles)
{
    // Each row holds a text shown on failure, the settings to change, and the names expected in
    // sorted order.
    struct {
        const char* what;
        std::function<void(TFileFilter&)> setup;
        QStringList taken;
    } rows[] = {
        {"defaults take every non-empty file",
         [](TFileFilter&) {},
         {"Photo.jpg", "data.csv", "notes.txt", "photo.JPG", "report.pdf", "scan.png"}},
        {"empty files on request",
         [](TFileFilter& f) {
             f.SetInclEmpty(true);
             f.SetInclName("*.txt");
         },
         {"empty.txt", "notes.txt"}},
        {"exclude masks ignore case as well",
         [](TFileFilter& f) {
             // The include mask takes both Photo.jpg and photo.JPG, and "p*" then removes both, so
             // nothing remains.
             f.SetInclName("*.jpg");
             f.SetExclName("p*");
         },
         {}},
        {"prefix is case-sensitive", [](TFileFilter& f) { f.SetPreFixName("Photo**"); }, {"Photo.jpg"}},
        {"broken include takes nothing", [](TFileFilter& f) { f.SetInclName("[*.txt"); }, {}},
        {"broken exclude takes nothing", [](TFileFilter& f) { f.SetExclName("*.tmp;[x"); }, {}},
        {"name pattern",
         [](TFileFilter& f) { f.SetInclNameRegEx("^(scan|report)\\."); },
         {"report.pdf", "scan.png"}},
        {"exclude pattern",
         [](TFileFilter& f) { f.SetExclNameRegEx("\\.(jpg|png)$"); },
         {"data.csv", "notes.txt", "report.pdf"}},
        {"broken exclude pattern excludes", [](TFileFilter& f) { f.SetExclNameRegEx("\"[\""); }, {}},
        {"larger than 1 MB",
         [](TFileFilter& f) {
             // The limit is 1048576 bytes and data.csv has one byte more, just enough to pass.
             f.SetInclSizeLarger(true);
             f.SetInclSizeLargerMB(1);
         },
         {"data.csv"}},
        {"between 1 KB and 1 MB",
         [](TFileFilter& f) {
             // More than 1024 bytes leaves photo.JPG with 2048, report.pdf with 20480 and
             // data.csv. The exclude limit then drops data.csv, so it acts as the upper bound.
             f.SetInclSizeLarger(true);
             f.SetInclSizeLargerKB(1);
             f.SetExclSizeLarger(true);
             f.SetExclSizeLargerMB(1);
         },
         {"photo.JPG", "report.pdf"}},
        {"older than one day",
         [](TFileFilter& f) {
             f.SetInclDateOlder(true);
             f.SetInclDateOlderDays(1);
         },
         {"photo.JPG", "report.pdf"}},
        {"younger than 3 hours, not younger than 5 minutes",
         [](TFileFilter& f) {
             // Three hours admit scan.png at 120 minutes, notes.txt at 10 and Photo.jpg at 0. The
             // exclude limit of 5 minutes then removes Photo.jpg.
             f.SetInclDateYounger(true);
             f.SetInclDateYoungerHours(3);
             f.SetExclDateYounger(true);
             f.SetExclDateYoungerMinutes(5);
         },
         {"notes.txt", "scan.png"}},
        {"images by signature",
         [](TFileFilter& f) { f.SetInclTypes(1 | 8); },
         {"Photo.jpg", "photo.JPG", "scan.png"}},
        {"no PDF by signature",
         [](TFileFilter& f) {
             // Bit 64 stands for PDF and is found from the leading bytes. The masks admit
             // report.pdf by name, so only the type test can remove it.
             f.SetExclTypes(64);
             f.SetInclName("*.pdf;*.txt");
         },
         {"notes.txt"}},
        {"named in contents A, letter case aside",
         [](TFileFilter& f) { f.SetInclFCFileContentsId(1); },
         {"Photo.jpg", "notes.txt", "photo.JPG"}},
        {"not named in contents A",
         [](TFileFilter& f) { f.SetExclFCFileContentsId(1); },
         {"data.csv", "report.pdf", "scan.png"}},
    };
    // EXPECT_EQ lets the loop go on after a failed row, so one run reports all rows that differ.
    for (const auto& r : rows) EXPECT_EQ(Taken(r.setup), r.taken) << r.what;
}
