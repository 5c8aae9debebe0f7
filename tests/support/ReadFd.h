#pragma once

#include <QByteArray>

#include <unistd.h>

// The whole file of fd, read from its start (its offset stays).
inline QByteArray ReadAllFd(int fd)
{
    QByteArray all;
    char buf[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0) break;
        all.append(buf, int(n));
        at += n;
    }
    return all;
}
