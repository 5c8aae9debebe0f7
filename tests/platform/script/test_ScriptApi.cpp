// The script API's 63 declaration texts, in their order, as the host registers them.
#include "Script.h"
#include "StringList.h"

#include <gtest/gtest.h>

namespace {

// Spacing and letter case vary from entry to entry ("Function", "Const", a blank before the
// bracket), and the declaration parser has to accept them all. The parameters cover the forms in
// use: const, var, several names sharing one type, and names that start with an underscore.
const char* const ApiDeclarations[] = {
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

}  // namespace

// Registers the whole table on one host, then checks which later calls on that host succeed. A
// declaration that repeats a known signature is accepted and adds nothing, while one that
// contradicts it is refused.
TEST(ScriptApi, EveryDeclarationRegistersAndRepeatsMerge)
{
    TScriptHost host;
    for (const char* d : ApiDeclarations) {
        QString err;
        EXPECT_TRUE(host.Declare(QString::fromLatin1(d), &err)) << d << ": " << err.toStdString();
    }
    // ChangeFileExt is declared twice with other spacing: one routine.
    EXPECT_EQ(host.RoutineCount(), 62);
    // Bound by name without regard to case.
    EXPECT_TRUE(host.Bind(QStringLiteral("psGetIpAddress"), [](TScriptCall& c) { c.ResultStr(QStringLiteral("127.0.0.1")); }));
    // Binding looks the name up among the declared routines, so other letter case works and an
    // undeclared name fails.
    EXPECT_TRUE(host.Bind(QStringLiteral("CHANGEFILEEXT"), [](TScriptCall& c) { c.ResultStr(c.Str(0) + c.Str(1)); }));
    EXPECT_FALSE(host.Bind(QStringLiteral("NoSuchRoutine"), [](TScriptCall&) {}));
    QString err;
    // The name is taken with two parameters, so the same name with one is a conflict and must
    // leave an error text.
    EXPECT_FALSE(host.Declare(QStringLiteral("function ChangeFileExt(const FileName: string): string;"), &err));
    EXPECT_FALSE(err.isEmpty());
}

// Runs one script through native handlers, covering a returned list, a list changed in place, var
// parameters and a host exception. Handlers address their arguments by position, counted from
// zero. The script gathers what it sees into psVSA, so one string comparison checks the whole
// exchange.
TEST(ScriptApi, ScriptsCallDeclaredRoutinesWithListsAndVarParameters)
{
    TScriptHost host;
    for (const char* d : ApiDeclarations) ASSERT_TRUE(host.Declare(QString::fromLatin1(d)));
    // Variables must be known to the host before the compile, as the script uses them without
    // declaring them.
    host.AddVariable(QStringLiteral("psVSA"), QStringLiteral("String"));
    host.AddVariable(QStringLiteral("psExitCode"), QStringLiteral("LongInt"));
    host.Bind(QStringLiteral("psDelimitedTextAsList"), [](TScriptCall& c) {
        // Creates the list that becomes the function result; the script stores it in l and frees
        // it at its end.
        TStringList* l = c.ResultNewList();
        // Argument 0 is the delimiter and argument 1 the text. Splitting 'a;;b' keeps the empty
        // middle part, which gives three entries.
        for (const QString& p : c.Str(1).split(c.Str(0))) l->Add(p);
    });
    host.Bind(QStringLiteral("psGetIpAddresses"), [](TScriptCall& c) {
        // The script passes its own list, so the handler adds to it in place and l grows from
        // three entries to four.
        if (TStringList* l = c.List(0)) l->Add(QStringLiteral("10.0.0.1"));
    });
    host.Bind(QStringLiteral("psListPaths"), [](TScriptCall& c) {
        TStringList* l = c.List(3);
        // The script passes p as nil, so there is no list to fill yet. The new one is stored in
        // the var parameter, and the script finds it in p after the call.
        if (!l) l = c.SetNewList(3);
        // With 'C:\x\' as argument 0 the entry becomes 'C:\x\sub\', which the script reads as
        // p[0].
        l->Add(c.Str(0) + QStringLiteral("sub\\"));
    });
    host.Bind(QStringLiteral("psCustomFileFilter01"), [](TScriptCall& c) {
        // Reads the var parameter and writes it back longer: '*.txt' becomes '*.txt;*.bak' in the
        // script's own f. The true result below lets the script's "if" go on to fill psVSA.
        c.SetStr(1, c.Str(1) + QStringLiteral(";*.bak"));
        c.ResultBool(true);
    });
    // An EScriptHost thrown by a handler reaches the script as an exception that its try block can
    // catch, with the same text in E.Message.
    host.Bind(QStringLiteral("FileSize"), [](TScriptCall&) { throw EScriptHost(QStringLiteral("cannot open")); });
    // The order of the script matters: the address is added to l before CommaText is read, and
    // psExitCode takes the count before l is freed. The failing call comes after psVSA is first
    // filled, so the caught message is appended as its last part.
    auto prog = TScriptProgram::Compile(QStringLiteral(
        "var l, p: TStringList; f: string; n: Int64;\n"
        "begin\n"
        "  l := psDelimitedTextAsList(';', 'a;;b');\n"
        "  psGetIpAddresses(l);\n"
        "  p := nil;\n"
        "  psListPaths('C:\\x\\', '', 1, p);\n"
        "  f := '*.txt';\n"
        "  if psCustomFileFilter01('C:\\', f, 3) then psVSA := l.CommaText + '|' + p[0] + '|' + f;\n"
        "  try n := FileSize('x') except on E: Exception do psVSA := psVSA + '|' + E.Message end;\n"
        "  psExitCode := l.Count;\n"
        "  l.Free; p.Free;\n"
        "end."), &host, nullptr);
    // Stops here when the compile fails, as the run below needs a program.
    ASSERT_TRUE(prog);
    TScriptRun run(prog);
    ASSERT_TRUE(run.Execute()) << run.Error().Text.toStdString();
    // The parts are the comma text with its bare empty item, the path, the changed filter and the
    // caught message. The variable is read under a name in other letter case, which must find the
    // same one.
    EXPECT_EQ(run.Str(QStringLiteral("PSVSA")), QStringLiteral("a,,b,10.0.0.1|C:\\x\\sub\\|*.txt;*.bak|cannot open"));
    // Three entries from the split and one address make four.
    EXPECT_EQ(run.Int(QStringLiteral("psExitCode")), 4);
}
