// The root folder's files as curl gets them: public only with UseRootPath,
// with a content type by extension, and nothing from outside the folder.

#include "support_HttpServer.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

TEST(HttpFiles, UseRootPathHandsOutTheFilesOfTheRootAndNothingElse)
{
    THttpFixture f;
    f.StoreRule({.Id = 1});
    f.LoadRules();
    const QString root = f.Temp.File(QStringLiteral("www"));
    f.Temp.Write(QStringLiteral("www/status.html"), "<p>public</p>");
    f.Temp.Write(QStringLiteral("www/img/logo.png"), "PNG-bytes");
    f.Temp.Write(QStringLiteral("www/notes.weird"), "octets");
    f.Temp.Write(QStringLiteral("private.txt"), "outside the root");
    ASSERT_EQ(::symlink("../private.txt", QFile::encodeName(root + QStringLiteral("/escape.txt")).constData()), 0);
    f.Start(QStringLiteral("admin"), QStringLiteral("pw"), [&](TDmHTTPSrv& s) {
        s.SetRootPath(root + QLatin1Char('/'));
        s.SetUseRootPath(true);
    });

    struct TCase {
        const char* Path;
        int Status;
        const char* Body;  // nullptr: not compared
        const char* Type;
    };
    const TCase cases[] = {
        // Public: no credentials needed.
        {"/status.html", 200, "<p>public</p>", "text/html; charset=utf-8"},
        {"/img/logo.png", 200, "PNG-bytes", "image/png"},
        {"/notes.weird", 200, "octets", "application/octet-stream"},
        {"/%2E%2E/private.txt", 401, nullptr, nullptr},
        {"/img/%2E%2E/%2E%2E/private.txt", 401, nullptr, nullptr},
        {"/escape.txt", 401, nullptr, nullptr},
        {"/STATUS.HTML", 401, nullptr, nullptr},
        {"/img", 401, nullptr, nullptr},
        {"/log", 401, nullptr, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        const THttpAnswer a = f.Curl(QString::fromLatin1(c.Path), {QStringLiteral("--path-as-is")});
        EXPECT_EQ(a.Status, c.Status) << a.Output.toStdString();
        EXPECT_FALSE(a.Body.contains("outside the root"));
        EXPECT_EQ(a.Header("x-content-type-options"), "nosniff");
        if (c.Body) EXPECT_EQ(a.Body, QByteArray(c.Body));
        if (c.Type) EXPECT_EQ(a.Header("content-type"), QByteArray(c.Type));
    }
    // With credentials a refused name falls through to the page.
    const THttpAnswer page = f.Curl(QStringLiteral("/../private.txt"), {QStringLiteral("--path-as-is")},
                                    QStringLiteral("admin"), QStringLiteral("pw"));
    EXPECT_EQ(page.Status, 200);
    EXPECT_TRUE(page.Text().contains(QStringLiteral("<HTML>")));
    EXPECT_FALSE(page.Body.contains("outside the root"));
}

TEST(HttpFiles, WithoutUseRootPathNoFileIsHandedOut)
{
    THttpFixture f;
    f.StoreRule({.Id = 1});
    f.LoadRules();
    // The default root: the data folder's "www/".
    QDir().mkpath(f.Data + QStringLiteral("/www"));
    f.Temp.Write(QStringLiteral("data/www/status.html"), "<p>public</p>");
    f.Start(QStringLiteral("admin"), QStringLiteral("pw"));
    EXPECT_EQ(f.Server->RootPath(), f.Data + QStringLiteral("/www/"));
    EXPECT_EQ(f.Curl(QStringLiteral("/status.html")).Status, 401);
    f.Server->SetUseRootPath(true);
    f.Server->ApplySettings();
    const THttpAnswer a = f.Curl(QStringLiteral("/status.html"));
    EXPECT_EQ(a.Status, 200);
    EXPECT_EQ(a.Body, QByteArray("<p>public</p>"));
}

// A file of the root folder is served on the control page's origin: an
// HTML page or an SVG image comes sandboxed, so its scripts cannot act for
// the web user. The control and log pages are never cached.
TEST(HttpFiles, ServedFilesAreSandboxedAndPagesAreNotCached)
{
    THttpFixture f;
    f.StoreRule({.Id = 1});
    f.LoadRules();
    const QString root = f.Temp.File(QStringLiteral("www"));
    f.Temp.Write(QStringLiteral("www/evil.html"), "<script>fetch('/log?ruleid=1&exe=1')</script>");
    f.Temp.Write(QStringLiteral("www/evil.svg"), "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>");
    f.Start(QStringLiteral("admin"), QStringLiteral("pw"), [&](TDmHTTPSrv& s) {
        s.SetRootPath(root + QLatin1Char('/'));
        s.SetUseRootPath(true);
    });
    for (const char* path : {"/evil.html", "/evil.svg"}) {
        const THttpAnswer a = f.Curl(QString::fromLatin1(path));
        EXPECT_EQ(a.Status, 200) << path;
        EXPECT_EQ(a.Header("content-security-policy"), "sandbox") << path;
    }
    for (const char* path : {"/", "/log?ruleid=1"}) {
        const THttpAnswer a = f.Curl(QString::fromLatin1(path), {}, QStringLiteral("admin"), QStringLiteral("pw"));
        EXPECT_EQ(a.Status, 200) << path;
        EXPECT_EQ(a.Header("cache-control"), "no-store") << path;
    }
}
