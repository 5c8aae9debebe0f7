#pragma once

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <vector>

// Colours SQL: key words, quoted texts and names, numbers, "--" and "/* */"
// comments (across lines) and the program's "%" parameters.
class TSqlHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit TSqlHighlighter(QTextDocument* document);
    QTextCharFormat KeywordFormat, StringFormat, NumberFormat, CommentFormat, MacroFormat;

protected:
    void highlightBlock(const QString& text) override;

private:
    struct TRule {
        QRegularExpression Pattern;
        const QTextCharFormat* Format;
    };
    std::vector<TRule> FRules;
};

// A plain-text editor with line numbers in a margin.
class TCodeEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TCodeEdit(QWidget* parent = nullptr);
    int LineNumberWidth() const;
    void PaintLineNumbers(QPaintEvent* event);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* FMargin;
};
