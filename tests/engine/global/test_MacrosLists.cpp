/*
 * Pins the size, order and wording of the macro lists, whose entries join a token and its
 * description with ";". CreateMacroLists is called before the lists are read. Entries are compared
 * by index, so inserting one shifts the numbers behind it as well as the count.
 */
#include "GlobalMacrosLists.h"

#include <gtest/gtest.h>

TEST(MacroLists, SizesAndOrder)
{
    CreateMacroLists();
    EXPECT_EQ(MacroListSubDir().Count(), 40);
    EXPECT_EQ(MacroListBackupSubDir().Count(), 33);
    EXPECT_EQ(MacroListRename().Count(), 43);
    EXPECT_EQ(MacroListCommand().Count(), 10);
    EXPECT_EQ(MacroListDirFilter().Count(), 15);
    EXPECT_EQ(MacroListFileFilter().Count(), 15);
    EXPECT_EQ(MacroListRuleParam().Count(), 20);
    EXPECT_EQ(MacroListMail().Count(), 55);

    const TStringList& sub = MacroListSubDir();
    EXPECT_EQ(sub[0], "%SFS;Source, SubDirectory");
    EXPECT_EQ(sub[2], "%SFS:1-0:;Source, SubDirectory: First Source SubDirectory Part");
    EXPECT_EQ(sub[7], "%TCD;Time, Current Date");
    // The two date blocks have ten entries apiece, 7 to 16 and 17 to 26: the bare code, the plain
    // format, then eight with a shift. The spelling in the descriptions is part of the comparison.
    EXPECT_EQ(sub[8], "%TCD:mmddyyyy:;Time, Current Date mmddyyyy (Adjustible)");
    EXPECT_EQ(sub[9], "%TCD:[IncMinute+1]mmddyyyy:;Time, Current Date mmddyyyy (Adjustible)");
    EXPECT_EQ(sub[16], "%TCD:[IncYear-1]mmddyyyy:;Time, Current Date mmddyyyy (Adjustible)");
    EXPECT_EQ(sub[17], "%SFM;Source, File Modified Date");
    EXPECT_EQ(sub[26], "%SFM:[IncYear-1]mmddyyyy:;Source, File Modified Date mmddyyyy (Adjustible)");
    EXPECT_EQ(sub[27], "%SFE;Source, File Extension");
    EXPECT_EQ(sub[28], "%MST;MP3 ID3V2, Song Title");
    EXPECT_EQ(sub[39], "%VSE;Var, String E");
    // The backup list is the sub-folder list without the audio tags.
    TStringList expected = sub;
    // Deleting from the top down keeps the lower indexes valid. Entries 28 to 34 are the seven
    // audio tags, and 40 - 7 gives the 33 counted above.
    for (int i = 34; i >= 28; --i) expected.Delete(i);
    EXPECT_EQ(MacroListBackupSubDir().ToQStringList(), expected.ToQStringList());

    EXPECT_EQ(MacroListCommand().ToQStringList().join(u'|').count(u';'), 10);
    EXPECT_EQ(MacroListCommand()[0], "%SDN;Source, Directory Name (Exclude Delimiter)");
    EXPECT_EQ(MacroListRuleParam()[19], "%FCE;Rule Parameter, FileContents E");
    EXPECT_EQ(MacroListMail()[16], "%LRT:1-1:;Log, RunTime");
    EXPECT_EQ(MacroListMail()[17], "%LCI;Log, Control Info");
    EXPECT_EQ(MacroListRename()[6], "%DFN;Destination, File Name");
}

TEST(MacroLists, EveryEntrySplitsIntoTokenAndDescription)
{
    for (const TStringList* l :
         {&MacroListSubDir(), &MacroListRename(), &MacroListMail(), &MacroListCommand()})
        for (int i = 0; i < l->Count(); ++i) {
            const QString e = (*l)[i];
            const int semi = e.indexOf(u';');
            // The token needs at least four characters, as in "%SFS", so the separator can't come
            // before index 4.
            ASSERT_GT(semi, 3) << e.toStdString();
            EXPECT_TRUE(e.startsWith(u'%'));
            EXPECT_FALSE(e.mid(semi + 1).isEmpty());
        }
}
