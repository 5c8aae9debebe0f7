#include "support_BrowserRig.h"

#include <QDir>
#include <QDirIterator>

// Takes the first entry with each name and stops at the first name that is missing, with the
// earlier ones already selected. An empty list clears the selection and succeeds.
bool TTestView::Select(const QStringList& names)
{
    Selected.clear();
    for (const QString& n : names) {
        bool found = false;
        for (const TElExtraFileData& e : Shown) {
            if (e.LocalFileName != n) continue;
            Selected.push_back(e);
            found = true;
            break;
        }
        if (!found) return false;
    }
    return true;
}

QStringList TTestView::ShownNames() const
{
    QStringList out;
    for (const TElExtraFileData& e : Shown) out << e.LocalFileName;
    out.sort();
    return out;
}

TLogLines::TLogLines(TElLogger* logger)
{
    QObject::connect(logger, &TElLogger::OnLog, this,
                     [this](QObject*, TElLogLevel, const QString& text) { Lines << text; });
}

bool TLogLines::Has(const QString& part) const
{
    return Count(part) > 0;
}

int TLogLines::Count(const QString& part) const
{
    int n = 0;
    for (const QString& l : Lines)
        if (l.contains(part)) ++n;
    return n;
}

TOutcome RunOperation(TElBrowserOperations& ops, const std::function<void()>& start, std::chrono::milliseconds timeout)
{
    TOutcome out;
    const auto c = QObject::connect(&ops, &TElBrowserOperations::Finished,
                                    [&out](const QString& op, bool ok, const QString& text) {
                                        out.Done = true;
                                        out.Ok = ok;
                                        out.Operation = op;
                                        out.Text = text;
                                    });
    start();
    // After a timeout Done is still false, which callers see as a failure.
    WaitFor([&] { return out.Done; }, timeout);
    // The lambda writes to the local out, so it must not outlive this call.
    QObject::disconnect(c);
    return out;
}

TElExtraFileData Entry(const QString& name, bool folder, qint64 size, bool link)
{
    TElExtraFileData e;
    e.LocalFileName = name;
    e.IsFolder = folder;
    e.SizeInBytes = size;
    e.IsLink = link;
    return e;
}

QStringList FilesBelow(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
    // QDirIterator promises no order, and callers compare whole lists.
    out.sort();
    return out;
}
