/*
 * Colours SQL and gives a plain-text editor a line number margin. The highlighter runs its
 * patterns over a line in a fixed order, each overwriting the colours of earlier ones, then marks
 * block comments and passes an open one to the next line through the block state. The margin
 * widget does no drawing of its own: it hands its paint events back to the editor, which knows the
 * visible blocks. The space reserved in the viewport and the margin's own size both come from
 * LineNumberWidth, so they agree.
 */
#include "SqlEditor.h"

#include <QPainter>
#include <QTextBlock>

namespace {

const char* const kKeywords[] = {
    "ADD",    "ALL",      "ALTER",  "AND",   "ANY",    "AS",      "ASC",      "BEGIN",     "BETWEEN",
    "BY",     "CASE",     "CAST",   "COUNT", "CREATE", "CROSS",   "DATABASE", "DEFAULT",   "DELETE",
    "DESC",   "DISTINCT", "DROP",   "ELSE",  "END",    "EXCEPT",  "EXEC",     "EXISTS",    "FROM",
    "FULL",   "GROUP",    "HAVING", "IN",    "INDEX",  "INNER",   "INSERT",   "INTERSECT", "INTO",
    "IS",     "JOIN",     "LEFT",   "LIKE",  "LIMIT",  "MAX",     "MIN",      "NOT",       "NULL",
    "OFFSET", "ON",       "OR",     "ORDER", "OUTER",  "PRIMARY", "RIGHT",    "SELECT",    "SET",
    "SUM",    "AVG",      "TABLE",  "THEN",  "TOP",    "UNION",   "UNIQUE",   "UPDATE",    "VALUES",
    "VIEW",   "WHEN",     "WHERE",  "WITH",
};

// The margin beside the text that the editor paints its line numbers into.
class TLineMargin : public QWidget {
public:
    // Created while the editor is still being constructed, so it may only store the pointer here
    // and must not call the editor.
    explicit TLineMargin(TCodeEdit* editor) : QWidget(editor), FEditor(editor) {}
    QSize sizeHint() const override { return {FEditor->LineNumberWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { FEditor->PaintLineNumbers(event); }

private:
    TCodeEdit* FEditor;
};

}  // namespace

TSqlHighlighter::TSqlHighlighter(QTextDocument* document) : QSyntaxHighlighter(document)
{
    KeywordFormat.setForeground(QColor(0x00, 0x00, 0xa0));
    KeywordFormat.setFontWeight(QFont::Bold);
    StringFormat.setForeground(QColor(0xa0, 0x20, 0x20));
    NumberFormat.setForeground(QColor(0x80, 0x00, 0x80));
    CommentFormat.setForeground(QColor(0x20, 0x80, 0x20));
    CommentFormat.setFontItalic(true);
    MacroFormat.setForeground(QColor(0x00, 0x70, 0x90));
    QStringList words;
    for (const char* k : kKeywords) words << QString::fromLatin1(k);
    // The order of the rules is their priority, lowest first. Each keeps the address of a format
    // member, so a changed colour applies at the next highlighting. The word boundaries keep "OR"
    // from matching inside "ORDER".
    FRules.push_back(
        {QRegularExpression(QStringLiteral("\\b(") + words.join(QLatin1Char('|')) + QStringLiteral(")\\b"),
                            QRegularExpression::CaseInsensitiveOption),
         &KeywordFormat});
    FRules.push_back({QRegularExpression(QStringLiteral("\\b\\d+(\\.\\d+)?\\b")), &NumberFormat});
    // Takes two to four letters and, if present, a part between colons: "%DATE:yyyy:" is coloured
    // as one piece.
    FRules.push_back({QRegularExpression(QStringLiteral("%[A-Za-z]{2,4}(:[^:]*:)?")), &MacroFormat});
    // A doubled quote stays inside, so 'it''s' is one text. A quote not closed on its line does
    // not match at all.
    FRules.push_back(
        {QRegularExpression(QStringLiteral("'([^']|'')*'|\"[^\"]*\"|\\[[^\\]]*\\]")), &StringFormat});
    FRules.push_back({QRegularExpression(QStringLiteral("--[^\n]*")), &CommentFormat});
}

void TSqlHighlighter::highlightBlock(const QString& text)
{
    // setFormat replaces what was there, so a key word or number inside quotes ends up in the
    // string colour.
    for (const TRule& rule : FRules)
        for (auto it = rule.Pattern.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            setFormat(int(m.capturedStart()), int(m.capturedLength()), *rule.Format);
        }
    // Block comments may span lines: state 1 means the line starts inside one.
    setCurrentBlockState(0);
    int start = previousBlockState() == 1 ? 0 : int(text.indexOf(QStringLiteral("/*")));
    while (start >= 0) {
        const int end = int(
            text.indexOf(QStringLiteral("*/"), start + (previousBlockState() == 1 && start == 0 ? 0 : 2)));
        const int length = end < 0 ? int(text.length()) - start : end - start + 2;
        if (end < 0) setCurrentBlockState(1);
        setFormat(start, length, CommentFormat);
        start = end < 0 ? -1 : int(text.indexOf(QStringLiteral("/*"), start + length));
    }
}

TCodeEdit::TCodeEdit(QWidget* parent) : QPlainTextEdit(parent), FMargin(new TLineMargin(this))
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    setFont(mono);
    auto margin = [this] { setViewportMargins(LineNumberWidth(), 0, 0, 0); };
    connect(this, &QPlainTextEdit::blockCountChanged, this, margin);
    // A scroll moves the painted numbers by the same distance; other updates repaint only the
    // strip beside the changed text.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
        if (dy)
            FMargin->scroll(0, dy);
        else
            FMargin->update(0, rect.y(), FMargin->width(), rect.height());
    });
    // Needed once by hand: no change of the block count is signalled for the single empty line the
    // editor starts with.
    margin();
}

int TCodeEdit::LineNumberWidth() const
{
    int digits = 1;
    // One more digit for each division by ten: 1234 gives 4. At least three digits are reserved,
    // so the text does not shift sideways below 1000 lines.
    for (int n = qMax(1, blockCount()); n >= 10; n /= 10) ++digits;
    return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * qMax(3, digits);
}

void TCodeEdit::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect r = contentsRect();
    // The margin lies outside the viewport, so the base class does not place it; without this it
    // would keep its old height after a resize.
    FMargin->setGeometry(QRect(r.left(), r.top(), LineNumberWidth(), r.height()));
}

void TCodeEdit::PaintLineNumbers(QPaintEvent* event)
{
    QPainter painter(FMargin);
    painter.fillRect(event->rect(), QColor(0xee, 0xee, 0xee));
    painter.setPen(QColor(0x80, 0x80, 0x80));
    // Starts at the first visible block and stops below the area to repaint, so the cost does not
    // grow with the length of the text.
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    const int height = fontMetrics().height();
    while (block.isValid() && top <= event->rect().bottom()) {
        // A hidden block draws nothing but still keeps its number, as numbers come from the
        // block's position, which counts from 0.
        if (block.isVisible())
            painter.drawText(0, top, FMargin->width() - 4, height, Qt::AlignRight,
                             QString::number(block.blockNumber() + 1));
        top += qRound(blockBoundingRect(block).height());
        block = block.next();
    }
}
