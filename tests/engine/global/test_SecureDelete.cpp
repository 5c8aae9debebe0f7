/*
 * Runs each eraser on real files in a temporary folder and watches it through OnPassWritten,
 * reading the file back after each pass, because the file is gone once EraseFile returns. Methods
 * pairs each eraser with the list of patterns its passes must leave, and Matches compares what was
 * read with the pattern of the same index. The remaining tests need no pattern table beyond zeros:
 * they check rounding to whole clusters, the empty file, kinds of file that must be refused
 * untouched, and a write that the system cuts short.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SecureDelete.h"
#include "TestSupport.h"

namespace {

// Expected content of one pass: a byte pattern, or empty for random bytes.
using TPattern = QByteArray;

// Takes ints because a braced list of char would reject 0xFF as narrowing where char is signed;
// the cast in the loop keeps the low eight bits.
TPattern B(std::initializer_list<int> bytes)
{
    TPattern p;
    for (int b : bytes) p.append(char(b));
    return p;
}

std::vector<TPattern> ZeroPasses()
{
    return {B({0x00})};
}

std::vector<TPattern> DodPasses()
{
    return {B({0x00}), B({0xFF}), B({0x00}), B({0xFF}), B({0x00}), B({0xFF}), TPattern()};
}

// Builds 35 passes: 4 random, 2 single bytes, 3 triples, 16 repeated bytes, 6 triples and 4
// random. The order matters, since the test compares pass i with entry i.
std::vector<TPattern> GutmannPasses()
{
    // Sizing the vector creates four default patterns, and an empty pattern stands for random
    // bytes.
    std::vector<TPattern> p(4);
    p.push_back(B({0x55}));
    p.push_back(B({0xAA}));
    const TPattern triples[6] = {B({0x92, 0x49, 0x24}), B({0x49, 0x24, 0x92}), B({0x24, 0x92, 0x49}),
                                 B({0x6D, 0xB6, 0xDB}), B({0xB6, 0xDB, 0x6D}), B({0xDB, 0x6D, 0xB6})};
    for (int i = 0; i < 3; ++i) p.push_back(triples[i]);
    // Steps through 0x00, 0x11, 0x22 up to and including 0xFF, which makes 16 passes; v is an int,
    // so the step past 0xFF ends the loop instead of wrapping.
    for (int v = 0; v <= 0xFF; v += 0x11) p.push_back(B({v}));
    for (const TPattern& t : triples) p.push_back(t);
    for (int i = 0; i < 4; ++i) p.push_back(TPattern());
    return p;
}

struct TMethod {
    const char* Name;
    std::function<std::unique_ptr<TSDBaseObject>(const QString&)> Make;
    std::vector<TPattern> Passes;
};

std::vector<TMethod> Methods()
{
    return {
        {"zero", [](const QString& f) { return std::make_unique<TSDZeroErase>(f); }, ZeroPasses()},
        {"dod", [](const QString& f) { return std::make_unique<TSDDodErase>(f); }, DodPasses()},
        {"gutmann", [](const QString& f) { return std::make_unique<TSDGutmannErase>(f); }, GutmannPasses()},
    };
}

// Whether data is the pattern repeated from the start (random: 0..254 only,
// and not all one value).
bool Matches(const QByteArray& data, const TPattern& pattern)
{
    // Handled first because the modulo below would divide by zero on an empty pattern. Empty data
    // gives false here, as nothing varied.
    if (pattern.isEmpty()) {
        bool varied = false;
        for (int i = 0; i < data.size(); ++i) {
            if (quint8(data[i]) == 0xFF) return false;
            if (data[i] != data[0]) varied = true;
        }
        return varied;
    }
    // The pattern runs on from the start of the file without a restart: 512 bytes hold 170 triples
    // and then the first two bytes of another.
    for (int i = 0; i < data.size(); ++i)
        if (data[i] != pattern[i % pattern.size()]) return false;
    return true;
}

TEST(SecureDelete, EveryPassWritesItsPatternOverWholeClustersThenTheFileGoes)
{
    for (const TMethod& m : Methods()) {
        SCOPED_TRACE(m.Name);
        TTempDir dir;
        const QString f = dir.Write("secret.bin", QByteArray(10, 'S'));
        auto eraser = m.Make(f);
        std::vector<QByteArray> seen;
        // Pass numbers start at 1, so with two passes already seen the next must report 3. A
        // skipped or repeated callback fails here.
        eraser->OnPassWritten = [&](int pass) {
            EXPECT_EQ(pass, int(seen.size()) + 1);
            seen.push_back(ReadAll(f));
        };
        ASSERT_TRUE(eraser->EraseFile()) << eraser->LastError().toStdString();
        EXPECT_FALSE(QFile::exists(f));
        // Must stop the test on a mismatch, because the loop below indexes Passes by the position
        // in seen.
        ASSERT_EQ(seen.size(), m.Passes.size());
        EXPECT_EQ(eraser->ErasePassCount, int(m.Passes.size()));
        EXPECT_EQ(eraser->EraseTotalPasses, quint32(m.Passes.size()));
        EXPECT_GE(eraser->EraseClusterSize, 512);
        for (size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(i + 1);
            // One cluster: the file is written up to its last whole cluster.
            EXPECT_EQ(seen[i].size(), eraser->EraseClusterSize);
            EXPECT_TRUE(Matches(seen[i], m.Passes[i]));
        }
    }
}

TEST(SecureDelete, BufferAndRemainderCoverEveryCluster)
{
    TTempDir dir;
    // One byte more than two blocks of 65536, so the end of the file falls just inside a further
    // cluster.
    const qint64 size = 65536 * 2 + 1;
    const QString f = dir.Write("big.bin", QByteArray(size, 'B'));
    TSDZeroErase eraser(f);
    qint64 length = 0;
    eraser.OnPassWritten = [&](int) {
        const QByteArray data = ReadAll(f);
        length = data.size();
        EXPECT_TRUE(Matches(data, B({0})));
    };
    ASSERT_TRUE(eraser.EraseFile());
    const qint64 cluster = eraser.EraseClusterSize;
    // Rounds up to whole clusters: with a cluster of 4096, 131073 bytes become 33 clusters or
    // 135168 bytes.
    EXPECT_EQ(length, (size + cluster - 1) / cluster * cluster);
    EXPECT_EQ(eraser.EraseBytesWritten, quint64(length));
    EXPECT_FALSE(QFile::exists(f));
}

TEST(SecureDelete, EmptyFileIsRemovedWithoutWriting)
{
    TTempDir dir;
    const QString f = dir.Write("empty", QByteArray());
    TSDGutmannErase eraser(f);
    ASSERT_TRUE(eraser.EraseFile());
    EXPECT_EQ(eraser.EraseBytesWritten, 0u);
    EXPECT_FALSE(QFile::exists(f));
}

TEST(SecureDelete, RefusesLinksFifosAndMissingFilesUntouched)
{
    TTempDir dir;
    const QString target = dir.Write("target", "keep me");
    const QString sym = dir.File("sym");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(sym).constData()), 0);
    const QString hard = dir.File("hard");
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(hard).constData()), 0);
    const QString fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // The target is refused under its own name too, since the hard link gives its content a second
    // name that an erase would also destroy.
    for (const QString& f : {sym, hard, target, fifo, dir.File("missing")}) {
        SCOPED_TRACE(f.toStdString());
        TSDZeroErase eraser(f);
        EXPECT_FALSE(eraser.EraseFile());
        EXPECT_FALSE(eraser.LastError().isEmpty());
    }
    EXPECT_EQ(ReadAll(target), "keep me");
    EXPECT_EQ(ReadAll(hard), "keep me");
    EXPECT_TRUE(QFileInfo(sym).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(fifo));
}

// A pass that cannot be written in full fails the erase; the damaged file
// does not stay behind.
TEST(SecureDelete, ShortPassFailsTheErase)
{
    TTempDir dir;
    const QString f = dir.Write("limited", QByteArray(100, 'L'));
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // The default action of this signal ends the process; when it is ignored, the write beyond the
    // limit returns an error that the eraser can report.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    lim.rlim_cur = 1000;  // below one cluster
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    TSDZeroErase eraser(f);
    // The result is kept and checked later, so that the limit and the signal handler are restored
    // before anything else in the process writes.
    const bool ok = eraser.EraseFile();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(eraser.LastError().isEmpty());
    EXPECT_LT(eraser.EraseBytesWritten, quint64(eraser.EraseClusterSize));
    // Counts completed passes, so a pass cut short leaves it at 0.
    EXPECT_EQ(eraser.ErasePassCount, 0);
    EXPECT_FALSE(QFile::exists(f));
}

}  // namespace
