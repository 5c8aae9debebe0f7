#pragma once

#include <QString>

// A compiled PCRE2 pattern over UTF-16 text with the replacement syntax of
// rename rows: $0..$99 and \0..\99 (a second digit counts only when the
// pattern has that many groups), ${n}, ${name}, \g<name>, $& $` $' $_ $+,
// $$ \$ \\ for literals, and \U \L \F \I followed by a group number for
// upper case, lower case, first letter capital and initial capitals.
class TRegExPattern {
public:
    struct TOptions {
        bool CaseInsensitive = false;
        bool Extended = false;
        bool Anchored = false;
        bool Ungreedy = false;
    };

    TRegExPattern() = default;
    ~TRegExPattern();
    TRegExPattern(const TRegExPattern&) = delete;
    TRegExPattern& operator=(const TRegExPattern&) = delete;

    // False with errorText set when the pattern does not compile.
    bool Compile(const QString& pattern, const TOptions& options, QString& errorText);

    // Replaces the first match (or every match) in text. Returns false with
    // errorText on a matching error; matched tells whether anything matched.
    bool Replace(const QString& text, const QString& replacement, bool all, QString& result, bool& matched,
                 QString& errorText) const;

private:
    void* FCode = nullptr;  // pcre2_code_16
    int FGroups = 0;
};
