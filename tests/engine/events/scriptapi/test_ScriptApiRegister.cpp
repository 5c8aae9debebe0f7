// What scripts are given: the declarations users write against, in their
// order, the variables with their types, the rule methods, and that every
// declaration has a routine behind it.
#include "RuleObject.h"
#include "Script.h"
#include "ScriptApi.h"
#include "support_ScriptApi.h"

#include <gtest/gtest.h>

namespace {

// Compared character by character, so uneven spacing, mixed case and parameter names count as much
// as the types. The order counts too. ChangeFileExt is listed twice with different spacing, and
// both texts have to stay.
const char* const kExpected[] = {
    "procedure ShowMessage(const Msg: string);",
    "function ChangeFileExt ( const FileName, Extension  : string ) : string;",
    "function DeleteFile ( const FileName  : string ) : Boolean;",
    "function FileAge ( const FileName  : string ) : Integer;",
    "function FileExists( const FileName: string ): Boolean;",
    "function FileGetAttr ( const FileName  : string ) : Integer;",
    "function FileSetAttr ( const FileName  : string; Attributes  : Integer ) : Integer;",
    "function RenameFile ( const OldName, NewName  : string ) : Boolean;",
    "function ExtractFileName(const FileName: string): string;",
    "function ExtractFileExt(const FileName: string): string;",
    "function ExtractFilePath(const FileName: string): string;",
    "function ChangeFileExt(const FileName, Extension: string): string;",
    "function CreateDir (const Dir: string) : Boolean;",
    "function DirectoryExists(const Directory : string): Boolean;",
    "function DiskFree(Drive: Byte): Int64;",
    "function DiskSize(Drive: Byte): Int64;",
    "function RemoveDir(const Dir: string): Boolean;",
    "function RemovePath(const Path: string): Boolean;",
    "function UIntToStr(Value: Cardinal): string;",
    "function LeftStr(const AText: String; const ACount: Integer): String;",
    "function RightStr(const AText: String; const ACount: Integer): String;",
    "function MidStr(const AText: String; const AStart, ACount: Integer): String;",
    "function PosEx(const SubStr, S: string; Offset: Integer): Integer;",
    "function psStringReplace(_S, _OldPattern, _NewPattern: string): string;",
    "function psCanWriteToFolder(const folderName: string): boolean;",
    "function psConnectToNetworkResource(const networkResource: string; const mappedLetter: string; const username: string; const password: string): boolean;",
    "function psDisconnectFromNetworkResource(mappedLetter: char; updateProfile: boolean): boolean;",
    "procedure psDeleteFiles(const folder, fileMask: string);",
    "procedure psDeleteTree(const folder: string; removeSubdirsOnly: boolean);",
    "function FileSize(const fileName: string): int64;",
    "function psGetIPAddress(const HostName: string): string;",
    "procedure psGetIpAddresses(Results: TStrings);",
    "function psAppendTxtFile(Const _InFileName: String; Const _OutFileName: String; Const _Trim: Boolean): Boolean;",
    "Function psChangeTxtEncoding(_Source, _Destination: String; _Encoding: integer): Boolean;",
    "function psCopyFile(_Source, _Destination: string; _FailIfExists: boolean): boolean;",
    "function psCountFiles(_Directory: String; _FilenameFilter: String; _IncludeSubDirectory: boolean): integer;",
    "function psCreateProcess(_ApplicationName: string; _CommandLine: string; _CurrentDirectory: string; _ShowWindow: integer; _WaitForTerminate: boolean): cardinal;",
    "function psCustomDirFilter01(_Source: String; Var _DirFilter: String; _Versions: integer): Boolean;",
    "function psCustomFileFilter01(_Source: String; Var _FileFilter: String; _Versions: integer): boolean;",
    "function psDelimitedTextAsList(Delimiter: String; Text: String): TStringList;",
    "function psExecuteRule(_RuleId: integer): boolean;",
    "function psExecuteRuleAndWait(_RuleId: integer; _Timeout: integer): Boolean;",
    "function psFileInUse(const _FileName: String): boolean;",
    "function psGetOldestFilename(Directory: String; FilenameFilter: String; IncludeSubDirectory: boolean): String;",
    "function psGetValidFilename(const _FileName: String): String;",
    "function psListFiles(Directory: String; FilenameFilter: String; IncludeSubDirectory: boolean): TStringList;",
    "Procedure psListPaths(Directory: String; DirectoryFilter: String; DirectoryLevel: integer; Var Paths: TStringList);",
    "function psMoveFile(_Source, _Destination: string): boolean;",
    "Function psPathOfFile(const _Directory: String; const _Filename: String): string;",
    "Function psPathsOfFile(const _Directory: String; const _Filename: String): string;",
    "function psPathOfFileMask(Const _Directory: String; Const _FileMask: String): String;",
    "function psPing(_Host: string): boolean;",
    "function psRuleIsRunning(_RuleId: integer): boolean;",
    "function psTerminateRule(_RuleId: integer): boolean;",
    "function psTerminateRuleAndWait(_RuleId: integer; _Timeout: integer): boolean;",
    "function psUnZip(Source: String; Destination: String; Password: String; Overwrite: boolean): boolean;",
    "function psWinZip(Source: String; Destination: String; Password: String; Overwrite: boolean): boolean;",
    "function psWinZipEx(Source: String; Destination: String; Password: String; Overwrite: integer): boolean;",
    "function psZip(Source: String; Destination: String; Password: String; Overwrite: boolean): boolean;",
    "function psZipEx(Source: String; Destination: String; Password: String; Overwrite: integer): boolean;",
    "Procedure psSleep(Const _Milliseconds: Cardinal);",
    "Function psGetRuleError(_RuleId: integer): Boolean;",
    "Function psSetRuleError(_RuleId: integer; _Value: Boolean): Boolean;",
};

// Takes the place of the desktop that shows messages to the user, and keeps the texts for the
// test.
class TRecordSink : public IScriptMessageSink {
public:
    void ShowScriptMessage(const QString& text) override { Texts.append(text); }
    QStringList Texts;
};

// Keeps a rule's log lines in the "level|tag|text" form that TTestApiEnv uses as well. The first
// argument is dropped, as a test attaches it to a single rule.
class TLines : public IRuleLogger {
public:
    void RuleLog(int, int level, const QString& tag, const QString& text) override
    {
        Lines.append(QString::number(level) + QLatin1Char('|') + tag + QLatin1Char('|') + text);
    }
    QStringList Lines;
};

}  // namespace

