#pragma once

#include <QByteArray>
#include <QString>

// Code page 1252 through one fixed table. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to U+0081.. and back, so every
// byte value survives a round trip; no byte is ever rejected. Lengths are
// explicit throughout: a zero byte is an ordinary character.

// The character of one byte.
char16_t Cp1252ToChar(unsigned char byte);
// The byte of one character; false when the code page cannot hold it.
bool Cp1252FromChar(char16_t ch, unsigned char& byte);

QString Cp1252ToString(const QByteArray& bytes);
// Converts text to bytes. Characters the code page cannot hold make it fail:
// ok becomes false and badIndex (when given) names the first one; the bytes
// returned then hold "?" in their places, as the platform's conversion did.
QByteArray Cp1252FromString(const QString& text, bool* ok = nullptr, int* badIndex = nullptr);
// Whether every character of the text has a byte in the code page.
bool Cp1252CanEncode(const QString& text);
