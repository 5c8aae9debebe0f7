// The INI storage of templates: stored as written (no escaping), read back
// through the same typed and persistent API, UTF-8 out, code page 1252 in,
// damaged files refused, files replaced whole and kept private.

#include "AppStorageIni.h"
#include "Persistent.h"
#include "StringList.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A sample with each kind of property the INI test needs: text, a flag, a number and a list. Masks
// has no WRITE accessor, so reading back has to fill the list in place through the returned
// pointer.
class TIniSample : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Path READ Path WRITE SetPath)
    Q_PROPERTY(bool Flag READ Flag WRITE SetFlag)
    Q_PROPERTY(int Port READ Port WRITE SetPort)
    Q_PROPERTY(TStringList* Masks READ Masks)
public:
    QString Path() const { return FPath; }
    void SetPath(const QString& v) { FPath = v; }
    bool Flag() const { return FFlag; }
    void SetFlag(bool v) { FFlag = v; }
    int Port() const { return FPort; }
    void SetPort(int v) { FPort = v; }
    TStringList* Masks() { return &FMasks; }

private:
    QString FPath;
    bool FFlag = false;
    int FPort = 0;
    TStringList FMasks;
};

// Opened without the Text flag, so line ends and code page bytes reach the disk exactly as given.
// A fatal assertion here leaves this helper but not the calling test.
void WriteAll(const QString& name, const QByteArray& data)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

}  // namespace

TEST(AppStorageIni, ValuesAreStoredAsTheyStandAndReadBack)
{
    TTempDir temp;
    TIniSample sample;
    // The value holds characters an INI dialect might treat as syntax: a semicolon, an equals sign
    // and a percent sign, plus one letter outside ASCII. The first equals sign of the line has to
    // end the key, so "c=d" stays in the value.
    sample.SetPath(QString::fromUtf8("/data/a,b;c=d %TCD/caf\xc3\xa9/"));
    sample.SetFlag(true);
    sample.SetPort(2121);
    sample.Masks()->Add("*.txt, *.csv");
    sample.Masks()->Add("back\\slash");
    TJvAppIniFileStorage ini;
    ASSERT_TRUE(ini.WriteString("Template\\Type", "DmSample"));
    ASSERT_TRUE(ini.WritePersistent("Template\\DmSample", &sample));
    QString error;
    const QString file = temp.File("t.ini");
    ASSERT_TRUE(ini.SaveToFile(file, error)) << error.toStdString();
    const QByteArray text = ReadAll(file);
    EXPECT_TRUE(text.contains(QString::fromUtf8("Path=/data/a,b;c=d %TCD/caf\xc3\xa9/\n").toUtf8())) << text.constData();
    // The list gets a section of its own below the object's, with one numbered key per entry
    // counted from 0.
    EXPECT_TRUE(text.contains("[Template\\DmSample\\Masks]\n"));
    EXPECT_TRUE(text.contains("\nItem0=*.txt, *.csv\n"));
    EXPECT_TRUE(text.contains("\nItem1=back\\slash\n"));
    EXPECT_TRUE(text.contains("Flag=TRUE\n"));

    TJvAppIniFileStorage back;
    ASSERT_TRUE(back.LoadFromFile(file, error)) << error.toStdString();
    EXPECT_EQ(back.ReadString("TEMPLATE\\type"), "DmSample") << "sections and keys ignore letter case";
    // A fresh object starts with an empty path, false, 0 and no masks, so equality below can come
    // only from what was read.
    TIniSample read;
    ASSERT_TRUE(back.ReadPersistent("Template\\DmSample", &read));
    QString diff;
    EXPECT_TRUE(Published::Equal(&read, &sample, &diff)) << diff.toStdString();
}

