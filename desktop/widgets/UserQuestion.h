#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Questions and notes to the user go through this interface: the program
// answers them with message boxes, a test with a table of answers.
enum class TQuestionKind { Information, Warning, Error, Confirmation };

enum TQuestionButton : int {
    qbOK = 1,
    qbYes = 2,
    qbNo = 4,
    qbCancel = 8,
    qbYesToAll = 16,
    qbNoToAll = 32,
};

class IUserQuestion {
public:
    virtual ~IUserQuestion() = default;
    // Returns the button pressed (one of buttons).
    virtual int Ask(TQuestionKind kind, const QString& caption, const QString& text, int buttons,
                    int defaultButton) = 0;
    void Inform(TQuestionKind kind, const QString& caption, const QString& text)
    {
        Ask(kind, caption, text, qbOK, qbOK);
    }
};

// Message boxes. Where nobody can see one (the offscreen and minimal
// platforms) the text goes to stderr and the default button is the answer,
// instead of a box that would wait for ever.
class TMessageBoxQuestion : public IUserQuestion {
public:
    int Ask(TQuestionKind kind, const QString& caption, const QString& text, int buttons,
            int defaultButton) override;
};

// A test's table: the first entry whose key is part of the text answers;
// else the default button. Every text asked is kept.
class TTableQuestion : public IUserQuestion {
public:
    QList<QPair<QString, int>> Answers;
    QStringList Asked;
    int Ask(TQuestionKind kind, const QString& caption, const QString& text, int buttons,
            int defaultButton) override;
};

// The program's question interface (message boxes unless one is set).
IUserQuestion& UserQuestion();
// Sets the interface (not owned); nullptr restores the message boxes.
void SetUserQuestion(IUserQuestion* question);
