#pragma once

// Opening a file of the status server's root folder. The name is resolved
// by the kernel below a descriptor of the root (openat2 with
// RESOLVE_BENEATH): neither ".." nor a symbolic link nor an absolute path
// leads out of it. Where openat2 is refused (an old kernel, a filter), the
// name is walked component by component with openat(O_NOFOLLOW), which
// follows no link at all and takes no "..". Names are matched byte for byte.

#include <QByteArray>

enum class TBeneathWay { Openat2, Components };

// The descriptor of the regular file name (relative, "/"-separated) below
// the folder rootPath, opened read-only, and its size; -1 when there is no
// such file inside the folder (or it is no regular file).
int OpenFileBeneath(const QByteArray& rootPath, const QByteArray& name, quint64& size,
                    TBeneathWay way = TBeneathWay::Openat2);
