#pragma once

#include "JvCreateProcess.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <thread>
#include <vector>

// The helper program built with these tests (steps in helper_process.cpp).
QString HelperProgram();
// A command line that runs the helper with the given steps.
QString HelperCommand(const QStringList& steps);

// Open descriptors of this process.
int OpenDescriptors();
// True when no child of this process has ended unreaped.
bool NoZombieChildren();
// True when pid has gone (or is a zombie nobody here owns any more).
bool ProcessGone(pid_t pid);
// Waits (with a deadline) until the reaper holds nothing and no zombie is left.
bool ChildrenSettled();

// What a run handed on, as its handlers saw it.
struct TRecorded {
    struct TEvent {
        char Kind;  // 'o' read, 'e' error read, 'r' raw, 'x' raw error, 't' terminate
        QString Text;
        bool StartsOnNewLine;
        int ExitCode;
        std::thread::id Thread;
    };
    std::vector<TEvent> Events;

    void Attach(TJvCreateProcess& p);
    // The lines as a caller that keeps them builds them: a hand-on that
    // continues a partial line replaces it.
    QStringList Lines(char kind = 'o') const;
    QString Raw(char kind = 'r') const;
    int Terminates() const;
};
