#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>

#include "RuleObject.h"
#include "TestSupport.h"
#include "support_Destinations.h"

class TDestStage;
class TDmWINPut;

// A folder-to-folder rule: source folder Src, the real destination stage
// with one folder destination over Dst. DeliverAll hands every file below
// Src to the stage as the folder source registers it (names as bytes).
struct TFolderRule {
    explicit TFolderRule(int id = 1);
    ~TFolderRule();
    TDmWINPut& Destination() const;
    // Delivers every file below Src; returns how many failed.
    int DeliverAll();

    TTempDir Temp;
    QString Src, Dst;  // with a final "/"
    TLogCollector Log;
    std::unique_ptr<TDestStage> Stage;
    std::unique_ptr<TDmRule> Rule;
};

// Writes a file by its bytes, creating the folders above it.
bool WriteBytes(const QByteArray& path, const QByteArray& data);
// Every file below folder by its path below it (bytes), with its content.
std::map<QByteArray, QByteArray> TreeBytes(const QByteArray& folder);
