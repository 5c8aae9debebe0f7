// A stored move rule whose script destination copies each file with
// psCopyFile, on the power-loss file system: the sources go only once what
// the script wrote is on the disk, so a power cut right after the cycle
// (keeping every folder change) leaves each file whole at the destination.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "PowerFs.h"
#include "support_ScriptRule.h"

namespace {

QByteArray Data(int i)
{
    QByteArray data(3000 + i * 1500, Qt::Uninitialized);
    for (int k = 0; k < data.size(); ++k) data[k] = char('a' + (k + i) % 26);
    return data;
}

TEST(ScriptPowerCut, WhatAMovingScriptCopiedIsOnTheDiskBeforeTheSourceGoes)
{
    TScriptRule r;
    TPowerFs fs(r.Temp.File(QStringLiteral("power")));
    if (!MountForTest(fs)) return;
    r.Src = fs.File(QStringLiteral("src/"));
    r.Dst = fs.File(QStringLiteral("dst/"));
    ASSERT_TRUE(MakeFolderDurably(r.Src));
    ASSERT_TRUE(MakeFolderDurably(r.Dst));
    constexpr int kFiles = 6;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(WriteDurably(r.Src + QStringLiteral("f%1.bin").arg(i), Data(i)));
    r.StoreRule({QStringLiteral("ID2[PS]PS")});
    r.StoreScript(QStringLiteral("DmPSCPutID2"),
                  QStringLiteral("begin\n"
                                 "  if psCopyFile(psFilePath + psFileName, '%1' + psFileName, True) then\n"
                                 "    psExitCode := 1\n"
                                 "  else psExitCode := 0;\n"
                                 "end.")
                      .arg(r.Dst));
    ASSERT_TRUE(r.Load());
    ASSERT_TRUE(r.RunCycle());
    ASSERT_TRUE(QDir(r.Src).entryList(QDir::Files).isEmpty()) << r.Log.Text().toStdString();

    QString error;
    ASSERT_TRUE(fs.Cut(TPowerFs::TCut::Keep, 1, error)) << error.toStdString();
    ASSERT_TRUE(fs.Remount(error)) << error.toStdString();
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i);
        const bool inSource = QFile::exists(r.Src + name);
        const QByteArray copy = ReadAll(r.Dst + name);
        EXPECT_TRUE(inSource || copy == Data(i))
            << name.toStdString() << ": source gone, copy holds " << copy.size() << " of " << Data(i).size()
            << " bytes";
    }
}

}  // namespace
