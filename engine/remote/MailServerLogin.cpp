/*
 * Converts the mail login password between its scrambled stored form and plain text.
 */
#include "MailServerLogin.h"

#include "ScrambledSetting.h"

QString TMailServerLogin::GetDecUserPassword() const
{
    return UnscrambledSetting(Password);
}

bool TMailServerLogin::SetEncUserPassword(const QString& plain, QString* error)
{
    return ScrambleSetting(plain, Password, error);
}
