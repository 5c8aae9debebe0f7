// The rule panel's printing, onto PDF files read back with poppler's tools:
// the run-time log in one job with every line, the report through the
// print dialog and its page range, the preview fitted to its width, the
// printer choice the others then use, and a printer that fails saying so.
// The report's command link opens the command setup.

#include "RuleObject.h"
#include "TfrmSelectSource.h"
#include "TfrmSource.h"
#include "support_Editor.h"

#include <gtest/gtest.h>
#include <QDialog>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QTextBrowser>
#include <QToolButton>

namespace {

// Prints from a real TfrmSource through its buttons and reads the resulting PDF files back as page
// counts and text. PrintTo points the panel's printer at a new file, a click prints, and PdfPages
// and PdfText examine the result. Dialogs do not wait for a user: the rig's Prompt counts them in
// Modals and hands them to OnModal, which plays the user's part. The log, the report and the setup
// share one printer, so a file name or copy count stays in force until it is changed.
struct TPrintRig : TEditorRig {
    TPrintRig() : TEditorRig({.Active = false})
    {
        Panel.SetEditor(&Context, &SourcePanel);
        Panel.resize(600, 300);
        Panel.ShowRule();
    }
    // Prints go to a file of this name from now on.
    QString PrintTo(const QString& name)
    {
        const QString file = Temp.File(name);
        // With PDF output no printer has to be installed on the machine that runs the tests.
        Panel.Printer()->setOutputFormat(QPrinter::PdfFormat);
        Panel.Printer()->setOutputFileName(file);
        return file;
    }
    // Declared before Panel, which is given a pointer to it, so that Panel is destroyed first.
    // Context belongs to the base class and outlives both.
    TfrmSelectSource SourcePanel{Context};
    TfrmSource Panel;
};

bool HavePoppler()
{
    return QFileInfo("/usr/bin/pdftotext").isExecutable() && QFileInfo("/usr/bin/pdfinfo").isExecutable();
}

QString Run(const QString& program, const QStringList& args)
{
    // A program that does not start, runs longer than 30 seconds or ends with an error gives an
    // empty string, so the callers see missing text instead of a separate error.
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

int PdfPages(const QString& file)
{
    // "Pages:" has six characters, so mid(6) leaves the padded number and trimmed() takes the
    // blanks off. Without such a line, also when pdfinfo failed, the result is -1, which no test
    // expects.
    for (const QString& line : Run("pdfinfo", {file}).split('\n'))
        if (line.startsWith("Pages:")) return line.mid(6).trimmed().toInt();
    return -1;
}

// The text of pages first..last (0: to the end).
QString PdfText(const QString& file, int first = 1, int last = 0)
{
    // Leaving out -l lets pdftotext run to the last page, and the closing "-" sends the text to
    // standard output, where Run picks it up. Pages 2 to 3 become "-f 2 -l 3 file -".
    QStringList args{"-f", QString::number(first)};
    if (last > 0) args << "-l" << QString::number(last);
    return Run("pdftotext", args << file << "-");
}

QStringList Numbered(const QString& prefix, int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i) out << QString("%1 %2").arg(prefix).arg(i, 3, 10, QChar('0'));
    return out;
}

void ChoosePages(QPrintDialog& d, int from, int to)
{
    // These are object names inside Qt's own print dialog. A dialog that lacks them gives null
    // pointers, which the assertion reports; it leaves only this function, not the test that
    // called it.
    auto* range = d.findChild<QRadioButton*>("printRange");
    auto* fromBox = d.findChild<QSpinBox*>("from");
    auto* toBox = d.findChild<QSpinBox*>("to");
    ASSERT_TRUE(range && fromBox && toBox) << "the dialog's page range controls";
    range->setChecked(true);
    fromBox->setValue(from);
    toBox->setValue(to);
}

}  // namespace

