/*
 * Turns the stored lines of a rename table into rows and back. LoadRenameTable cuts each line with
 * SplitRenameLine and collects the rows aside, so the table gets them only after the last line has
 * parsed; SaveRenameTable builds its lines aside before it touches data. The active flag goes with
 * the rows: a load that succeeds opens the table, one that fails closes it.
 */
#include "RenameTables.h"

#include "Printable.h"

namespace {

QString Printable(const QString& s)
{
    return QString::fromStdString(net::PrintableText(s.toStdString()));
}

bool IsBlank(QChar c)
{
    return c.unicode() >= 1 && c.unicode() <= ' ';
}

}  // namespace

// Items may follow each other with a comma, blanks or both between them. For example, the line
// "a,b" "c""d",e gives three items: a,b then c"d then e. An empty line gives no items and still
// returns true.
bool SplitRenameLine(const QString& line, QStringList& items)
{
    items.clear();
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n && IsBlank(line[i])) ++i;
    while (i < n) {
        QString item;
        if (line[i] == QLatin1Char('"')) {
            ++i;
            bool closed = false;
            while (i < n) {
                if (line[i] == QLatin1Char('"')) {
                    if (i + 1 < n && line[i + 1] == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                item += line[i++];
            }
            if (!closed) return false;
        } else {
            while (i < n && line[i].unicode() > ' ' && line[i] != QLatin1Char(',')) item += line[i++];
        }
        items << item;
        while (i < n && IsBlank(line[i])) ++i;
        if (i < n && line[i] == QLatin1Char(',')) {
            if (i + 1 == n) items << QString();  // a trailing comma ends with an empty item
            ++i;
            while (i < n && IsBlank(line[i])) ++i;
        }
    }
    return true;
}

bool LoadRenameTable(TRegExTable& table, const TStringList& data, QString& error)
{
    error.clear();
    QList<TRegExRow> rows;
    for (int i = 0; i < data.Count(); ++i) {
        QStringList items;
        // An empty stored line has no items and so fails the load here, while items past the third
        // are ignored.
        if (!SplitRenameLine(data[i], items) || items.size() < 3) {
            error = QStringLiteral("Rename table line %1 is not \"RegEx,Replacement,Options\": %2")
                        .arg(i + 1)
                        .arg(Printable(data[i]));
            table.Clear();
            table.SetActive(false);
            return false;
        }
        TRegExRow row;
        row.RegEx = items[0];
        row.Replacement = items[1];
        row.Options = items[2];
        rows << row;
    }
    table.Rows() = rows;
    table.SetActive(true);
    return true;
}

bool SaveRenameTable(const TRegExTable& table, TStringList& data, QString& error)
{
    error.clear();
    if (!table.Active()) return true;
    // Built aside first: data changes only once every line is there.
    TStringList lines;
    for (const TRegExRow& row : table.Rows()) {
        TStringList values;
        values.Add(row.RegEx);
        values.Add(row.Replacement);
        values.Add(row.Options);
        // One line per row, in the comma text form that SplitRenameLine takes apart on the next
        // load.
        lines.Add(values.CommaText());
    }
    data.Clear();
    for (int i = 0; i < lines.Count(); ++i) data.Add(lines[i]);
    return true;
}
