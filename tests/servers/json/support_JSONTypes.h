/*
 * Offers one property of each kind through Qt's meta-object, so code that walks properties by name
 * can be run against known values. The setters store what they are given unchanged, so a value
 * read back can be compared directly. Sub and Lines have no setter and are filled through the
 * object they return, while NoSub and Fixed cannot be changed at all.
 */
#pragma once

// Small persistent classes with the property kinds the messages of the system
// do not have (enumeration, set, float, byte array, sub-object), so the
// writer and the mapper can be tested on each.

#include "Persistent.h"
#include "StringList.h"

#include <QByteArray>
#include <QString>

class TJSONTestSub : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(int Count READ Count WRITE SetCount)
    Q_PROPERTY(QString Text READ Text WRITE SetText)
public:
    // Being invokable lets the class be created through its meta-object, without naming the type
    // in code.
    Q_INVOKABLE explicit TJSONTestSub(QObject* parent = nullptr) : TPersistent(parent) {}
    int Count() const { return FCount; }
    void SetCount(int value) { FCount = value; }
    QString Text() const { return FText; }
    void SetText(const QString& value) { FText = value; }

private:
    int FCount = 0;
    QString FText;
};

class TJSONTestKinds : public TPersistent {
    Q_OBJECT
    Q_CLASSINFO("DateTimeProperties", "Stamp")
public:
    // The values leave a gap, so position and value differ: clBlue is the third name but has the
    // value 5, and 2 to 4 name no colour.
    enum TColour { clRed = 0, clGreen = 1, clBlue = 5 };
    Q_ENUM(TColour)
    enum TOption { opA = 1, opB = 2, opC = 8 };
    // Each option is a bit of its own, so opA with opC is 9. Bit 4 has no name.
    Q_DECLARE_FLAGS(TOptions, TOption)
    Q_FLAG(TOptions)

private:
    Q_PROPERTY(TColour Colour READ Colour WRITE SetColour)
    Q_PROPERTY(TOptions Options READ Options WRITE SetOptions)
    Q_PROPERTY(double Ratio READ Ratio WRITE SetRatio)
    Q_PROPERTY(double Stamp READ Stamp WRITE SetStamp)
    Q_PROPERTY(QByteArray Bytes READ Bytes WRITE SetBytes)
    Q_PROPERTY(TJSONTestSub* Sub READ Sub)
    Q_PROPERTY(TJSONTestSub* NoSub READ NoSub)
    Q_PROPERTY(TStringList* Lines READ Lines)
    Q_PROPERTY(int Fixed READ Fixed)

public:
    Q_INVOKABLE explicit TJSONTestKinds(QObject* parent = nullptr) : TPersistent(parent) {}
    TColour Colour() const { return FColour; }
    void SetColour(TColour value) { FColour = value; }
    TOptions Options() const { return FOptions; }
    void SetOptions(TOptions value) { FOptions = value; }
    double Ratio() const { return FRatio; }
    void SetRatio(double value) { FRatio = value; }
    // Ratio is a double as well; only the DateTimeProperties class info, which lists Stamp, tells
    // the two apart.
    double Stamp() const { return FStamp; }
    void SetStamp(double value) { FStamp = value; }
    QByteArray Bytes() const { return FBytes; }
    void SetBytes(const QByteArray& value) { FBytes = value; }
    // The getter is const but hands out a changeable pointer to a member. The object keeps
    // ownership: callers must not delete it or use it after the object is gone.
    TJSONTestSub* Sub() const { return const_cast<TJSONTestSub*>(&FSub); }
    // Always null, for the case of an object property that has no object.
    TJSONTestSub* NoSub() const { return nullptr; }
    TStringList* Lines() const { return const_cast<TStringList*>(&FLines); }
    // Has no WRITE accessor, so setProperty on it fails and the value stays 7.
    int Fixed() const { return 7; }

private:
    TColour FColour = clRed;
    TOptions FOptions;
    double FRatio = 0;
    double FStamp = 0;
    QByteArray FBytes;
    TJSONTestSub FSub;
    TStringList FLines;
};
// Lets opA | opB give a TOptions instead of a plain int; it has to stand outside the class.
Q_DECLARE_OPERATORS_FOR_FLAGS(TJSONTestKinds::TOptions)