TEST(RulePanelPrint, TheRunTimeLogPrintsEveryLineInOneJobWithoutADialog)
{
    if (!HavePoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    TPrintRig rig;
    const QStringList lines = Numbered("log line", 200);
    rig.Panel.mmRunTimeLog->setPlainText(lines.join('\n'));
    const QString pdf = rig.PrintTo("log.pdf");
    rig.Panel.btnRTLogPrint->click();
    EXPECT_EQ(rig.Prompt.Modals, 0);
    EXPECT_TRUE(rig.Prompt.Asked.isEmpty()) << rig.Prompt.Asked.join('|').toStdString();
    const int pages = PdfPages(pdf);
    ASSERT_GE(pages, 2) << "200 lines do not fit on one page";
    const QString text = PdfText(pdf);
    // ASSERT stops at the first line that is missing, where EXPECT could report up to 200 of them.
    for (const QString& line : lines) ASSERT_TRUE(text.contains(line)) << line.toStdString();
    EXPECT_LT(text.indexOf("log line 001"), text.indexOf("log line 200")) << "in order";
    EXPECT_FALSE(PdfText(pdf, 1, 1).contains("log line 200")) << "the pages follow each other";
}

TEST(RulePanelPrint, TheReportPrintsThroughTheDialogAllPagesOrTheRangeChosen)
{
    if (!HavePoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    TPrintRig rig;
    // The engine's report first: its title and the rule's name are printed.
    QString pdf = rig.PrintTo("report.pdf");
    rig.Prompt.OnModal = [](QDialog& d) {
        d.show();  // as exec() does: the dialog takes the printer's settings
        d.accept();
    };
    rig.Panel.btnReportPrint->click();
    ASSERT_EQ(rig.Prompt.Modals, 1);
    QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains("Rule Setup Report:")) << text.toStdString();
    EXPECT_TRUE(text.contains(rig.Rule->DisplayName()));

    // A report of several pages: all of them, or the range the dialog was given.
    QString html;
    for (const QString& p : Numbered("paragraph", 150)) html += "<p>" + p + "</p>";
    rig.Panel.HtmlViewerRuleSetup->setHtml(html);
    // OnModal still holds the accepting handler from above, so this prints the whole report. It is
    // the reference the ranges below are compared with.
    const QString all = rig.PrintTo("all.pdf");
    rig.Panel.btnReportPrint->click();
    const int pages = PdfPages(all);
    ASSERT_GE(pages, 3);
    EXPECT_TRUE(PdfText(all).contains("paragraph 150"));
    // A range gives to - from + 1 pages, so 2 to 3 gives two. The last case asks for pages far
    // beyond the end and must give just those that exist.
    const struct {
        int from, to, pages;
    } cases[] = {{2, 2, 1}, {2, 3, 2}, {1, 1000, pages}};
    for (const auto& c : cases) {
        const QString part = rig.PrintTo(QString("range%1-%2.pdf").arg(c.from).arg(c.to));
        rig.Prompt.OnModal = [&](QDialog& d) {
            d.show();
            ChoosePages(dynamic_cast<QPrintDialog&>(d), c.from, c.to);
            d.accept();
        };
        rig.Panel.btnReportPrint->click();
        EXPECT_EQ(PdfPages(part), c.pages) << c.from << "-" << c.to;
        // Comparing with the same pages of the full print shows that the right pages were chosen,
        // not merely the right number. The upper limit is cut to the real page count, so 1 to 1000
        // is compared with the whole file.
        EXPECT_EQ(PdfText(part), PdfText(all, c.from, std::min(c.to, pages))) << c.from << "-" << c.to;
    }
    // Cancelled: nothing printed.
    const QString cancelled = rig.PrintTo("cancelled.pdf");
    rig.Prompt.OnModal = [](QDialog& d) { d.reject(); };
    rig.Panel.btnReportPrint->click();
    EXPECT_FALSE(QFileInfo::exists(cancelled));
    EXPECT_TRUE(rig.Prompt.Asked.isEmpty()) << rig.Prompt.Asked.join('|').toStdString();
}

TEST(RulePanelPrint, ThePreviewShowsTheReportsPagesFittedToWidthAndPrintsNothing)
{
    TPrintRig rig;
    QString html;
    for (const QString& p : Numbered("paragraph", 150)) html += "<p>" + p + "</p>";
    rig.Panel.HtmlViewerRuleSetup->setHtml(html);
    const QString pdf = rig.PrintTo("preview.pdf");
    // Both starting values would fail the checks below, so a preview widget that is not found
    // cannot pass unnoticed.
    int shownPages = 0;
    QPrintPreviewWidget::ZoomMode zoom = QPrintPreviewWidget::CustomZoom;
    rig.Prompt.OnModal = [&](QDialog& d) {
        ASSERT_TRUE(dynamic_cast<QPrintPreviewDialog*>(&d));
        d.show();
        if (auto* view = d.findChild<QPrintPreviewWidget*>()) {
            shownPages = view->pageCount();
            zoom = view->zoomMode();
        }
        d.reject();
    };
    rig.Panel.btnReportPreview->click();
    ASSERT_EQ(rig.Prompt.Modals, 1);
    EXPECT_GE(shownPages, 3);
    EXPECT_EQ(zoom, QPrintPreviewWidget::FitToWidth);
    // An output file was set before the preview opened, so its absence shows that nothing was sent
    // to the printer.
    EXPECT_FALSE(QFileInfo::exists(pdf));
    EXPECT_TRUE(rig.Prompt.Asked.isEmpty()) << rig.Prompt.Asked.join('|').toStdString();
}

TEST(RulePanelPrint, TheSetupChoosesThePrinterTheLogThenPrintsOn)
{
    if (!HavePoppler()) GTEST_SKIP() << "poppler-utils is not installed";
    TPrintRig rig;
    const QString chosen = rig.PrintTo("chosen.pdf");
    QString title;
    rig.Prompt.OnModal = [&](QDialog& d) {
        title = d.windowTitle();
        d.show();
        auto* copies = d.findChild<QSpinBox*>("copies");
        ASSERT_TRUE(copies);
        // The dialog works on copies only through this box; accepting it must carry the 2 over to
        // the panel's printer.
        copies->setValue(2);
        d.accept();
    };
    rig.Panel.btnReportSetup->click();
    EXPECT_EQ(title, "Printer Setup");
    EXPECT_FALSE(QFileInfo::exists(chosen)) << "the setup prints nothing";
    EXPECT_EQ(rig.Panel.Printer()->copyCount(), 2);
    rig.Panel.mmRunTimeLog->setPlainText("only line");
    // The log prints without a dialog, so the file name and the two copies can only come from the
    // printer the setup changed. One page printed twice makes two pages.
    rig.Panel.btnRTLogPrint->click();
    EXPECT_EQ(PdfPages(chosen), 2) << "two copies of the one page";
    EXPECT_EQ(PdfText(chosen).count("only line"), 2);
}

TEST(RulePanelPrint, APrinterThatFailsIsNamedAndNothingIsWritten)
{
    TPrintRig rig;
    rig.Panel.mmRunTimeLog->setPlainText("a line");
    // The folder is not created, so the printer cannot open its file. The log has no dialog of its
    // own, and the failure must therefore arrive as exactly one question to the prompt.
    const QString missing = rig.Temp.File("no such folder/log.pdf");
    rig.Panel.Printer()->setOutputFormat(QPrinter::PdfFormat);
    rig.Panel.Printer()->setOutputFileName(missing);
    rig.Panel.btnRTLogPrint->click();
    ASSERT_EQ(rig.Prompt.Asked.size(), 1);
    EXPECT_EQ(rig.Prompt.Asked.first(),
              "Printing on the file " + missing + " failed: it does not take the print job");
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(RulePanelPrint, TheCommandLinkOpensTheCommandSetup)
{
    TPrintRig rig;
    QString opened;
    rig.Prompt.OnModal = [&](QDialog& d) {
        opened = d.windowTitle();
        d.reject();
    };
    // Passes the link's target straight to the handler, without a mouse click on the report.
    rig.Panel.HtmlViewerRuleSetupHotSpotClick("CommandOptions");
    // The blank at the start belongs to the window's title and is part of the comparison.
    EXPECT_TRUE(opened.startsWith(" Command Options")) << opened.toStdString();
    EXPECT_FALSE(rig.Prompt.WasAsked("not available"));
}
