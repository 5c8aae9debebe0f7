#pragma once

#include <QString>
#include <stdexcept>

// Root of every object a string list can hold and own.
class TObject {
public:
    virtual ~TObject() = default;
};

// Base exception of the run-time layer; carries a text to log.
class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message)
        : std::runtime_error(message.toStdString()), FMessage(message) {}
    const QString& Message() const { return FMessage; }

private:
    QString FMessage;
};

class EStringListError : public Exception {
public:
    using Exception::Exception;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

class EFileError : public Exception {
public:
    using Exception::Exception;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };
