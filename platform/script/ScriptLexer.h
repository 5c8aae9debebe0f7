#pragma once

#include <QString>
#include <vector>

namespace cxs {

enum class Tok : unsigned char {
    Eof, Ident, IntLit, RealLit, StrLit,
    // symbols
    Plus, Minus, Star, Slash, Eq, Ne, Lt, Le, Gt, Ge, LParen, RParen, LBrack, RBrack,
    Comma, Semi, Colon, Assign, Dot, DotDot, Caret, At,
    // keywords
    KAnd, KArray, KAs, KAsm, KBegin, KCase, KClass, KConst, KDiv, KDo, KDownto, KElse, KEnd,
    KExcept, KFinally, KFor, KFunction, KGoto, KIf, KIn, KIs, KLabel, KMod, KNil, KNot, KOf,
    KOr, KProcedure, KProgram, KRaise, KRecord, KRepeat, KSet, KShl, KShr, KThen, KTo, KTry,
    KType, KUntil, KUses, KVar, KWhile, KWith, KXor,
};

struct Token {
    Tok Kind = Tok::Eof;
    int Line = 1, Col = 1;
    QString Text;   // identifier as written, or the string value
    QString Lower;  // identifier folded
    qint64 Int = 0;
    double Real = 0;
};

struct LexError {
    int Line, Col;
    QString Msg;
};

// The whole source as tokens; LexError on the first bad character.
std::vector<Token> Lex(const QString& src);
const char* TokName(Tok t);

}  // namespace cxs
