#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

// Where the program's forms keep their position and size between openings
// (and runs): the program sets one, keyed by the form's objectName.
class IFormGeometryStore {
public:
    virtual ~IFormGeometryStore() = default;
    virtual QByteArray ReadGeometry(const QString& form) = 0;
    virtual void WriteGeometry(const QString& form, const QByteArray& geometry) = 0;
};
// Not owned; nullptr: forms keep nothing.
void SetFormGeometryStore(IFormGeometryStore* store);
IFormGeometryStore* FormGeometryStore();

// Puts the form where it was last; false (the form left as it is) when
// nothing is stored, the stored value is damaged or it would lie on no screen.
bool RestoreFormGeometry(QWidget& form);
void SaveFormGeometry(const QWidget& form);
