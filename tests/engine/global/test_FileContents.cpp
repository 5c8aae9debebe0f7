// Loading the file-contents parameters: wildcard lists, the change stamp,
// missing files with and without clearing, read errors, and the mode walk.

#include "GlobalFileContents.h"
#include "ScriptVars.h"
#include "TestSupport.h"

#include <QFile>

#include <unistd.h>
#include <gtest/gtest.h>

namespace {
// ASSERT_TRUE leaves only this helper when the open fails; the failure is recorded, but the
// calling test carries on. WriteOnly truncates, so a second call replaces the old text, and the
// file is closed when f goes out of scope.
void Write(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}
}  // namespace

TEST(FileContents, WildcardsListTheMatchingFilesInNameOrder)
{
    TTempDir temp;
    Write(temp.File("b.lst"), "B\n");
    Write(temp.File("a.lst"), "A\n");
    Write(temp.File("a.txt"), "no\n");
    TDmPSCVar vars;
    vars.SetVarStringA(temp.Path());
    TFileContents fc;
    // %VSA expands to the temporary folder set above. The mask is in upper case while the files
    // end in .lst, so the match has to ignore case.
    fc.SetFilename("%VSA/*.LST");
    QString info, errInfo;
    LoadFileContents(&vars, fc, info, errInfo);
    // b.lst was written first, so this order comes from the names and not from the order of
    // creation.
    EXPECT_EQ(fc.FileContents(), "A\nB\n");
    EXPECT_TRUE(errInfo.isEmpty()) << errInfo.toStdString();
    // One "successful;" is reported for each file loaded, and a.txt is not among them.
    EXPECT_EQ(info.count("successful;"), 2);
}

TEST(FileContents, UnchangedFilesAreNotReadAgainAndMissingOnesClearOnlyWhenAsked)
{
    TTempDir temp;
    const QString file = temp.File("list.txt");
    Write(file, "one\n");
    TFileContents fc;
    fc.SetFilename(file);
    QString info, errInfo;
    LoadFileContents(nullptr, fc, info, errInfo);
    ASSERT_EQ(fc.FileContents(), "one\n");
    fc.SetFileContents("kept");  // what a second read would replace
    info.clear();
    LoadFileContents(nullptr, fc, info, errInfo);
    EXPECT_EQ(fc.FileContents(), "kept");
    EXPECT_TRUE(info.endsWith(" no changes;")) << info.toStdString();
    // The new text is as long as the old one, four bytes, so a comparison of sizes alone would
    // miss this change.
    Write(file, "two\n");
    LoadFileContents(nullptr, fc, info, errInfo);
    EXPECT_EQ(fc.FileContents(), "two\n");

    QFile::remove(file);
    info.clear();
    LoadFileContents(nullptr, fc, info, errInfo);
    EXPECT_EQ(fc.FileContents(), "two\n") << "kept without ClearIfFileNotExists";
    EXPECT_TRUE(info.endsWith(" doesn't exists;"));
    // The same call just above left "two\n" in place; only this flag turns a missing file into
    // empty contents.
    fc.SetClearIfFileNotExists(true);
    LoadFileContents(nullptr, fc, info, errInfo);
    EXPECT_EQ(fc.FileContents(), "");
}

TEST(FileContents, AnUnreadableFileIsAnErrorAndIsReadAgainNextTime)
{
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TTempDir temp;
    const QString file = temp.File("secret.txt");
    Write(file, "x");
    // The file still exists but its owner may not read it, which leads to the error path instead
    // of the "doesn't exists" one.
    QFile::setPermissions(file, QFileDevice::WriteOwner);
    TFileContents fc;
    fc.SetFilename(file);
    QString info, errInfo;
    LoadFileContents(nullptr, fc, info, errInfo);
    EXPECT_TRUE(errInfo.startsWith("UpdateUserParam LoadFromFile " + file + " Exception Error: "));
    // No checksum remains from the failed attempt that a later load could take for an unchanged
    // file.
    EXPECT_EQ(fc.CRC32(), "");
}

TEST(FileContents, UpdateUserParamsLoadsOnlyTheModeAsked)
{
    TTempDir temp;
    Write(temp.File("a"), "A");
    Write(temp.File("c"), "C");
    TDmPSCVar vars;
    vars.FCA()->SetFilename(temp.File("a"));
    vars.FCA()->SetUpdateMode(TFileContents::umOnStartup);
    vars.FCC()->SetFilename(temp.File("c"));
    vars.FCC()->SetUpdateMode(TFileContents::umOnRuleBegin);
    // Both texts start filled to show that UpdateUserParams drops what the caller left in them.
    QString info = "old;", errInfo = "old;";
    UpdateUserParams(vars, TFileContents::umOnStartup, info, errInfo);
    EXPECT_EQ(vars.FCA()->FileContents(), "A");
    EXPECT_EQ(vars.FCC()->FileContents(), "");
    EXPECT_FALSE(info.startsWith("old"));
    EXPECT_TRUE(errInfo.isEmpty());
}

TEST(FileContents, AssignParamSettingsLeavesStringsAndContents)
{
    TDmPSCVar live, edited;
    live.SetVarStringA("script");
    live.FCB()->SetFileContents("loaded");
    edited.FCB()->SetFilename("/x");
    edited.FCB()->SetUpdateMode(3);
    edited.FCB()->SetClearIfFileNotExists(true);
    edited.FCB()->SetReloadWhenChanges(false);
    // A string that differs from the live one, so copying it by mistake would show.
    edited.SetVarStringA("stale copy");
    live.AssignParamSettings(edited);
    EXPECT_EQ(live.VarStringA(), "script");
    EXPECT_EQ(live.FCB()->FileContents(), "loaded");
    EXPECT_EQ(live.FCB()->Filename(), "/x");
    EXPECT_EQ(live.FCB()->UpdateMode(), 3);
    EXPECT_TRUE(live.FCB()->ClearIfFileNotExists());
    EXPECT_FALSE(live.FCB()->ReloadWhenChanges());
}
