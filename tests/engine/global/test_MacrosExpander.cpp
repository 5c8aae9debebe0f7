/*
 * Checks how macro codes are replaced when a text becomes a file name, a command, a folder or a
 * plain text with variables. The fixture sets a fixed clock, variables and file contents, then
 * wraps the expanders with constant folders, so that a test mostly gives just the template. The
 * same token can come out differently by use, as with an open parameter, a "*" or the date
 * separator. Values are cleaned for names and folders but go into commands raw.
 */
#include "GlobalMacros.h"
#include "ScriptVars.h"

#include <gtest/gtest.h>

namespace {

TDateTime FixedNow()
{
    return EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
}

class MacroExpander : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock hook is global, not part of the fixture. It makes %TCD give 2024-03-05
        // 14:07:09, and TearDown must clear it or later tests would run on this time.
        SetMacroNowFunction(FixedNow);
        Vars.SetVarStringA("alpha");
        // Holds a macro itself, which shows how far a variable's value is expanded again.
        Vars.SetVarStringB("%SFN");
        Vars.SetVarQuerySQLtxt("select *");
        Vars.SetVarSourceFileOrder("3");
        Vars.FCC()->SetFileContents("line1\r\nline2");
    }
    void TearDown() override { SetMacroNowFunction(nullptr); }

    QString Dest(const QString& text, const QString& fileName = "report.txt")
    {
        return ExpandDestMacros(text, "/in/", "/in/a/b/", fileName, "out.dat", Modified, &Vars);
    }
    QString Cmd(const QString& text, const QString& fileName = "report.txt")
    {
        return ExpandMacros(text, fileName, "/in/", "/in/a/b/", "out.dat", "/dest/", Modified, "Rule 1",
                            &Vars, "info");
    }
    QString Path(const QString& templ, const QString& filePath = "/in/a/",
                 const QString& fileName = "report.txt")
    {
        return ExpandPathMacros(templ, true, "/in/", filePath, fileName, fileName, Modified, &Vars);
    }

    TDmPSCVar Vars;
    TDateTime Modified = EncodeDateTime(2023, 12, 31, 23, 59, 0, 0);
};

struct Case {
    const char* text;
    const char* expected;
};

}  // namespace

