#pragma once

// Objects to JSON text and back, for the IPC messages, a rule's options and
// its file filter. The writer emits standard JSON without blanks: published
// properties in declaration order, Booleans as 0 and 1, date-times in ISO 8601
// form. The reader takes a superset (unquoted names ended by ":" or "=", any
// escaped character standing for itself, leading zeros, text after the value
// ignored) and maps members onto published properties by name, ignoring case.

#include "DateUtils.h"
#include "JSONParser.h"
#include "JSONVariant.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

class QObject;
struct QMetaObject;

// Longest text read when the caller names no bound (UTF-16 units).
inline constexpr qsizetype KJSONDefaultMaxLength = 16 * 1024 * 1024;

// The JSON text of an object's published properties ("null" for nullptr or a
// class without any). With storeClassName the first member is "ClassName".
// A value that cannot be written (a date-time out of range) gives the empty
// text and, when error is given, the reason.
QString WriteObjectAsJSON(const QObject* instance, bool storeClassName = false, QString* error = nullptr);
// A list of objects as one array ("[]" when empty).
QString WriteObjectListAsJSON(const QList<const QObject*>& items, bool storeClassName = false,
                              QString* error = nullptr);

// Fills an existing object from the text. False, with the object left as it
// was and the reason in error, for: no object, a text longer than maxLength,
// a text that is no object (or "null"), nesting deeper than 32, more than
// 100,000 members or items, a malformed or NUL escape, or a value that does
// not convert to its property. "null" succeeds and changes nothing.
bool ReadObjectFromJSON(QObject* instance, const QString& json, QString* error = nullptr,
                        qsizetype maxLength = KJSONDefaultMaxLength);
// Reads an array into new objects of itemClass (which needs an invokable
// constructor), one per element, in order. On false items is unchanged.
bool ReadObjectListFromJSON(const QMetaObject& itemClass, const QString& json,
                            std::vector<std::unique_ptr<QObject>>& items, QString* error = nullptr,
                            qsizetype maxLength = KJSONDefaultMaxLength);

// Pieces of the writer and reader.
QString QuoteJSONString(const QString& text);
void AppendJSONString(QString& out, const QString& text);
QString FormatJSONValue(const TJSONVariant& value);
void AppendJSONValue(QString& out, const TJSONVariant& value);
// Up to 15 significant digits, "." as separator, no trailing zeros, "E" and
// the exponent when plain digits would not do.
QString FormatJSONFloat(double value);
// "" for 0, "yyyy-mm-dd", "Thh:nn:ss" or "yyyy-mm-ddThh:nn:ss"; fractions of
// a second are dropped. EConvertError for a value outside years 1 to 9999.
QString FormatIso8601DateTime(TDateTime value);
// "yyyy-mm-dd" (or "/" separators), "yyyy-mm-ddThh:nn:ss" (or a blank for
// "T") and "Thh:nn:ss"; 0 for any other text; EConvertError for a day the
// month does not have.
TDateTime ParseIso8601DateTime(const QString& text);
// U+FFF0 followed by base64 ("" for no bytes), and back.
QString EncodeJSONBase64(const QByteArray& bytes);
bool DecodeJSONBase64(const QString& text, QByteArray& bytes);
