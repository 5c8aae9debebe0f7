#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

class TProcessStop;

// Wave playback through the first sound player found: pw-play, paplay,
// aplay. Playing blocks the caller until the player ends, at most the
// length the wave's header gives plus 2 s (never more than 5 min), and ends
// at once on a stop request. No player, no sound device, an unreadable file:
// nothing plays, and nothing ever raises.

// Length of the wave's samples by its RIFF header; negative when the file is
// no readable wave.
std::chrono::milliseconds WaveHeaderLength(const QString& fileName);

// The longest a play may take for a header length.
std::chrono::milliseconds SoundPlayBound(std::chrono::milliseconds headerLength);

// The player program used (absolute path), empty when none is found in the
// search folders.
QString FindSoundPlayer();

// Folders searched for the players (empty: the folders of PATH).
void SetSoundPlayerSearchPath(const QStringList& folders);

enum class TSoundResult {
    Played,    // the player ended by itself
    NoFile,    // missing or unreadable file: nothing started
    NoPlayer,  // none of the players is installed
    Failed,    // the player could not start or reported an error (no device ...)
    TimedOut,  // ended at the bound
    Stopped,   // ended by the stop request
};

// Plays the file (as one argument, absolute, so it is never read as an option).
TSoundResult PlayWaveFile(const QString& fileName, const TProcessStop* stop = nullptr,
                          QString* error = nullptr);
