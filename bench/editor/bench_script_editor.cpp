// The script editor's colours on a 10,000-line script: highlighting it on
// opening (the text set, every line scanned and drawn into the document),
// a keystroke that leaves its line's end state alone, and one "{" typed on
// line 1, which turns every following line into a comment (all lines
// again), with the "}" that closes it right after.

#include "SqlEditor.h"
#include "SynDWSSyn.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextCursor>
#include <benchmark/benchmark.h>

namespace {

QString Script(int lines)
{
    static const char* const body[] = {
        "  if (psFileSize > 1024) and (Pos('.pdf', LowerCase(psFileName)) > 0) then",
        "  begin",
        "    psVSA := psSourcePath + psFileName; // the file in full",
        "    psExitCode := 1 + $0F * 2; (* keep going *)",
        "  end",
        "  else",
        "    psLogWrite(3, '[PSCRIPT]', 'skipped ' + psFileName + #13#10);",
        "  Ratio := 1.5e-3 * Count;",
    };
    QStringList out{"var", "  Count: Integer;", "  Ratio: Double;", "begin"};
    for (int i = 0; out.size() < lines - 1; ++i) out << QString::fromLatin1(body[i % 8]);
    out << "end.";
    return out.join('\n');
}

struct TEditorRig {
    TCodeEdit Edit;
    TSynDWSSyn Syn;
    TSynDWSHighlighter* Hl;
    TEditorRig() : Hl(new TSynDWSHighlighter(Syn, Edit.document()))
    {
        Edit.resize(800, 600);
        Edit.show();
    }
    void Open(const QString& text)
    {
        Edit.setPlainText(text);
        if (Hl->document()) Hl->rehighlight();
    }
};

void BM_OpenHighlighted(benchmark::State& state)
{
    const QString text = Script(int(state.range(0)));
    TEditorRig rig;
    for (auto _ : state) {
        rig.Open(text);
        QCoreApplication::processEvents();
    }
    state.counters["lines"] = rig.Edit.blockCount();
}
BENCHMARK(BM_OpenHighlighted)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_KeystrokeSameEndState(benchmark::State& state)
{
    TEditorRig rig;
    // 0: the same editor without colours, for comparison.
    if (state.range(0) == 0) rig.Hl->setDocument(nullptr);
    rig.Open(Script(10000));
    QCoreApplication::processEvents();
    QTextCursor c(rig.Edit.document()->findBlockByNumber(5000));
    c.movePosition(QTextCursor::EndOfBlock);
    rig.Edit.setTextCursor(c);
    bool add = true;
    for (auto _ : state) {
        QTextCursor cur = rig.Edit.textCursor();
        if (add)
            cur.insertText("x");
        else
            cur.deletePreviousChar();
        add = !add;
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_KeystrokeSameEndState)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same keystroke's colouring alone: the line scanned and its formats
// set, without the editor's layout and painting.
void BM_KeystrokeColoursOnly(benchmark::State& state)
{
    const QStringList lines = Script(10000).split('\n');
    QTextDocument doc;
    doc.setPlainText(lines.join('\n'));
    TSynDWSSyn syn;
    auto* hl = new TSynDWSHighlighter(syn, &doc);
    hl->rehighlight();
    QTextCursor c(doc.findBlockByNumber(5000));
    c.movePosition(QTextCursor::EndOfBlock);
    bool add = true;
    for (auto _ : state) {
        if (add)
            c.insertText("x");
        else
            c.deletePreviousChar();
        add = !add;
    }
}
BENCHMARK(BM_KeystrokeColoursOnly)->Unit(benchmark::kMicrosecond);

void BM_OpeningBraceOnLineOne(benchmark::State& state)
{
    TEditorRig rig;
    rig.Open(Script(10000));
    QCoreApplication::processEvents();
    QTextCursor c(rig.Edit.document()->firstBlock());
    bool recoloured = true;
    for (auto _ : state) {
        c.movePosition(QTextCursor::Start);
        c.insertText("{");  // every line after it becomes a comment
        QCoreApplication::processEvents();
        state.PauseTiming();
        TSynDWSSyn probe;
        probe.SetRange(rig.Edit.document()->lastBlock().userState());
        if (probe.RangeState() != TSynDWSSyn::rsBor) recoloured = false;
        c.movePosition(QTextCursor::Start);
        c.deleteChar();  // and back, untimed
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    if (!recoloured) state.SkipWithError("the last line did not turn into a comment");
}
BENCHMARK(BM_OpeningBraceOnLineOne)->Unit(benchmark::kMillisecond);

}  // namespace
