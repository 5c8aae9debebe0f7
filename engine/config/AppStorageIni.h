#pragma once

#include "AppStorage.h"

#include <QList>
#include <QPair>
#include <QString>

#include <vector>

// Application storage over an INI file held in memory: "[Section]" lines,
// then "Key=Value" lines, keys and values as they stand (no quoting, no
// escaping; the platform's QSettings would escape backslashes in keys and
// split values at commas). Sections and keys are compared without regard to
// the case of ASCII letters, as the INI files of the other platform were.
//
// LoadFromFile reads UTF-8 (with or without a byte-order mark) and falls back
// to code page 1252 for a file that is not UTF-8, so templates written by the
// older program still read. SaveToFile writes UTF-8, readable by the owner
// only (0600), through a temporary name renamed over the target: a failed
// write leaves the old file whole. Nothing is written on destruction.
class TJvAppIniFileStorage : public TJvCustomAppStorage {
public:
    TJvAppIniFileStorage();
    ~TJvAppIniFileStorage() override;

    // Replaces the content with the file's. False with the reason when the
    // file cannot be read, or is damaged: a line that is neither a section,
    // a key, a comment nor empty, or a last line without its line end (a
    // file cut short). The content is empty after a failure.
    bool LoadFromFile(const QString& fileName, QString& error);
    bool SaveToFile(const QString& fileName, QString& error) const;
    // The file's text as SaveToFile writes it.
    QByteArray ToUtf8() const;
    void Clear();
    // Section names in file order.
    QStringList Sections() const;

protected:
    bool IsAvailable() const override { return true; }
    std::optional<QString> DoReadValue(const QString& section, const QString& key, QString& error) override;
    bool DoWriteValue(const QString& section, const QString& key, const QString& value,
                      QString& error) override;
    bool DoDeleteValue(const QString& section, const QString& key, QString& error) override;
    bool DoReadSection(const QString& section, QList<QPair<QString, QString>>& values,
                       QString& error) override;
    bool DoListSectionsBelow(const QString& section, QStringList& sections, QString& error) override;
    bool DoDeleteSubTree(const QString& sectionPrefix, QString& error) override;
    bool DoSectionExists(const QString& section, bool& exists, QString& error) override;
    bool DoBeginUpdate(bool write, QString& error) override;
    bool DoEndUpdate(bool commit, QString& error) override;
    std::recursive_mutex* StorageMutex() const override { return nullptr; }

private:
    struct TSection {
        QString Name;
        QList<QPair<QString, QString>> Values;
    };
    int FindSection(const QString& name) const;
    static int FindKey(const TSection& section, const QString& key);
    bool ParseText(const QString& text, QString& error);

    QList<TSection> FSections;
    // Copies of the content at the start of each open update (rolled back to on failure).
    std::vector<QList<TSection>> FSnapshots;
};
