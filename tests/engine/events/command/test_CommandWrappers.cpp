// Commands behind wrappers and interpreters: a remote file name must never
// become code, whichever program finally reads it, while the safe forms
// (values as parameters, or read from the CX_ variables) keep working.

#include "CommandCode.h"
#include "FileNameBytes.h"
#include "support_Command.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

// Checks which command lines may carry a value from a remote file name. The first two tests expect
// a refusal before anything starts: one for macros standing in code, one for values that would
// change which words are code. The next two run real shells and interpreters and expect the value
// to arrive unchanged, as a parameter or as a CX_ variable. The last calls FindCommandCode
// directly, without running a program. A marker file serves as evidence: the hostile names try to
// create it, so it must never exist.
const quint32 kDidNotRun = IRuleCommand::DidNotRun;

// The names a hostile server gives its files: each would create the marker
// file if a shell or interpreter ran it.
QStringList HostileNames(const QString& marker)
{
    // Each name suits another context: command substitution with $() and with backticks, leaving a
    // single-quoted shell string, leaving a double-quoted string followed by system(), and leaving
    // a Python call. Which of them would work depends on the quoting around the macro, so each
    // command line is tried with the whole list.
    return {"inj$(touch " + marker + ").txt", "b`touch " + marker + "`.txt", "x'; touch " + marker + "; '",
            "q\"; system(\"touch " + marker + "\"); \"",
            "p'); import os; os.system('touch " + marker + "'); ('"};
}

TEST(CommandWrappers, AMacroInCodeBehindAnyWrapperIsRefused)
{
    struct TCase {
        const char* What;
        QString Line;
        QString App = {};
    };
    // Code is not always behind -c: ssh passes its words to a remote shell, sudo -s to a local
    // one, awk and sed take their first operand as program, and perl's -M text is code as well.
    // Some of these tools may not be installed where the test runs; the expected message is the
    // macro refusal, not a failed start.
    const TCase cases[] = {
        {"env with a variable", "env LC_ALL=C sh -c 'echo %SFN >> log'"},
        {"env with options", "/usr/bin/env -i -u HOME -C / PATH=/usr/bin:/bin bash -c 'echo %SFN'"},
        {"env -S", "env -S 'sh -c \"echo %SFN\"'"},
        {"env's lone dash", "env - sh -c 'echo %SFN'"},
        {"sudo", "sudo -n -u root -- sh -c 'echo %SFN'"},
        {"sudo with a variable", "sudo -E LC_ALL=C dash -ec 'echo %SFN'"},
        {"sudo -s", "sudo -s echo %SFN"},
        {"nice", "nice -n 5 sh -c 'echo %SFN'"},
        {"nice -N", "nice -10 bash -c 'echo %SFN'"},
        {"timeout", "timeout -s KILL 30 sh -c 'echo %SFN'"},
        {"timeout with long options", "timeout --kill-after=5 --preserve-status 30s sh -c 'echo %SFN'"},
        {"nohup", "nohup sh -c 'echo %SFN'"},
        {"setsid", "setsid -w sh -c 'echo %SFN'"},
        {"flock and a shell", "flock -w 5 /tmp/cx.lock sh -c 'echo %SFN'"},
        {"flock -c", "flock /tmp/cx.lock -c 'echo %SFN'"},
        {"flock -c before the file", "flock -c 'echo %SFN' /tmp/cx.lock"},
        {"xargs", "xargs -0 -n 1 sh -c 'echo %SFN'"},
        {"busybox sh", "busybox sh -c 'echo %SFN'"},
        {"ssh", "ssh -p 22 backup@host ingest %SFN"},
        {"ssh option", "ssh -o ProxyCommand=%SFN host true"},
        {"wrappers stacked", "env A=1 nice timeout 9 nohup setsid /bin/bash -o pipefail -c 'cat %SFP'"},
        {"stdbuf and ionice", "stdbuf -o L ionice -c 3 sh -c 'echo %SFN'"},
        {"su -c", "su -c 'echo %SFN' nobody"},
        {"wrapper named apart", "nice -n 1 sh -c 'echo %SFN'", "/usr/bin/env"},
        {"python3 -c", "python3 -c 'print(\"%SFN\")'"},
        {"python with clustered options", "/usr/bin/python3 -Ic 'print(\"%SFN\")'"},
        {"perl -e", "perl -e 'print \"%SFN\"'"},
        {"perl -ne", "perl -lne 'print \"%SFN\"' /dev/null"},
        {"perl -E attached", "perl -E'say \"%SFN\"'"},
        {"perl -M", "perl -M'strict;print \"%SFN\"' -e 1"},
        {"ruby -e", "ruby -e 'puts \"%SFN\"'"},
        {"node -e", "node -e 'console.log(\"%SFN\")'"},
        {"node -p", "nodejs -p '\"%SFN\"'"},
        {"node --eval=", "node --eval='console.log(\"%SFN\")'"},
        {"awk program", "awk 'BEGIN { print \"%SFN\" }'"},
        {"mawk after options", "mawk -F : -v x=1 'BEGIN { print \"%SFN\" }'"},
        {"gawk --source", "gawk --source 'BEGIN { print \"%SFN\" }'"},
        {"sed script", "sed 's/a/%SFN/' /dev/null"},
        {"sed -e", "sed -n -e 's/a/%SFN/e' /dev/null"},
        {"php -r", "php -r 'echo \"%SFN\";'"},
        {"lua -e", "lua -e 'print(\"%SFN\")'"},
        {"behind xargs, an interpreter", "xargs perl -e 'print \"%SFN\"'"},
        {"script in a variable, behind env", "env sh -c %VSA"},
    };
    for (const TCase& c : cases) {
        TTempDir t;
        const QString marker = t.File("X");
        for (const QString& name : HostileNames(marker)) {
            TCommandRule r;
            r.Command.SetApplicationName(c.App);
            r.Command.SetCommandLine(c.Line);
            // The first row appends to a relative file, which would land in the temporary folder
            // if the command ever ran.
            r.Command.SetCurrentDirectory(t.Path());
            r.Command.SetUseWaitForTerminate(true);
            // Used by the row whose whole script is %VSA; there the variable, not the file name,
            // would create the marker.
            r.Vars.SetVarStringA("touch " + marker);
            EXPECT_EQ(r.Run(name, t.Path() + "/"), kDidNotRun) << c.What;
            // Only the common beginning is compared, because the message goes on to name the kind
            // of code, such as the shell's script.
            EXPECT_TRUE(r.Log.Has("Execute Command did not run: a macro in the", 1)) << c.What;
            // The macro's position is already wrong in the settings, whatever the name is, so the
            // refusal can be read from SetupFault too.
            EXPECT_FALSE(r.Command.SetupFault().isEmpty()) << c.What;
        }
        EXPECT_FALSE(QFile::exists(marker)) << c.What;
    }
}

