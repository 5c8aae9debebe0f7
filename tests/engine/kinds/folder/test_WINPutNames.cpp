// File names that are not UTF-8 on the whole folder-to-folder road, and the
// leftovers of a killed copy.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "DestFoldersTemp.h"
#include "FileNameBytes.h"
#include "RuleObject.h"
#include "UnitTypesRuleOptions.h"
#include "WINPut.h"
#include "support_FolderRule.h"

namespace {

// Latin-1 names, bytes that are no encoding at all, names that would be one
// and the same if decoding replaced bad bytes, and one valid UTF-8 name
// that looks like a Latin-1 one.
const std::map<QByteArray, QByteArray> kTree = {
    {"caf\xE9.txt", "latin-1"},
    {"caf\xC3\xA9.txt", "utf-8"},
    {"bad\xFF\xFE.bin", QByteArray(300000, 'b')},
    {"x\xE8.txt", "x-e8"},
    {"x\xE9.txt", "x-e9"},
    {"d\xE9j\xE0/na\xEFve.txt", "in a latin-1 folder"},
    {"d\xE9j\xE0/\x80\x81/deep.txt", "two levels"},
    {"plain/a.txt", "plain"},
};

// One way from source to destination. The rows are positional, so trailing fields left out keep
// the defaults given here.
struct TRoadCase {
    const char* Name;
    int RuleFunction;  // 0 move, 1 copy
    bool NativeMove = false;
    int CopyFunction = 0;  // 0 fast path, 1 chunked
    bool Verify = false;   // CRC32 with a companion checksum file
    bool TmpExtension = false;
    int DeleteType = 0;  // how a moved source goes: 1 zero erase, 4 the trash
};

class WINPutNames : public ::testing::TestWithParam<TRoadCase> {};

// Sends the whole tree along one road and compares source, destination, trash and log with kTree.
// Paths are handled as QByteArray wherever files are written or read back, since a round trip
// through lossy text could hide the very damage looked for.
TEST_P(WINPutNames, TreeArrivesByteForByte)
{
    const TRoadCase& c = GetParam();
    TFolderRule rule;
    const QByteArray src = NameToBytes(rule.Src), dst = NameToBytes(rule.Dst);
    for (const auto& [rel, data] : kTree) ASSERT_TRUE(WriteBytes(src + rel, data)) << rel.constData();
    rule.Rule->DmRuleOptions->SetDestRuleFunction(c.RuleFunction);
    rule.Rule->DmRuleOptions->SetDeleteType(c.DeleteType);
    TDmWINPut& d = rule.Destination();
    d.SetUseMoveFile(c.NativeMove);
    d.SetCopyFileFunction(c.CopyFunction);
    d.SetCopyFileBufSize(64);
    d.SetUseTmpExtention(c.TmpExtension);
    d.Verify()->SetActive(c.Verify);
    d.Verify()->SetAlgorithm(9);
    d.Verify()->SetDestCRCFile(c.Verify);
    const QByteArray trashHome = NameToBytes(rule.Temp.File(QStringLiteral("home")));
    // The environment belongs to the whole process, so the old value is put back right after the
    // delivery and before the first assertion that could leave the test. An empty value and an
    // unset one read the same here, and both end as unset.
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    if (c.DeleteType == 4) qputenv("XDG_DATA_HOME", trashHome);
    const int failed = rule.DeliverAll();
    if (c.DeleteType == 4) {
        if (oldXdg.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", oldXdg);
    }
    ASSERT_EQ(failed, 0) << rule.Log.Text().toStdString();

    std::map<QByteArray, QByteArray> got = TreeBytes(dst);
    if (c.Verify) {
        // Each copy has its checksum file, which names the copy by its bytes.
        for (const auto& [rel, data] : kTree) {
            // A missing companion makes operator[] insert an empty value, which then fails the
            // prefix check. For plain/a.txt the expected start is "a.txt " without the folder; for
            // a name with no slash lastIndexOf gives -1 and mid(0) keeps it whole.
            const QByteArray companion = got[rel + ".sfv"];
            EXPECT_TRUE(companion.startsWith(rel.mid(rel.lastIndexOf('/') + 1) + ' '))
                << companion.constData();
            // Taken out so that what remains can be compared with kTree exactly, which also
            // exposes any extra file.
            got.erase(rel + ".sfv");
        }
    }
    EXPECT_EQ(got, kTree) << rule.Log.Text().toStdString();
    if (c.RuleFunction == 0) {
        EXPECT_TRUE(TreeBytes(src).empty());
    } else {
        EXPECT_EQ(TreeBytes(src), kTree);
    }
    if (c.DeleteType == 4) {
        // The trash holds the sources under their own bytes.
        std::map<QByteArray, QByteArray> trashed;
        for (const auto& [rel, data] : TreeBytes(trashHome + "/Trash/files")) trashed[rel] = data;
        // The trash is flat, so a source is looked up by its last path part: plain/a.txt becomes
        // a.txt. This works because no two entries of kTree share that part; a new entry has to
        // keep it so.
        for (const auto& [rel, data] : kTree) EXPECT_EQ(trashed[rel.mid(rel.lastIndexOf('/') + 1)], data);
        const std::map<QByteArray, QByteArray> info = TreeBytes(trashHome + "/Trash/info");
        // Asserted first because at() below throws on a missing key. The info file stores the
        // original path percent-encoded, so the single byte E9 has to show as %E9 and not as the
        // UTF-8 pair %C3%A9.
        ASSERT_EQ(info.count("caf\xE9.txt.trashinfo"), 1u);
        EXPECT_TRUE(info.at("caf\xE9.txt.trashinfo").contains("/caf%E9.txt\n"));
    }
    EXPECT_FALSE(rule.Rule->RuleError.load()) << rule.Log.Text().toStdString();

    // The log shows such names readably, in the form the source uses.
    const QString word = c.RuleFunction == 0 ? QStringLiteral("Moved ") : QStringLiteral("Copied ");
    // The doubled backslash makes the log text contain the four visible characters \xE9. The 7
    // after the semicolon matches the seven bytes of "latin-1", the content of that file.
    EXPECT_TRUE(rule.Log.Contains(word + rule.Src + QStringLiteral("caf\\xE9.txt to ") + rule.Dst +
                                  QStringLiteral("caf\\xE9.txt;7")))
        << rule.Log.Text().toStdString();
    EXPECT_TRUE(rule.Log.Contains(QStringLiteral("d\\xE9j\\xE0/\\x80\\x81/deep.txt")));
    // U+FFFD is what a lossy decoding puts in place of bad bytes, so a single one in any line
    // means a name was damaged on its way to the log.
    for (const QString& line : rule.Log.Lines())
        EXPECT_FALSE(HasEscapedBytes(line) || line.contains(QChar(0xFFFD))) << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Road, WINPutNames,
                         ::testing::Values(TRoadCase{"copy", 1}, TRoadCase{"copyChunked", 1, false, 1},
                                           TRoadCase{"copyVerified", 1, false, 0, true},
                                           TRoadCase{"copyTmpExtension", 1, false, 0, false, true},
                                           TRoadCase{"move", 0}, TRoadCase{"moveVerified", 0, false, 1, true},
                                           TRoadCase{"moveErasingSource", 0, false, 0, false, false, 1},
                                           TRoadCase{"moveToTrash", 0, false, 0, false, false, 4},
                                           TRoadCase{"nativeMove", 0, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Five part files lie in the destination before one delivery. Just the two whose writer is a dead
// process of this host may go; the others must survive with their content.
TEST(WINPutLeftovers, DeliveryClearsOnlyLeftoversOfGoneWriters)
{
    TFolderRule rule;
    const QByteArray src = NameToBytes(rule.Src), dst = NameToBytes(rule.Dst);
    ASSERT_TRUE(WriteBytes(src + "r\xE9port.txt", "new content"));
    const TTempWriter me = LocalTempWriter();
    TTempWriter dead = me;
    dead.Pid = DeadPid();
    // Copied from dead, so it differs by host alone. A process number says nothing about a process
    // on another host, so this file has to stay.
    TTempWriter foreign = dead;
    // Picks sixteen zeros, or sixteen ones if the local host value is already all zeros, so the
    // two can never be equal.
    foreign.Host = me.Host == QByteArray(16, '0') ? QByteArray(16, '1') : QByteArray(16, '0');
    const QByteArray stale = HiddenTempNameOf(dst + "r\xE9port.txt", dead, 1);
    // Belongs to a name this run does not deliver: clearing must cover the folder, not just the
    // file being written.
    const QByteArray staleOther = HiddenTempNameOf(dst + "older.bin", dead, 7);
    const QByteArray live = HiddenTempNameOf(dst + "busy.bin", me, 1);
    const QByteArray otherHost = HiddenTempNameOf(dst + "remote.bin", foreign, 1);
    // Resembles a temporary name up to .cx- but has no writer after it, so it counts as the user's
    // own file.
    const QByteArray userFile = dst + ".r\xE9port.txt.cx-mine";
    for (const QByteArray& f : {stale, staleOther, live, otherHost, userFile})
        ASSERT_TRUE(WriteBytes(f, "part"));

    ASSERT_EQ(rule.DeliverAll(), 0) << rule.Log.Text().toStdString();
    std::map<QByteArray, QByteArray> expected = {{"r\xE9port.txt", "new content"}};
    for (const QByteArray& f : {live, otherHost, userFile}) expected[f.mid(dst.size())] = "part";
    EXPECT_EQ(TreeBytes(dst), expected);
    EXPECT_TRUE(rule.Log.Contains(QStringLiteral("Removed leftover temporary file ") + rule.Dst +
                                  QStringLiteral(".r\\xE9port.txt.cx-")))
        << rule.Log.Text().toStdString();
}

}  // namespace
