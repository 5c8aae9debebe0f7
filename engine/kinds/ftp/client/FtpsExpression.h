#pragma once

// The expressions of "expr:" name masks: one expression over a listed
// entry's values, true or false for each entry.
//
// Values: numbers (64-bit integers or reals), strings ('…' or "…", a
// doubled quote inside stands for itself) and truth values (true, false).
// Variables (any letter case): FileName (string), FileSize (integer),
// FileCTime, FileMTime and CurrentTime (date-times as days since
// 1899-12-30 with the time as fraction, so "CurrentTime - 1" is a day ago).
// Operators, loosest first: or ||; and &&; not !; = == <> != < <= > >=;
// + - (+ also joins strings); * / %; unary - +; parentheses. Comparisons
// take two numbers or two strings (strings compare by character codes).
// Types are checked when the expression is read: every fault is found
// before any entry is looked at.

#include <QString>

#include <memory>

struct TFtpsExpressionValues {
    QString FileName;
    qint64 FileSize = 0;
    double FileCTime = 0, FileMTime = 0, CurrentTime = 0;
};

class TFtpsExpression {
public:
    // Reads text; on a fault Valid() is false and Error() says where.
    explicit TFtpsExpression(const QString& text);
    ~TFtpsExpression();
    TFtpsExpression(TFtpsExpression&&) noexcept;
    TFtpsExpression& operator=(TFtpsExpression&&) noexcept;

    bool Valid() const { return FError.isEmpty(); }
    QString Error() const { return FError; }
    // The expression's truth for these values (a number: non-zero). An
    // invalid expression is false.
    bool Matches(const TFtpsExpressionValues& values) const;

    struct TNode;

private:
    std::unique_ptr<TNode> FRoot;
    QString FError;
};