// Guards the interface that users' scripts are written against. Adding, removing or rewording a
// declaration fails here until kExpected and the counts are changed with it.
TEST(ScriptApiRegister, DeclarationsAreTheTextsUsersWriteAgainstInOrder)
{
    QStringList expected;
    for (const char* d : kExpected) expected.append(QString::fromLatin1(d));
    // Checked before the full comparison, so a missing or extra entry shows as a plain number
    // first and not just as two long lists that differ.
    ASSERT_EQ(ScriptApiDeclarations().size(), 63);
    EXPECT_EQ(ScriptApiDeclarations(), expected);
    EXPECT_EQ(ScriptRuleMethodDeclarations(),
              (QStringList{"procedure psLogWrite(Level: integer; Source: string; Data: string);",
                           "procedure psResetCounter;", "procedure psResetRTLog;"}));
    // A new host and not the shared one from RunApi, which also carries Print and B and would make
    // the count too high by two. The 63 declarations hold 62 different names, and with the 3 rule
    // methods the host must report 65.
    TScriptHost host;
    QString error;
    EXPECT_TRUE(RegisterScriptApi(host, &error)) << error.toStdString();
    // ChangeFileExt twice is one routine; the three rule methods come on top.
    EXPECT_EQ(host.RoutineCount(), 62 + 3);
}

// Assigns to the ps variables with values chosen at the edge of their types, so a variable
// declared too narrow or with the wrong sign would fail to compile, fail to run or print another
// number.
TEST(ScriptApiRegister, VariablesTakeTheirTypesRange)
{
    // 1234567890123 does not fit into 32 bits, so psFileSize must be wider. 4294967295 is the
    // largest value of 32 unsigned bits; adding 1 in psCounter must wrap to 0 and not grow to
    // 4294967296. The variables set to a single letter or digit are only checked for accepting it.
    TApiOutcome o = RunApi(
        "begin\n"
        "  psFileSize := 1234567890123; psCounter := 4294967295; psFileDateTime := 1.5;\n"
        "  psVSA := 'a'; psFCE := 'e'; psLRT := 'l'; psLCI := 'c'; psQST := 'q'; psFSO := '2';\n"
        "  psDestinationID := 'ID3'; psFileName := 'n'; psFilePath := 'p'; psSourcePath := 's';\n"
        "  psFileChecksum := 'x';\n"
        "  Print(IntToStr(psFileSize)); Print(IntToStr(psCounter)); Print(FloatToStr(psFileDateTime));\n"
        "  psCounter := psCounter + 1; Print(IntToStr(psCounter));\n"
        "  psExitCode := 7;\n"
        "end.");
    ASSERT_TRUE(o.Ran) << o.Error.toStdString();
    EXPECT_EQ(o.Out, "1234567890123;4294967295;1.5;0;");
    // RunApi starts psExitCode at 1, so 7 can only come from the script.
    EXPECT_EQ(o.ExitCode, 7);
}

