#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

// What a destination's file-exists probe found.
enum class TExistProbe { Free, Taken, Failed };
// As the destination stage's existence step takes it: nullopt when unknown.
inline std::optional<bool> Known(TExistProbe probe)
{
    if (probe == TExistProbe::Failed) return std::nullopt;
    return probe == TExistProbe::Taken;
}

// A free file name in a destination folder by the FailIfExistId option:
// 4 name.n, 5 base n ext, 6 n.name, 7 name.stamp, 8 base stamp ext,
// 9 stamp.name, 11 base_n ext, 12 base.n ext (stamp yyyymmddhhnnss local
// time, n from 1); any other
// option or an empty name gives the wanted name. Each candidate is probed;
// a probe that fails fails the whole search (false, error set) instead of
// counting as free, and so does running out of candidates: at most
// kMaxUniqueCandidates counters, and for the stamp options at most
// kMaxUniqueStamps distinct stamps (now() gives the time; a stamp already
// probed waits for the clock through waitNextSecond).
constexpr int kMaxUniqueCandidates = 10000;
constexpr int kMaxUniqueStamps = 5;

struct TUniqueNameClock {
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };
    std::function<void()> WaitNextSecond;  // unset: a short sleep until the second changes
};

bool FilenameIfExist(int option, const QString& wanted, const std::function<TExistProbe(const QString&)>& probe,
                     QString& result, QString& error, const TUniqueNameClock& clock = {});
