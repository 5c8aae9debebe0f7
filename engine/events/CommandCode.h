#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Where a command's words become code. Wrappers that only start the next
// program (env with its VAR=value words, sudo, nice, timeout, nohup, setsid,
// flock, xargs, busybox, stdbuf, ionice, chrt, taskset, chroot, time, doas,
// pkexec) are passed over with their options and operands, down to the
// program that really runs. Code is the script of a shell's -c, the code
// options of interpreters (python -c, perl -e/-E/-M, ruby -e, node -e/-p,
// php -r, lua -e), the program of awk and sed, the commands of env -S,
// flock -c, su -c and sudo -s/-i, and every word that ssh hands to the remote
// shell.
struct TCommandCode {
    int ProgramIndex = 0;  // argv index of the program that really runs
    QString Program;       // its file name ("sh", "python3")
    bool Shell = false;    // a shell reads the code
    QList<int> Code;       // argv indices of the words read as code, ascending

    bool operator==(const TCommandCode& o) const { return ProgramIndex == o.ProgramIndex && Code == o.Code; }
    bool operator!=(const TCommandCode& o) const { return !(*this == o); }
};

// argv[0] is the program as named (a path or a bare name).
TCommandCode FindCommandCode(const QStringList& argv);