TEST_F(MacroExpander, DestinationNames)
{
    // Without a closing colon the code and its colon are replaced and the rest stays, so
    // "%SFN:1-3" gives "report.txt1-3". "%VSB:1-3:" cuts the stored "%SFN" to "%SF", which is no
    // code and remains.
    const Case cases[] = {
        {"%SFN", "report.txt"},
        {"%SFW", "report"},
        {"%SFE", "txt"},
        {"%SFE:1-1:", "txt"},  // takes no parameter: it is ignored
        {"%sfn", "%sfn"},
        {"%SFX", "%SFX"},
        {"100%", "100%"},
        {"50% x %SFN", "50% x report.txt"},
        {"%SFN%SFN", "report.txtreport.txt"},
        {"%SFN:1-3:_%SFN", "rep_report.txt"},
        {"%SFN_%SFN:1-3:", "report.txt_rep"},  // each token replaced where it stands
        {"%SFN:1-3", "report.txt1-3"},
        {"%SFNX", "report.txtX"},
        {"%DFN", "out.dat"},
        {"%SFS", "a/b"},
        {"%SFS:1-0:", "a"},
        {"%SFP", "/in/a/b/"},
        {"%SFM:yyyymmdd:", "20231231"},
        {"%TCD:yyyymmdd_hhnnss:", "20240305_140709"},
        {"%TCD:*:x", "%TCD:*:x"},
        {"%TCD:hh:nn:", "14nn:"},                // the token ends at the second colon
        {"%VSA-%QST-%SFO", "alpha-select _-3"},  // "*" never reaches a name
        {"%VSA:2-3:", "lp"},
        {"%VSB", "report.txt"},  // a variable may hold a file macro
        {"%VSB:1-3:", "%SF"},   // the range cuts the variable, not the name
        {"%FCC:1-5:", "line1"},
        {"%RRN%LCI%DFP", "%RRN%LCI%DFP"},  // command macros are unknown here
        {"%", "%"},
        {"%%SFN%", "%report.txt%"},
        {"%SF", "%SF"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Dest(c.text), QString::fromUtf8(c.expected)) << c.text;
}

// Inserted file values are not scanned again, or a file called "%SFN.txt" would alter its own
// name. A variable may bring in a file macro, as %VSB does, but not another variable.
TEST_F(MacroExpander, FileNamesThatLookLikeMacrosStayLiteral)
{
    EXPECT_EQ(Dest("%SFN", "%SFN.txt"), "%SFN.txt");
    EXPECT_EQ(Dest("x_%SFW_%SFE", "%DFN%SFE.%SFN"), "x_%DFN%SFE_%SFN");
    EXPECT_EQ(Cmd("%SFN", "%SFD"), "%SFD");
    EXPECT_EQ(Path("%SFN", "/in/", "%SFS"), "%SFS/");
    // Neither a file value nor a variable's value is read for variables again.
    EXPECT_EQ(Dest("%SFN", "%VSA.txt"), "%VSA.txt");
    EXPECT_EQ(Cmd("%SFW", "%VSB.txt"), "%VSB");
    Vars.SetVarStringE("%VSA");
    EXPECT_EQ(Dest("%VSE"), "%VSA");
}

TEST_F(MacroExpander, ArchiveExtension)
{
    EXPECT_EQ(Dest("%SFE|%SFW", "archive.tar.gz"), "gz|archive.tar");
    EXPECT_EQ(Dest("[%SFE]", "noext"), "[]");
}

TEST_F(MacroExpander, EventsAndCommands)
{
    // Unlike names, commands leave a file macro with an open parameter untouched and carry on
    // behind it.
    const Case cases[] = {
        {"%SFN", "report.txt"},
        {"%RRN|%LCI", "Rule 1|info"},
        {"%SFD|%SFP|%SFS", "/in/a/b|/in/a/b/|a/b"},
        {"%SPN|%SDN", "/in/|/in"},
        {"%DFD|%DFP|%DFN", "/dest|/dest/|out.dat"},
        {"%SFN:1-3", "%SFN:1-3"},  // no closing colon: nothing replaced
        {"%SFN:1-3 %SFN", "%SFN:1-3 report.txt"},
        {"%SFN:1-3:_%SFN", "rep_report.txt"},
        {"%VSB", "report.txt"},
        {"%VSA:1-3", "alpha1-3"},  // variables cut an open parameter as everywhere
        {"%QST", "select *"},      // commands are not names: no cleaning
        {"%TCD:yyyy:", "2024"},
    };
    for (const auto& c : cases) EXPECT_EQ(Cmd(c.text), QString::fromUtf8(c.expected)) << c.text;
}

TEST_F(MacroExpander, VariablesOnly)
{
    // Range 0-5 takes the last five characters of the contents, which here is the whole second
    // line.
    EXPECT_EQ(ExpandVarMacros("%VSA %SFN %TCD:yyyy: %FCC:0-5:", &Vars), "alpha %SFN 2024 line2");
    EXPECT_EQ(ExpandVarMacros("%VSA:1-3", &Vars), "alpha1-3");  // open parameter: the code and colon
    // Without a variable store these codes expand to nothing.
    EXPECT_EQ(ExpandVarMacros("[%VSA%VSC]", nullptr), "[]");
    EXPECT_EQ(ExpandVarMacros("%VSF %vsa", &Vars), "%VSF %vsa");
}

TEST_F(MacroExpander, FolderTemplates)
{
    // Backslashes count as separators, blanks around a level are trimmed, and the folder ends in
    // "/".
    const Case cases[] = {
        {"%SFS\\%TCD:yyyy:", "a/2024/"},
        {"%SFS/%SFM:yyyy:", "a/2023/"},
        {"a/b", "a/b/"},
        {"a\\\\b/", "a/b/"},
        {"%SFN.bak", "report.txt.bak/"},
        {"x%SFW-%SFE", "xreport-txt/"},
        {"%SFN:1-3:abc", "repabc/"},
        {"%TCD:yyyy:%VSA", "2024alpha/"},
        {"%VSB", "report.txt/"},
        {"  %SFE  /q", "txt/q/"},
        {"%XYZ:1:%SFN", "%XYZ:1:report.txt/"},
        {"%sfn", "%sfn/"},
    };
    for (const auto& c : cases) EXPECT_EQ(Path(c.text), QString::fromUtf8(c.expected)) << c.text;
    // A file directly in the base folder has no sub-folder. The empty level drops out and leaves
    // no lone "/".
    EXPECT_EQ(Path("%SFS", "/in/"), "");
    EXPECT_EQ(Path("%SFS\\%TCD:yyyy:", "/in/"), "2024/");
    // With the second argument false the result is empty even though the template has a value.
    EXPECT_EQ(ExpandPathMacros("%SFN", false, "/in/", "/in/", "x", "x", Modified, &Vars), "");
    EXPECT_EQ(Path("%SFS", "/in/a/b/c/"), "a/b/c/");
    EXPECT_EQ(Path("%SFS:1-0:/%SFN", "/in/a/b/c/"), "a/report.txt/");
}

TEST_F(MacroExpander, OutsideValuesCannotClimbOrCorruptNames)
{
    Vars.SetVarStringC("../../etc");
    // The literal is split because "\x01b" would be read as one escape. The zero character is
    // added as a QChar because fromUtf8 stops at a zero byte.
    Vars.SetVarStringD(QString::fromUtf8("a\x01"
                                         "b") +
                       QChar(0) + "c*");
    // Folder levels: "..", "." and empty levels vanish, whatever the value.
    EXPECT_EQ(Path("%VSC/x"), "etc/x/");
    EXPECT_EQ(Path("../%SFN"), "report.txt/");
    EXPECT_EQ(Path("%SFN", "/in/", ".."), "");
    EXPECT_EQ(Path("%SFS", "/in/../../x/"), "x/");
    EXPECT_EQ(Path("%VSD"), "a_b_c_/");
    EXPECT_EQ(Path("/%SFP"), "in/a/");  // never absolute
    // Names: a value brings no "/" and no control characters.
    EXPECT_EQ(Dest("%VSC"), ".._.._etc");
    EXPECT_EQ(Dest("%VSD"), "a_b_c_");
    EXPECT_EQ(Dest("%SFN", QString("x/../y")), "x_.._y");
    EXPECT_EQ(Dest("%SFS", ""), "a/b");
    // A name of just "." or ".." would mean a folder, so its dots become "_". With ".old" behind
    // them the dots form an ordinary name and stay.
    EXPECT_EQ(Dest("%SFN", ".."), "__");
    EXPECT_EQ(Dest("%SFN/%SFN", "."), "_/_");
    EXPECT_EQ(Dest("%SFN.old", ".."), "...old");
    EXPECT_EQ(Dest("../%SFN"), "../report.txt");  // the template's own levels are the user's
}

TEST_F(MacroExpander, DatesInNamesUseAFixedSeparator)
{
    // The "/" date separator would make folders of a name.
    EXPECT_EQ(Dest("%TCD:dd/mm/yyyy:"), "05-03-2024");
    // One day after 31 December 2023 is 1 January, so day and month both read 01.
    EXPECT_EQ(Path("%SFM:[IncDay+1]dd mm:"), "01 01/");
    // The default date format may contain separators, yet the one "/" left is the closing one.
    EXPECT_EQ(Path("%SFM").count(u'/'), 1);
    EXPECT_EQ(Path("%SFM:yyyy:/%SFM:mm:"), "2023/12/");  // "/" in a template separates levels
    EXPECT_FALSE(Dest("%TCD").contains(u'/'));
    EXPECT_FALSE(Dest("%SFM").contains(u'/'));
    // Commands and texts keep the locale's separator.
    const QChar sep = TFormatSettings::Default().DateSeparator;
    // Built from the separator in force, so the expectation does not depend on the machine's
    // locale.
    EXPECT_EQ(Cmd("%TCD:dd/mm/yyyy:"), QString("05") + sep + "03" + sep + "2024");
}

TEST_F(MacroExpander, GetMacroToken)
{
    // Outer blanks are dropped and the four-character code is kept. Shorter text comes back whole.
    EXPECT_EQ(GetMacroToken("  %SFN:1-3: "), "%SFN");
    EXPECT_EQ(GetMacroToken("%S"), "%S");
}
