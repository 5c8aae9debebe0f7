#pragma once

#include <QString>

#include <unistd.h>
#include <cerrno>
#include <cstring>

// Owns one file descriptor and closes it when it goes.
class TUniqueFd {
public:
    explicit TUniqueFd(int fd = -1) : FFd(fd) {}
    ~TUniqueFd() { Reset(); }
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;

    int Get() const { return FFd; }
    void Reset(int fd = -1)
    {
        if (FFd >= 0) ::close(FFd);
        FFd = fd;
    }
    // Gives the descriptor up without closing it.
    int Release()
    {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    // Closes now and answers the close's own error (a late write-back
    // failure shows only here), 0 when it closed cleanly.
    int Close()
    {
        const int fd = Release();
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int FFd;
};

// Writes all of data, across short writes and EINTR; err holds the errno of a failure.
inline bool WriteAll(int fd, const char* data, long long size, int& err)
{
    while (size > 0) {
        const ssize_t w = ::write(fd, data, size_t(size));
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        data += w;
        size -= w;
    }
    return true;
}

// The same at offset at and on, leaving the descriptor's own offset alone.
inline bool WriteAllAt(int fd, const char* data, long long size, off_t at, int& err)
{
    while (size > 0) {
        const ssize_t w = ::pwrite(fd, data, size_t(size), at);
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (w == 0) {
            err = EIO;
            return false;
        }
        data += w;
        size -= w;
        at += w;
    }
    return true;
}

// The system's text for an errno value.
inline QString SysErrorText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}
