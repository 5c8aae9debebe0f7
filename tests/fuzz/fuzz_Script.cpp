// Feeds arbitrary bytes to the script compiler and runs whatever compiles
// under tight bounds. Must hold for every input: no crash, no hang, no leak;
// a failed compile has 1 to 20 messages; a run either succeeds or reports an
// error with its text.
#include "Script.h"
#include "StringList.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Builds the host on the first call and hands out that same object for every later input, so the
// bound functions must keep no state of their own between runs. The object is never deleted; the
// static pointer keeps it reachable, so a leak checker does not count it.
TScriptHost& Host()
{
    static TScriptHost* host = [] {
        auto* h = new TScriptHost();
        h->AddVariable(QStringLiteral("psExitCode"), QStringLiteral("LongInt"));
        h->AddVariable(QStringLiteral("psFileName"), QStringLiteral("String"));
        h->AddVariable(QStringLiteral("psFileSize"), QStringLiteral("Int64"));
        h->AddVariable(QStringLiteral("psFileDateTime"), QStringLiteral("Double"));
        h->Declare(QStringLiteral("procedure Print(const S: string);"));
        h->Declare(QStringLiteral("function psDelimitedTextAsList(Delimiter: String; Text: String): TStringList;"));
        h->Declare(QStringLiteral("Procedure psListPaths(Directory: String; DirectoryFilter: String; DirectoryLevel: integer; Var Paths: TStringList);"));
        h->Declare(QStringLiteral("function psCustomFileFilter01(_Source: String; Var _FileFilter: String; _Versions: integer): boolean;"));
        h->Declare(QStringLiteral("function FileSize(const fileName: string): int64;"));
        h->Bind(QStringLiteral("Print"), [](TScriptCall&) {});
        h->Bind(QStringLiteral("psDelimitedTextAsList"), [](TScriptCall& c) {
            TStringList* l = c.ResultNewList();
            // The result list already exists here, so an empty delimiter yields an empty list.
            // QString::split with an empty separator would instead cut the text into single
            // characters.
            if (c.Str(0).isEmpty()) return;
            for (const QString& p : c.Str(1).split(c.Str(0))) l->Add(p);
        });
        h->Bind(QStringLiteral("psListPaths"), [](TScriptCall& c) {
            TStringList* l = c.List(3);
            // A script may pass a Paths variable that holds no list yet; one is then created in
            // argument 3, counted from 0.
            if (!l) l = c.SetNewList(3);
            l->Add(c.Str(0));
        });
        h->Bind(QStringLiteral("psCustomFileFilter01"), [](TScriptCall& c) {
            // Cutting to 100 characters before adding two keeps the string at 102 at most, however
            // often a script loop feeds it back.
            c.SetStr(1, c.Str(1).left(100) + QStringLiteral(";x"));
            c.ResultBool(c.Int(2) > 0);
        });
        h->Bind(QStringLiteral("FileSize"), [](TScriptCall& c) {
            // Gives scripts a way to reach the path where a host function throws during a run.
            if (c.Str(0).isEmpty()) throw EScriptHost(QStringLiteral("empty name"));
            c.ResultInt(-1);
        });
        return h;
    }();
    return *host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input has no terminating NUL, so the length is passed along. Invalid UTF-8 becomes
    // replacement characters.
    QString src = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<TScriptMessage> msgs;
    auto prog = TScriptProgram::Compile(src, &Host(), &msgs);
    if (!prog) {
        if (msgs.empty() || msgs.size() > size_t(TScriptProgram::MaxMessages)) {
            fprintf(stderr, "failed compile with %zu messages\n", msgs.size());
            abort();
        }
        return 0;
    }
    TScriptRun run(prog);
    // Both limits must be set before Execute, since a compiled script may loop forever.
    run.SetStepBudget(20000);
    run.SetTimeLimit(2000);
    run.SetInt(QStringLiteral("psExitCode"), 1);
    if (!run.Execute() && run.Error().Text.isEmpty()) {
        fprintf(stderr, "run error without text\n");
        abort();
    }
    return 0;
}
