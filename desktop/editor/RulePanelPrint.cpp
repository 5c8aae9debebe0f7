/*
 * Prints a text document page by page and builds such documents from plain lines. PrintDocument
 * lays out a private copy for the printer, settles the page range, and only then starts the job
 * and draws each page as a window onto one tall layout. Failures come back as false with a
 * sentence in error.
 */
#include "RulePanelPrint.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QPainter>
#include <QPrinter>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// An output file name is asked first, so printing to a file names that file even when a printer
// name is set too.
QString PrinterShown(const QPrinter& printer)
{
    if (!printer.outputFileName().isEmpty()) return QStringLiteral("the file ") + printer.outputFileName();
    if (!printer.printerName().isEmpty()) return QStringLiteral("the printer ") + printer.printerName();
    return QStringLiteral("no printer (none is set up)");
}

}  // namespace

bool PrintDocument(QPrinter& printer, const QTextDocument& document, QString& error)
{
    // Laid out in the printer's own resolution, one page per paint rectangle.
    std::unique_ptr<QTextDocument> doc(document.clone());
    // Paint device and page size are set on the clone, so the caller's document keeps its own
    // layout.
    doc->documentLayout()->setPaintDevice(&printer);
    const QSizeF body = printer.pageLayout().paintRectPixels(printer.resolution()).size();
    if (body.width() <= 0 || body.height() <= 0) {
        error = QStringLiteral("Printing on %1 failed: its page has no printable area").arg(PrinterShown(printer));
        return false;
    }
    doc->setPageSize(body);
    const int pages = std::max(1, doc->pageCount());
    int from = 1, to = pages;
    // A first page of 0 means no range was set. With 12 pages, 5 to 99 becomes 5 to 12, and an end
    // before the start prints the start page alone.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        from = printer.fromPage();
        to = std::min(pages, std::max(from, printer.toPage()));
    }
    // Checked before the painter begins, so a range past the end starts no job.
    if (from > pages) {
        error = QStringLiteral("Nothing was printed: the pages chosen start at %1, the document has %2")
                    .arg(from)
                    .arg(pages);
        return false;
    }
    QPainter painter;
    if (!painter.begin(&printer)) {
        error = QStringLiteral("Printing on %1 failed: it does not take the print job").arg(PrinterShown(printer));
        return false;
    }
    // A printer that makes copies itself gets the pages once; otherwise the whole range is
    // repeated, as 1, 2, 1, 2 for two copies.
    const int copies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());
    bool first = true;
    for (int copy = 0; copy < copies; ++copy)
        for (int page = from; page <= to; ++page) {
            // QPainter's begin already opened the first page, so a new one is asked for before
            // every later page, also between copies.
            if (!first && !printer.newPage()) {
                painter.end();
                error = QStringLiteral("Printing on %1 failed at page %2").arg(PrinterShown(printer)).arg(page);
                return false;
            }
            first = false;
            // With a body height of 1000, page 3 covers 2000 to 3000 of the layout. The painter is
            // shifted up by that top first, so the clip is given in document coordinates.
            const QRectF shown(QPointF(0, (page - 1) * body.height()), body);
            painter.save();
            painter.translate(0, -shown.top());
            painter.setClipRect(shown);
            QAbstractTextDocumentLayout::PaintContext context;
            context.clip = shown;
            doc->documentLayout()->draw(&painter, context);
            painter.restore();
        }
    if (!painter.end() || printer.printerState() == QPrinter::Error) {
        error = QStringLiteral("Printing on %1 failed: the job was not finished").arg(PrinterShown(printer));
        return false;
    }
    return true;
}

std::unique_ptr<QTextDocument> PlainLinesDocument(const QStringList& lines, const QFont& font)
{
    auto doc = std::make_unique<QTextDocument>();
    doc->setDefaultFont(font);
    QTextCursor cursor(doc.get());
    for (int i = 0; i < lines.size(); ++i) {
        // A new document already holds one empty block, which takes the first line; an empty list
        // leaves that single block.
        if (i > 0) cursor.insertBlock();
        cursor.insertText(lines.at(i));
    }
    return doc;
}
