/*
 * Keeps the run-time log bounded: each added line is stamped, put in front and followed by
 * trimming from the old end.
 */
#include "LogRunTime.h"

TRunTimeLogger::TRunTimeLogger(QObject* parent)
    : TPersistent(parent), FLogList(std::make_unique<TThreadStringList>())
{
}

TRunTimeLogger::~TRunTimeLogger() = default;

QString TRunTimeLogger::Filter() const
{
    std::lock_guard<std::mutex> g(FTextLock);
    return FFilter;
}

void TRunTimeLogger::SetFilter(const QString& value)
{
    const QString normalised = LogNormaliseFilter(value);
    std::lock_guard<std::mutex> g(FTextLock);
    FFilter = normalised;
}

void TRunTimeLogger::AddLine(const QString& line)
{
    const int maxCnt = qMax(0, MaxCnt());
    TLockedList list(*FLogList);
    try {
        // With MaxCnt 100 and a full list, the insert makes 101 lines and index 100, the oldest,
        // goes. With 0 the new line itself is removed.
        list->Insert(0, FLogList->StampLine(line));
        while (list->Count() > maxCnt) list->Delete(maxCnt);
    } catch (...) {
        // An error ends the trimming; the next line trims again.
    }
}

void TRunTimeLogger::ClearLog()
{
    FLogList->Clear();
}
