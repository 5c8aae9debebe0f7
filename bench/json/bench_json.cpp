// The JSON writer and reader on two large replies, beside Qt's JSON on the
// same text: a rule's options with 500 destination lines (kind 17) and a
// run-time log of 1,000 lines (kind 9). Prints the best CPU time per
// operation and the ratio to Qt's; the goal is at most 1.5 each way.
//
// "ours write" is WriteObjectAsJSON from the object; "Qt write" is
// QJsonDocument::toJson(Compact) of an already built document. "ours read" is
// ReadObjectFromJSON (parse and map onto the object); "Qt read" is
// QJsonDocument::fromJson of the UTF-8 bytes (parse only). Qt is spared the
// conversion between QString and UTF-8 its API needs; the "+utf8" columns
// show Qt with it.

#include "IPCMessages.h"
#include "JSON.h"
#include "StringList.h"
#include "UnitTypesRuleOptions.h"

#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <time.h>

namespace {

volatile qsizetype gSink = 0;

// CPU time of this thread in microseconds: steadier than wall time on a
// shared machine.
double ThreadMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Fastest of the samples, each the mean of as many runs as fill about 20 ms:
// other load only ever slows a sample down.
double BestMicros(const std::function<void()>& op, int samples)
{
    int runs = 1;
    for (;;) {
        const double t0 = ThreadMicros();
        for (int i = 0; i < runs; ++i) op();
        if (ThreadMicros() - t0 > 20000 || runs >= (1 << 20)) break;
        runs *= 2;
    }
    std::vector<double> times;
    for (int s = 0; s < samples; ++s) {
        const double t0 = ThreadMicros();
        for (int i = 0; i < runs; ++i) op();
        times.push_back((ThreadMicros() - t0) / runs);
    }
    return *std::min_element(times.begin(), times.end());
}

void Fill17(TRuleOptions& o)
{
    o.SetSource(QStringLiteral("[FTP]ftp://transfer@files.example.com:21/outgoing/daily/"));
    for (int i = 0; i < 500; ++i)
        o.Destinations()->Add(QStringLiteral("[SFTP]sftp://deliver@target%1.example.com:22/incoming/"
                                             "customer_%2/archive/%%YYY%%-%%MMM%%/")
                                  .arg(i % 17)
                                  .arg(i, 4, 10, QLatin1Char('0')));
    for (int i = 0; i < 10; ++i) o.Information()->Add(QStringLiteral("Note %1: owner \"ops\", ticket #%1").arg(i));
    o.SetDisplayName(QStringLiteral("Daily customer delivery"));
    o.SetGroupName(QStringLiteral("Customers"));
    o.SetActive(true);
}

void Fill9(TIPCRuleLog& log)
{
    TStringList lines;
    for (int i = 0; i < 1000; ++i)
        lines.Add(QStringLiteral("16.12.2026 10:%1:%2 [WIN] Copied \"/data/in/batch_%3/file_%4.csv\" to "
                                 "\"/data/out/batch_%3/\" (12,345 bytes)")
                      .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                      .arg(i % 60, 2, 10, QLatin1Char('0'))
                      .arg(i / 100)
                      .arg(i, 5, 10, QLatin1Char('0')));
    log.SetRuleLog(lines.CommaText());
}

struct Row {
    const char* Name;
    double Ours, Qt, QtUtf8;
};

void Run(const char* name, QObject& filled, const std::function<std::unique_ptr<QObject>()>& make, int samples,
         std::vector<Row>& rows)
{
    const QString text = WriteObjectAsJSON(&filled);
    const QByteArray utf8 = text.toUtf8();
    const QJsonDocument qdoc = QJsonDocument::fromJson(utf8);
    if (qdoc.isNull()) {
        fprintf(stderr, "Qt does not read the text of %s\n", name);
        exit(1);
    }
    // The same text both ways: check once that ours reads what it wrote.
    {
        auto fresh = make();
        if (!ReadObjectFromJSON(fresh.get(), text) || WriteObjectAsJSON(fresh.get()) != text) {
            fprintf(stderr, "round trip of %s failed\n", name);
            exit(1);
        }
    }
    printf("%s: %lld characters, %lld UTF-8 bytes\n", name, (long long)text.size(), (long long)utf8.size());

    Row w{"write", 0, 0, 0};
    w.Ours = BestMicros([&] { gSink = gSink + WriteObjectAsJSON(&filled).size(); }, samples);
    w.Qt = BestMicros([&] { gSink = gSink + qdoc.toJson(QJsonDocument::Compact).size(); }, samples);
    w.QtUtf8 = BestMicros(
        [&] { gSink = gSink + QString::fromUtf8(qdoc.toJson(QJsonDocument::Compact)).size(); }, samples);
    Row r{"read", 0, 0, 0};
    auto target = make();
    r.Ours = BestMicros([&] { gSink = gSink + ReadObjectFromJSON(target.get(), text); }, samples);
    r.Qt = BestMicros([&] { gSink = gSink + QJsonDocument::fromJson(utf8).isObject(); }, samples);
    r.QtUtf8 = BestMicros([&] { gSink = gSink + QJsonDocument::fromJson(text.toUtf8()).isObject(); }, samples);
    // The parse alone, without mapping onto the object.
    Row pr{"parse", 0, r.Qt, r.QtUtf8};
    pr.Ours = BestMicros(
        [&] {
            TJSONVariantData doc;
            gSink = gSink + doc.FromJSON(text);
        },
        samples);
    for (Row* row : {&w, &r, &pr}) {
        rows.push_back(*row);
        printf("  %-6s ours %9.1f us   Qt %9.1f us   ratio %5.2f   (Qt+utf8 %9.1f us, ratio %5.2f)\n", row->Name,
               row->Ours, row->Qt, row->Ours / row->Qt, row->QtUtf8, row->Ours / row->QtUtf8);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int samples = 15;
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "--samples") == 0) samples = std::max(1, atoi(argv[i + 1]));
    std::vector<Row> rows;
    TRuleOptions options;
    Fill17(options);
    Run("kind 17 (TRuleOptions, 500 destinations)", options, [] { return std::make_unique<TRuleOptions>(); },
        samples, rows);
    TIPCRuleLog log;
    Fill9(log);
    Run("kind 9 (TIPCRuleLog, 1,000 lines)", log, [] { return std::make_unique<TIPCRuleLog>(); }, samples, rows);
    bool met = true;
    for (const Row& r : rows) met = met && (strcmp(r.Name, "parse") == 0 || r.Ours <= 1.5 * r.Qt);
    printf("goal (at most 1.5x Qt's time each way): %s\n", met ? "met" : "NOT met");
    return 0;
}
