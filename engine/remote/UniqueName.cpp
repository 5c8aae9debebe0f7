/*
 * Looks for a name not yet taken by building candidates from the wanted name and asking the
 * caller's probe about each. FilenameIfExist splits the name once, then lets Candidate join the
 * pieces with a counter or time stamp until a probe answers Free or Failed, or the tries run out.
 */
#include "UniqueName.h"

#include "Printable.h"

#include <thread>

namespace {

// The extension brings its own dot. With "a.txt" and part "1", option 4 gives "a.txt.1", 5
// "a1.txt", 6 "1.a.txt", 11 "a_1.txt" and 12 "a.1.txt".
QString Candidate(int option, const QString& name, const QString& base, const QString& ext, const QString& part)
{
    switch (option) {
    case 4: case 7: return name + QLatin1Char('.') + part;
    case 5: case 8: return base + part + ext;
    case 6: case 9: return part + QLatin1Char('.') + name;
    case 11: return base + QLatin1Char('_') + part + ext;
    case 12: return base + QLatin1Char('.') + part + ext;
    default: return name;
    }
}

}  // namespace

bool FilenameIfExist(int option, const QString& wanted, const std::function<TExistProbe(const QString&)>& probe,
                     QString& result, QString& error, const TUniqueNameClock& clock)
{
    // Set first, so every failing return leaves the wanted name here; callers must check the
    // return value before using it.
    result = wanted;
    error.clear();
    if (option < 4 || option > 12 || option == 10 || wanted.isEmpty()) return true;
    const qsizetype dot = wanted.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot >= 0 ? wanted.mid(dot) : QString();
    QString base = wanted;
    if (!ext.isEmpty()) base.remove(ext);
    const bool stamps = option >= 7 && option <= 9;
    const int limit = stamps ? kMaxUniqueStamps : kMaxUniqueCandidates;
    QString lastStamp;
    for (int n = 1; n <= limit; ++n) {
        QString part;
        if (stamps) {
            part = clock.Now().toString(QStringLiteral("yyyyMMddHHmmss"));
            // Without this wait, several tries would fall into one second and spend the few stamps
            // on the same name. The first try never waits, as lastStamp is still empty.
            while (part == lastStamp) {
                if (clock.WaitNextSecond) clock.WaitNextSecond();
                else std::this_thread::sleep_for(std::chrono::milliseconds(50));
                part = clock.Now().toString(QStringLiteral("yyyyMMddHHmmss"));
            }
            lastStamp = part;
        } else {
            part = QString::number(n);
        }
        const QString candidate = Candidate(option, wanted, base, ext, part);
        if (candidate.isEmpty()) return true;
        switch (probe(candidate)) {
        case TExistProbe::Free: result = candidate; return true;
        case TExistProbe::Taken: break;
        case TExistProbe::Failed:
            error = QStringLiteral("Cannot tell whether %1 exists").arg(
                QString::fromStdString(net::PrintableText(candidate.toStdString())));
            return false;
        }
    }
    error = QStringLiteral("No free name for %1 after %2 tries")
                .arg(QString::fromStdString(net::PrintableText(wanted.toStdString())))
                .arg(limit);
    return false;
}