// A value may not decide which program runs or turn into one of its code
// options (perl reads options up to its first operand).
TEST(CommandWrappers, AValueThatChangesWhatIsCodeIsRefused)
{
    struct TCase {
        const char* What;
        QString Line, Name;
    };
    TTempDir t;
    const QString marker = t.File("X");
    // None of these macros stands in code; the value itself shifts the meaning. "sh" behind env
    // becomes the program, "A=1" becomes an assignment so that the next word is the program, "-c"
    // turns the following word into a script, and "-f/dev/null" makes awk read its program from a
    // file and take the old program text as data.
    const TCase cases[] = {
        {"a value as a perl option", "perl -e 'print @ARGV' %SFN", "-esystem('touch " + marker + "')"},
        {"a value as the program behind env", "env %SFN -c 'touch " + marker + "'", "sh"},
        {"a value as env's variable word", "env %SFN sh -c 'touch " + marker + "'", "A=1"},
        {"a value as a shell's -c", "sh %SFN 'touch " + marker + "'", "-c"},
        {"a value as awk's program file", "awk '{ print }' %SFN", "-f/dev/null"},
    };
    for (const TCase& c : cases) {
        TCommandRule r;
        r.Command.SetCommandLine(c.Line);
        r.Command.SetUseWaitForTerminate(true);
        EXPECT_EQ(r.Run(c.Name), kDidNotRun) << c.What;
        // A different message from the one for macros in code, so a row refused for the wrong
        // reason fails here.
        EXPECT_TRUE(r.Log.Has("a value changes which program runs", 1)) << c.What;
    }
    EXPECT_FALSE(QFile::exists(marker));
}

