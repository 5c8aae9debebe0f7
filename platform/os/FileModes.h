#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// The mode bits a copy takes from its source. Set-user-id and set-group-id
// lend the source's owner and group to whoever runs the file: on a copy that
// belongs to someone else (the daemon, where the owner could not be copied)
// they would lend that one's rights instead, so they go there. The sticky
// bit only restricts and stays.
inline mode_t CarriedMode(const struct stat& source, const struct stat& target)
{
    mode_t mode = source.st_mode & 07777;
    if (target.st_uid != source.st_uid)
        mode &= ~mode_t(S_ISUID | S_ISGID);
    else if (target.st_gid != source.st_gid)
        mode &= ~mode_t(S_ISGID);
    return mode;
}
