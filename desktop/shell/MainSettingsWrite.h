#pragma once

#include <QList>
#include <QPair>
#include <QString>

class QObject;
class TJvCustomAppStorage;

// Writes every object under its path in one update: all of them or none
// (error says why).
bool WriteSettingsTogether(TJvCustomAppStorage& settings, const QList<QPair<QString, const QObject*>>& objects,
                           QString& error);
