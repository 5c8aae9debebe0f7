#pragma once

#include "Persistent.h"

#include <QByteArray>
#include <QString>

// Repeating-key byte scrambler for stored secrets. Texts are code-page-1252
// bytes (QByteArray, explicit length: a scrambled byte may be zero).
class TCustomCipher : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QByteArray Key READ Key WRITE SetKey)
    Q_PROPERTY(QByteArray Encoded READ Encoded WRITE SetEncoded)
    Q_PROPERTY(QByteArray Decoded READ Decoded WRITE SetDecoded STORED false)
    Q_PROPERTY(bool IsStored READ IsStored WRITE SetIsStored)
public:
    explicit TCustomCipher(QObject* owner = nullptr);
    ~TCustomCipher() override;

    virtual void Decode(const QByteArray& key, unsigned char* buf, size_t size) = 0;
    virtual void Encode(const QByteArray& key, unsigned char* buf, size_t size) = 0;

    QByteArray EncodeString(const QByteArray& key, const QByteArray& value);
    QByteArray DecodeString(const QByteArray& key, const QByteArray& value);

    QByteArray Key() const { return FKey; }
    void SetKey(const QByteArray& value) { FKey = value; }
    QByteArray Encoded() const { return FEncoded; }
    void SetEncoded(const QByteArray& value) { FEncoded = value; }
    QByteArray Decoded();
    void SetDecoded(const QByteArray& value);
    bool IsStored() const { return FIsStored; }
    void SetIsStored(bool value) { FIsStored = value; }

private:
    QByteArray FKey;
    QByteArray FEncoded;
    bool FIsStored = true;
};

class TVigenereCipher : public TCustomCipher {
    Q_OBJECT
public:
    explicit TVigenereCipher(QObject* owner = nullptr);
    void Decode(const QByteArray& key, unsigned char* buf, size_t size) override;
    void Encode(const QByteArray& key, unsigned char* buf, size_t size) override;
};

// The key every stored secret is scrambled with. A setting, so that an
// installation can move off the historic default "80471"; stored secrets only
// decode with the key they were made with.
QString DefaultScramblerKey();
QString ScramblerKey();
void SetScramblerKey(const QString& key);

// Scrambles a plain text into its stored form: one UTF-16 character per
// scrambled code-page-1252 byte. A text (or key) holding a character that code
// page 1252 cannot store is refused: the result is empty, ok false and error
// names the position; nothing half-converted is ever returned.
QString EncodePassword(const QString& plain, const QString& key, bool* ok = nullptr,
                       QString* error = nullptr);
// Unscrambles a stored form. A stored text with a character outside code page
// 1252 was not made by EncodePassword: the result is empty and ok false.
QString DecodePassword(const QString& scrambled, const QString& key, bool* ok = nullptr,
                       QString* error = nullptr);