// The documented forms: values as parameters after the code, behind
// wrappers too, and the values as CX_ variables of the program.
TEST(CommandWrappers, ValuesAsParametersOrVariablesReachTheProgramWhole)
{
    TTempDir t;
    const QString marker = t.File("X");
    // Once the C++ escapes are resolved this is printf "%s\n" "$1". It holds no single quote, so
    // the rows can wrap it in single quotes.
    const QString printf1 = "printf \"%s\\n\" \"$1\"";
    struct TCase {
        const char* What;
        QString Line;
    };
    // After sh -c the first extra word is $0, hence the repeated sh or bash before %SFN. The -- in
    // the perl row ends its options, which is what separates it from the refused perl line above:
    // a name starting with a dash stays an operand.
    const TCase cases[] = {
        {"sh -c with $1", "sh -c '" + printf1 + "' sh %SFN"},
        {"behind env", "env LC_ALL=C sh -c '" + printf1 + "' sh %SFN"},
        {"behind nice and timeout", "nice -n 1 timeout 30 sh -c '" + printf1 + "' sh %SFN"},
        {"behind setsid, nohup and flock",
         "setsid -w nohup flock " + t.File("lock") + " bash -c '" + printf1 + "' bash %SFN"},
        {"from the variable", "sh -c 'printf \"%s\\n\" \"$CX_SFN\"'"},
        {"perl with --", "perl -le 'print $ARGV[0]' -- %SFN"},
        {"perl from the variable", "perl -le 'print $ENV{CX_SFN}'"},
        {"python", "/usr/bin/python3 -c 'import sys; print(sys.argv[1])' %SFN"},
        {"python from the variable", "/usr/bin/python3 -c 'import os; print(os.environ[\"CX_SFN\"])'"},
        {"node", "node -e 'console.log(process.argv[1])' -- %SFN"},
        {"awk from the environment", "awk 'BEGIN { print ENVIRON[\"CX_SFN\"] }'"},
    };
    for (const TCase& c : cases) {
        for (const QString& name : HostileNames(marker)) {
            // Only the node row is skipped when the program is absent; the other tools have to be
            // installed for this test to pass.
            if (QString(c.What).startsWith("node") && !QFile::exists("/usr/bin/node")) continue;
            TCommandRule r;
            r.Command.SetCommandLine(c.Line);
            r.Command.SetCurrentDirectory(t.Path());
            r.Command.SetUseRedirect(true);
            EXPECT_EQ(r.Run(name), 0u) << c.What << " " << name.toStdString() << "\n"
                                       << r.Log.Lines().join('\n').toStdString();
            // The names contain no newline and no blank at either end, so splitting and trimming
            // leave them whole and plain text can be compared.
            EXPECT_EQ(r.Command.CommandOutput(), QStringList{name}) << c.What;
        }
    }
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(CommandWrappers, EveryMacroIsAVariableByteForByte)
{
    const QString name = NameFromBytes(QByteArray("bad\xff-utf8 $(x).txt"));
    // The order must match the expected list below entry by entry, since the output carries values
    // without their names.
    const QStringList codes = {"SFN", "SFW", "SFE", "SFP", "SFS", "SFD", "SPN", "SDN", "DFN",
                               "DFP", "DFD", "RRN", "VSA", "VSB", "VSC", "VSD", "VSE"};
    // Builds one printf with a quoted variable per code; printf repeats its format, giving one
    // line for each, empty ones included. od and tr then turn everything into a single hex line,
    // which capture cannot split, trim or decode wrongly. The script must stay free of single
    // quotes because it is wrapped in them later.
    QString script = "printf \"%s\\n\"";
    for (const QString& c : codes) script += " \"$CX_" + c + "\"";
    script += " | od -An -tx1 | tr -d \" \\n\"";
    TCommandRule r;
    // Only A and E are set, so B, C and D must still come through as empty lines and a shift among
    // the five would show.
    r.Vars.SetVarStringA("var a");
    r.Vars.SetVarStringE("var e");
    r.Command.SetCommandLine("sh -c '" + script + "'");
    r.Command.SetUseRedirect(true);
    ASSERT_EQ(r.Run(name, "/in/sub/"), 0u) << r.Log.Lines().join('\n').toStdString();
    // Compared as bytes, so the byte that is not UTF-8 is checked too.
    const QString expected = QStringList{name,       NameFromBytes(QByteArray("bad\xff-utf8 $(x)")),
                                         "txt",      "/in/sub/",
                                         "",         "/in/sub",
                                         "/in/sub/", "/in/sub",
                                         name,       "/out/",
                                         "/out",     "Cmd rule On Rule End: ",
                                         "var a",    "",
                                         "",         "",
                                         "var e"}
                                 .join('\n') +
                             '\n';
    EXPECT_EQ(r.Command.CommandOutput(), QStringList{QString::fromLatin1(NameToBytes(expected).toHex())});
}

// The analysis itself, on words as they stand.
TEST(CommandWrappers, FindsTheProgramThatRuns)
{
    struct TCase {
        QStringList Argv;
        QString Program;
        QList<int> Code;
    };
    // Code lists positions in Argv counted from 0. In the first row env is 0, -u takes X, the two
    // assignments are 3 and 4, sh is 5 and -c is 6, so the script is 7. A -c after the script or
    // after a script file is a plain argument, and awk -f leaves no code among the words.
    const TCase cases[] = {
        {{"env", "-u", "X", "A=1", "B=2", "sh", "-c", "s", "x"}, "sh", {7}},
        {{"timeout", "-k", "1", "5", "python3", "-B", "-c", "s", "-c"}, "python3", {7}},
        {{"nice", "sh", "script.sh", "-c", "x"}, "sh", {}},
        {{"perl", "-i.bak", "-pe", "s", "file"}, "perl", {3}},
        {{"awk", "-f", "prog.awk", "data"}, "awk", {}},
        {{"awk", "-F:", "{print}", "data"}, "awk", {2}},
        {{"busybox", "ash", "-c", "s"}, "ash", {3}},
        {{"xargs", "-I", "{}", "cp", "{}", "/dst"}, "cp", {}},
        {{"/usr/bin/gzip", "-k", "f"}, "gzip", {}},
    };
    for (const TCase& c : cases) {
        // Program is expected without its folder, so /usr/bin/gzip is reported as gzip, and behind
        // wrappers it is the program finally started.
        const TCommandCode code = FindCommandCode(c.Argv);
        EXPECT_EQ(code.Program, c.Program) << c.Argv.join(' ').toStdString();
        EXPECT_EQ(code.Code, c.Code) << c.Argv.join(' ').toStdString();
    }
}

}  // namespace