TEST(AppStorageIni, ReadsUtf8WithAMarkAndCodePage1252)
{
    TTempDir temp;
    struct TCase {
        QByteArray Bytes;
        QString Path;
    };
    // A lone byte E9 is not valid UTF-8, so the first case must fall back to code page 1252, where
    // it is é. In the last case the blank before the equals sign is dropped from the key, while
    // both blanks around /x/ belong to the value.
    const TCase cases[] = {
        {"[S]\r\nPath=C:\\Caf\xe9\r\n", QString::fromUtf8("C:\\Caf\xc3\xa9")},
        {"\xEF\xBB\xBF[S]\nPath=/caf\xc3\xa9/\n", QString::fromUtf8("/caf\xc3\xa9/")},
        {"; comment\n[S]\nPath = /x/ \n", QStringLiteral(" /x/ ")},
    };
    for (const TCase& c : cases) {
        const QString file = temp.File("t.ini");
        WriteAll(file, c.Bytes);
        TJvAppIniFileStorage ini;
        QString error;
        ASSERT_TRUE(ini.LoadFromFile(file, error)) << error.toStdString();
        EXPECT_EQ(ini.ReadString("S\\Path"), c.Path);
    }
}

TEST(AppStorageIni, DamagedFilesAreRefused)
{
    TTempDir temp;
    // The first case lacks nothing but its final line end; a last line without one counts as a
    // truncated file.
    const QByteArray cases[] = {
        "[S]\nPath=/x/",          // cut short
        "[S]\nno key here\n",     // not a key
        "Path=/x/\n",             // a key before any section
        "[S\nPath=/x/\n",         // an open section
    };
    for (const QByteArray& bytes : cases) {
        const QString file = temp.File("t.ini");
        WriteAll(file, bytes);
        TJvAppIniFileStorage ini;
        QString error;
        EXPECT_FALSE(ini.LoadFromFile(file, error)) << bytes.constData();
        EXPECT_FALSE(error.isEmpty());
        // The good [S] header in front of the damage must not survive either: a failed load leaves
        // no partial content.
        EXPECT_TRUE(ini.Sections().isEmpty());
    }
    TJvAppIniFileStorage ini;
    QString error;
    EXPECT_FALSE(ini.LoadFromFile(temp.File("missing.ini"), error));
}

TEST(AppStorageIni, WhatWouldBreakALineIsNotWrittenAndAnObjectIsAllOrNothing)
{
    TJvAppIniFileStorage ini;
    // Written out, this value would become two lines, and the second, "lines", would be refused as
    // not a key when loaded.
    EXPECT_FALSE(ini.WriteString("S\\Key", "two\nlines"));
    // Written out, this would read "a=b=x", which comes back as key "a" with value "b=x".
    EXPECT_FALSE(ini.WriteString("S\\a=b", "x"));
    TIniSample sample;
    sample.SetPath("/x/");
    // The path could be written on its own, so the failure comes from the list and the path must
    // be withdrawn with it.
    sample.Masks()->Add("line\nbreak");
    EXPECT_FALSE(ini.WritePersistent("Template\\DmSample", &sample));
    EXPECT_TRUE(ini.Sections().isEmpty()) << "a part of the object was left written";
}

TEST(AppStorageIni, SaveReplacesTheFileWholeAndPrivately)
{
    TTempDir temp;
    const QString file = temp.File("t.ini");
    // The old file starts with a wider mode, so the 0600 checked below has to come from the save
    // and not from the file it replaces.
    WriteAll(file, "[Old]\nSecret=1\n");
    ::chmod(QFile::encodeName(file).constData(), 0644);
    TJvAppIniFileStorage ini;
    ASSERT_TRUE(ini.WriteString("New\\Key", "v"));
    QString error;
    ASSERT_TRUE(ini.SaveToFile(file, error)) << error.toStdString();
    // An exact comparison: nothing of [Old] is merged in, and an empty line closes the section.
    EXPECT_EQ(ReadAll(file), "[New]\nKey=v\n\n");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Saving does not create missing folders; it fails and says why.
    EXPECT_FALSE(ini.SaveToFile(temp.File("no/such/folder/t.ini"), error));
    EXPECT_FALSE(error.isEmpty());
}

#include "test_AppStorageIni.moc"
