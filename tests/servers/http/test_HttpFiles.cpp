// Files of the root folder: only regular files below it, by their exact
// names, whichever way the kernel lets us resolve them.

#include "HttpFiles.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tries OpenFileBeneath on a temporary root folder that holds files, folders, links and a pipe.
// One table of names runs through both ways of resolving a path, each name with the content it
// must give or a refusal. ReadFd reads an opened descriptor to its end, and a read error ends it
// the same way; closing stays with the caller. A second test opens a name whose bytes are not
// UTF-8.
QByteArray ReadFd(int fd)
{
    QByteArray data;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, n);
    return data;
}

}  // namespace

TEST(HttpFiles, OnlyRegularFilesBelowTheRootOpen)
{
    TTempDir t;
    const QString root = t.File(QStringLiteral("www"));
    t.Write(QStringLiteral("www/index.html"), "<p>hello</p>");
    t.Write(QStringLiteral("www/sub/deep.txt"), "deep");
    // Lies beside www, one level above the root, so no name or link may reach it.
    t.Write(QStringLiteral("secret.txt"), "secret");
    QDir().mkpath(root + QStringLiteral("/empty"));
    // A relative target counts from the link's own folder, so this one leads to www/../secret.txt.
    ASSERT_EQ(::symlink("../secret.txt", QFile::encodeName(root + QStringLiteral("/up-link")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(t.File(QStringLiteral("secret.txt"))).constData(),
                        QFile::encodeName(root + QStringLiteral("/abs-link")).constData()),
              0);
    // If this link were followed, root-dir/etc/passwd would be the system's own file.
    ASSERT_EQ(::symlink("/", QFile::encodeName(root + QStringLiteral("/root-dir")).constData()), 0);
    ASSERT_EQ(::symlink("sub/deep.txt", QFile::encodeName(root + QStringLiteral("/in-link")).constData()), 0);
    // A plain open of a pipe for reading blocks until a writer comes, and here none ever does.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe")).constData(), 0600), 0);
    const QByteArray rootBytes = QFile::encodeName(root);

    // Content holds for both ways unless ByComponents is set, which turns the walk's result into a
    // refusal. So in-link gives "deep" through openat2 and is refused by the walk.
    struct TCase {
        const char* Name;
        const char* Content;  // nullptr: refused
        const char* ByComponents;  // where the component walk differs ("-": refused)
    };
    const TCase cases[] = {
        {"index.html", "<p>hello</p>", nullptr},
        {"sub/deep.txt", "deep", nullptr},
        {"./sub//deep.txt", "deep", nullptr},
        {"Index.HTML", nullptr, nullptr},  // names are matched byte for byte
        {"../secret.txt", nullptr, nullptr},
        {"sub/../../secret.txt", nullptr, nullptr},
        {"sub/../index.html", "<p>hello</p>", "-"},  // the walk takes no ".." at all
        {"up-link", nullptr, nullptr},
        {"abs-link", nullptr, nullptr},
        {"root-dir/etc/passwd", nullptr, nullptr},
        {"in-link", "deep", "-"},  // the walk follows no link at all
        {"/etc/passwd", nullptr, nullptr},
        {"empty", nullptr, nullptr},
        {"sub", nullptr, nullptr},
        {"pipe", nullptr, nullptr},  // and it does not hang
        {"missing.txt", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (TBeneathWay way : {TBeneathWay::Openat2, TBeneathWay::Components}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (way == TBeneathWay::Openat2 ? " (openat2)" : " (walk)"));
            const char* expected = c.Content;
            if (way == TBeneathWay::Components && c.ByComponents) expected = nullptr;
            quint64 size = 0;
            const int fd = OpenFileBeneath(rootBytes, c.Name, size, way);
            if (!expected) {
                EXPECT_LT(fd, 0);
                // A file that opened against expectation is still closed, so a failing case leaks
                // no descriptor into the next ones.
                if (fd >= 0) ::close(fd);
                continue;
            }
            ASSERT_GE(fd, 0);
            // The size comes back through the reference argument and must be the byte count, 12
            // for "<p>hello</p>".
            EXPECT_EQ(size, quint64(strlen(expected)));
            EXPECT_EQ(ReadFd(fd), QByteArray(expected));
            ::close(fd);
        }
    }
}

TEST(HttpFiles, NamesThatAreNotUtf8OpenByTheirBytes)
{
    TTempDir t;
    const QByteArray root = QFile::encodeName(t.File(QStringLiteral("www")));
    QDir().mkpath(t.File(QStringLiteral("www")));
    // E9 is é in Latin-1, but before a dot it is no valid UTF-8 sequence.
    const QByteArray name = "caf\xE9.txt";
    {
        QFile file(QString::fromLatin1(root) + QLatin1Char('/'));
        // The path is joined as bytes and given to fopen unchanged, since a conversion to QString
        // could lose the byte.
        const QByteArray path = root + '/' + name;
        FILE* fp = ::fopen(path.constData(), "wb");
        ASSERT_NE(fp, nullptr);
        ::fputs("latin", fp);
        ::fclose(fp);
    }
    quint64 size = 0;
    const int fd = OpenFileBeneath(root, name, size);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadFd(fd), QByteArray("latin"));
    ::close(fd);
    // C3 A9 is the same letter in UTF-8, but the file system compares bytes, so no such file
    // exists.
    EXPECT_LT(OpenFileBeneath(root, "caf\xC3\xA9.txt", size), 0) << "the UTF-8 spelling is another name";
}
