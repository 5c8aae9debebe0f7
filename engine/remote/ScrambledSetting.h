#pragma once

#include <QString>

// A scrambled setting's plain text (empty when it does not unscramble), and
// the scrambled form of a plain text (false: stored is left as it was).
QString UnscrambledSetting(const QString& stored);
bool ScrambleSetting(const QString& plain, QString& stored, QString* error);
