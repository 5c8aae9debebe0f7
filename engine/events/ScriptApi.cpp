// The declarations, variables and rule methods scripts are given, and the
// common helpers of the routines behind them.

#include "ScriptApi.h"

#include "FileNameBytes.h"
#include "GlobalSystem.h"
#include "RuleObject.h"
#include "RuleThread.h"
#include "ScriptApiImpl.h"

#include <QDebug>

#include <atomic>

namespace {

// Each heading needs a routine bound under the same name, compared without regard to case;
// RegisterScriptApi fails otherwise. The name is read from the text after the first space, so a
// heading must begin with its keyword and one space.
const char* const kDeclarations[] = {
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

// Kept apart from the general routines because these act on the rule that runs the script; their
// bindings are in RegisterScriptApi itself.
const char* const kRuleMethods[] = {
    "procedure psLogWrite(Level: integer; Source: string; Data: string);",
    "procedure psResetCounter;",
    "procedure psResetRTLog;",
};

// Atomic because it may be set while scripts run on other threads. Null means that ShowMessage
// goes to the log.
std::atomic<IScriptMessageSink*> gMessageSink{nullptr};

// Lets ApiEnv return a reference even for a run without user data, so callers test the members and
// not the environment itself.
const TScriptApiEnv& NoEnv()
{
    static const TScriptApiEnv env;
    return env;
}

}  // namespace

// The sink is not owned. Storing null does not wait for a ShowMessage that has already loaded the
// old pointer, so the sink must outlive such calls.
void SetScriptMessageSink(IScriptMessageSink* sink)
{
    gMessageSink.store(sink);
}

const QStringList& ScriptApiDeclarations()
{
    // Built once on the first call; C++ makes this initialisation thread-safe, and the returned
    // reference stays valid afterwards.
    static const QStringList list = [] {
        QStringList l;
        for (const char* d : kDeclarations) l.append(QString::fromLatin1(d));
        return l;
    }();
    return list;
}

const QStringList& ScriptRuleMethodDeclarations()
{
    static const QStringList list = [] {
        QStringList l;
        for (const char* d : kRuleMethods) l.append(QString::fromLatin1(d));
        return l;
    }();
    return list;
}

// Name and type pairs in the order they are added to the host. Only the variables are declared
// here; their values are not set in this function.
const std::vector<std::pair<QString, QString>>& ScriptApiVariables()
{
    static const std::vector<std::pair<QString, QString>> vars = [] {
        std::vector<std::pair<QString, QString>> v;
        auto add = [&v](const char* name, const char* type) {
            v.emplace_back(QString::fromLatin1(name), QString::fromLatin1(type));
        };
        add("psExitCode", "LongInt");
        add("psFileName", "String");
        add("psFilePath", "String");
        add("psSourcePath", "String");
        add("psFileChecksum", "String");
        add("psFileSize", "Int64");
        add("psFileDateTime", "Double");
        add("psCounter", "Cardinal");
        add("psDestinationID", "String");
        add("psQST", "String");
        add("psFSO", "String");
        // Gives psVSA to psVSE, and the next loop psFCA to psFCE, all of them strings.
        for (char c = 'A'; c <= 'E'; ++c) v.emplace_back(QStringLiteral("psVS") + QChar(c), QStringLiteral("String"));
        for (char c = 'A'; c <= 'E'; ++c) v.emplace_back(QStringLiteral("psFC") + QChar(c), QStringLiteral("String"));
        add("psLRT", "String");
        add("psLCI", "String");
        return v;
    }();
    return vars;
}

const TScriptApiEnv& ApiEnv(TScriptCall& call)
{
    // The cast is unchecked: a run's user data must be null or point to a TScriptApiEnv that lives
    // as long as the run uses it.
    const auto* env = static_cast<const TScriptApiEnv*>(call.Run().UserData());
    return env ? *env : NoEnv();
}

// Only one target gets the line: the rule's log first, then the environment's Log function, and
// the debug output when neither is set.
void ApiLog(TScriptCall& call, int level, const QString& text)
{
    const TScriptApiEnv& env = ApiEnv(call);
    if (env.Rule)
        env.Rule->UpdateLogging(0, level, QStringLiteral("[PSCRIPT]"), text);
    else if (env.Log)
        env.Log(level, QStringLiteral("[PSCRIPT]"), text);
    else
        qDebug().noquote() << "[PSCRIPT]" << text;
}

bool ApiPath(const QString& name, QByteArray& bytes)
{
    // A null character would end the name early in system calls that take C strings, so such a
    // name is refused, as is an empty one. On false, bytes is left as it was.
    if (name.isEmpty() || name.contains(QChar(0))) return false;
    bytes = NameToBytes(name);
    return true;
}

// True once the thread is told to stop or the deadline is reached; without a thread only the
// deadline counts.
bool ApiStopRequested(TScriptCall& call)
{
    const TScriptApiEnv& env = ApiEnv(call);
    return (env.Thread && env.Thread->Terminated()) || std::chrono::steady_clock::now() >= env.Deadline;
}

// True only when the full time was slept. False means that the sleep was stopped or shortened by
// the deadline, so a caller can end its work on it.
bool ApiSleep(TScriptCall& call, std::chrono::milliseconds ms)
{
    const TScriptApiEnv& env = ApiEnv(call);
    // The run's time limit ends the sleep as a stop would.
    const auto now = std::chrono::steady_clock::now();
    if (now >= env.Deadline) return false;
    bool cut = false;
    if (env.Deadline - now < ms) {
        // The cast drops fractions, so one millisecond is added to wake after the deadline and not
        // just before it. Asked for 5000 ms with 300.6 ms left, the sleep becomes 301 ms, and cut
        // makes the answer false.
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(env.Deadline - now) + std::chrono::milliseconds(1);
        cut = true;
    }
    // The thread's own Sleep is used only when the script runs on that very thread; other callers
    // take the message-processing wait below.
    if (env.Thread && env.Thread->IsCurrentThread()) {
        // Sleep also returns on a wake meant for the cycle: sleep out the rest.
        const auto until = std::chrono::steady_clock::now() + ms;
        while (!env.Thread->Terminated()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            // Less than a millisecond left truncates to 0 and counts as slept out.
            if (left.count() <= 0) return !cut;
            env.Thread->Sleep(left);
        }
        return false;
    }
    // On this path the stop is asked here before the wait and once more after it, so a request in
    // between changes the answer even if the wait ran its full length.
    if (ApiStopRequested(call)) return false;
    WaitProcessingMessages(int(ms.count()));
    return !cut && !ApiStopRequested(call);
}

// A name the host refuses goes to Missing instead of failing at once, so that RegisterScriptApi
// can report all of them together. Bound holds lower-case names, because script names ignore case.
void TApiBinder::operator()(const char* name, TScriptHostFn fn)
{
    const QString n = QString::fromLatin1(name);
    if (Host.Bind(n, std::move(fn)))
        Bound.insert(n.toLower());
    else
        Missing.append(n);
}

namespace {

// The routine's name in a heading ("function Name(...)", "procedure Name;").
QString HeadingName(const QString& heading)
{
    QString rest = heading.trimmed();
    // Cuts off the keyword. "function FileExists( const FileName: string ): Boolean;" leaves
    // "FileExists( const ...", and the scan below stops at the bracket; "procedure
    // psResetCounter;" stops at the semicolon. Without a space, indexOf gives -1 and the whole
    // text is kept.
    rest = rest.mid(rest.indexOf(QLatin1Char(' ')) + 1).trimmed();
    qsizetype end = 0;
    while (end < rest.size() && (rest[end].isLetterOrNumber() || rest[end] == QLatin1Char('_'))) ++end;
    return rest.left(end);
}

}  // namespace

// Works in a fixed order: variables, headings, bindings, then a check that no heading was left
// without a routine. A refused variable or heading ends it at once. On false the host keeps what
// was added so far; error may be null.
bool RegisterScriptApi(TScriptHost& host, QString* error)
{
    QString err;
    for (const auto& [name, type] : ScriptApiVariables()) {
        if (!host.AddVariable(name, type, &err)) {
            if (error) *error = name + QStringLiteral(": ") + err;
            return false;
        }
    }
    for (const QString& d : ScriptRuleMethodDeclarations() + ScriptApiDeclarations()) {
        if (!host.Declare(d, &err)) {
            if (error) *error = d + QStringLiteral(": ") + err;
            return false;
        }
    }
    // The binder is passed through all the Bind functions below, so its Bound and Missing cover
    // the whole set when they are checked at the end.
    TApiBinder bind{host, {}, {}};
    // The rule methods work on the rule that runs the script; the counter
    // and the run-time log stay while the rule reads its settings.
    bind("psLogWrite", [](TScriptCall& c) {
        // Unlike ApiLog, the source comes from the script's second argument, and without a rule or
        // a Log function the line is dropped.
        const TScriptApiEnv& env = ApiEnv(c);
        if (env.Rule)
            env.Rule->psLogWrite(int(c.Int(0)), c.Str(1), c.Str(2));
        else if (env.Log)
            env.Log(int(c.Int(0)), c.Str(1), c.Str(2));
    });
    bind("psResetCounter", [](TScriptCall& c) {
        // Without a rule the call does nothing and the script goes on.
        if (TDmRule* rule = ApiEnv(c).Rule) rule->ResetCounter();
    });
    bind("psResetRTLog", [](TScriptCall& c) {
        if (TDmRule* rule = ApiEnv(c).Rule) rule->ResetRTlog();
    });
    // A box nobody sees would hold the rule thread for ever: the desktop
    // shows the text without waiting, the service logs it.
    bind("ShowMessage", [](TScriptCall& c) {
        // Loaded once into a local, so the pointer tested is the pointer called, even if the sink
        // is changed meanwhile.
        if (IScriptMessageSink* sink = gMessageSink.load())
            sink->ShowScriptMessage(c.Str(0));
        else
            ApiLog(c, 1, c.Str(0));
    });
    BindScriptApiFiles(bind);
    BindScriptApiText(bind);
    BindScriptApiSearch(bind);
    BindScriptApiRules(bind);
    BindScriptApiProcess(bind);
    BindScriptApiNet(bind);
    BindScriptApiZip(bind);
    // Finds headings for which no bind call was made at all; the binder itself only knows of names
    // it was given.
    for (const QString& d : ScriptRuleMethodDeclarations() + ScriptApiDeclarations())
        if (!bind.Bound.contains(HeadingName(d).toLower())) bind.Missing.append(HeadingName(d));
    if (!bind.Missing.isEmpty()) {
        // A refused name can be listed twice, once by the binder and once by the loop above; equal
        // spellings are merged before they are reported.
        bind.Missing.removeDuplicates();
        if (error) *error = QStringLiteral("not bound: ") + bind.Missing.join(QStringLiteral(", "));
        return false;
    }
    return true;
}
