/*
 * Converts a setting between plain and scrambled text, both ways with the key from ScramblerKey();
 * an empty stored text is never decoded.
 */
#include "ScrambledSetting.h"

#include "Cipher.h"

QString UnscrambledSetting(const QString& stored)
{
    if (stored.isEmpty()) return QString();
    bool ok = true;
    const QString plain = DecodePassword(stored, ScramblerKey(), &ok);
    return ok ? plain : QString();
}

bool ScrambleSetting(const QString& plain, QString& stored, QString* error)
{
    bool ok = true;
    const QString s = EncodePassword(plain, ScramblerKey(), &ok, error);
    if (ok) stored = s;
    return ok;
}