// The rule methods have no parameter that names a rule. They act on the one in env.Rule, which is
// why this test sets up its own environment and does not let RunApi make one.
TEST(ScriptApiRegister, RuleMethodsWorkOnTheRuleThatRunsTheScript)
{
    TDmRule rule(41);
    TLines lines;
    rule.SetExtraLogger(&lines);
    TTestApiEnv env;
    env.Rule = &rule;
    // A value other than 0, so that a reset can be told from a counter that was never touched.
    rule.MRFilesCounter = 12;
    // With this flag set, psResetCounter must leave the counter at 12 and still not fail the
    // script. The log line is written all the same.
    rule.RuleReadingSettings = true;
    TApiOutcome o = RunApi("begin psLogWrite(2, '[MINE]', 'hello'); psResetCounter; psResetRTLog; end.", &env);
    ASSERT_TRUE(o.Ran) << o.Error.toStdString();
    EXPECT_TRUE(lines.Lines.contains("2|[MINE]|hello")) << lines.Lines.join('\n').toStdString();
    EXPECT_EQ(rule.MRFilesCounter.load(), 12u);  // idle while the rule reads its settings
    rule.RuleReadingSettings = false;
    // Same rule and environment as before with only the flag cleared, so the change from 12 to 0
    // is owed to the flag alone.
    o = RunApi("begin psResetCounter; end.", &env);
    ASSERT_TRUE(o.Ran);
    EXPECT_EQ(rule.MRFilesCounter.load(), 0u);
    // The logger was declared after the rule and is destroyed before it. Detaching it keeps the
    // rule from holding a pointer to an object that is gone.
    rule.SetExtraLogger(nullptr);
}

// A message goes one of two ways, and the script runs on in both. Without a sink it becomes a log
// line of level 1 under [PSCRIPT]; with a sink it goes there and is not logged as well.
TEST(ScriptApiRegister, ShowMessageNeverWaitsForABox)
{
    TTestApiEnv env;
    TApiOutcome o = RunApi("begin ShowMessage('look here'); Print('after'); end.", &env);
    ASSERT_TRUE(o.Ran);
    // "after" proves that the script went past ShowMessage although nobody was there to confirm
    // it.
    EXPECT_EQ(o.Out, "after;");
    EXPECT_EQ(env.Logged(), QStringList{"1|[PSCRIPT]|look here"});
    TRecordSink sink;
    // The sink is shared by the whole process and this one lives on the stack. It is taken away
    // again before the next ASSERT, because an early return would otherwise leave later tests with
    // a dangling pointer.
    SetScriptMessageSink(&sink);
    // A second environment, since the first already holds a log line and could not show that this
    // message was not logged.
    TTestApiEnv env2;
    o = RunApi("begin ShowMessage('to the desktop'); end.", &env2);
    SetScriptMessageSink(nullptr);
    ASSERT_TRUE(o.Ran);
    EXPECT_EQ(sink.Texts, QStringList{"to the desktop"});
    EXPECT_TRUE(env2.Logged().isEmpty());
}

// Deleting a tree needs a full path, so an empty one and a relative one both raise an error inside
// the routine. This is found at run time: the script compiles, stops at the call, and the Print
// behind it is never reached.
TEST(ScriptApiRegister, AFailingRoutineIsARunErrorTheScriptMayCatch)
{
    TApiOutcome o = RunApi("begin psDeleteTree('', False); Print('not reached'); end.");
    EXPECT_TRUE(o.Compiled);
    EXPECT_FALSE(o.Ran);
    EXPECT_TRUE(o.Out.isEmpty());
    // The same kind of error inside try and except belongs to the script. It is handled there, the
    // run counts as successful, and the output shows that the except branch was taken.
    o = RunApi("begin try psDeleteTree('relative/path', True) except Print('caught') end; end.");
    ASSERT_TRUE(o.Ran) << o.Error.toStdString();
    EXPECT_EQ(o.Out, "caught;");
}
