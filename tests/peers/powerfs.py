#!/usr/bin/python3
"""A file system for power-loss tests (FUSE, in memory).

Everything written is volatile until it is made durable, and a power cut
drops what is volatile:
  - fsync or fdatasync of a file makes its data and size durable;
  - fsyncdir of a folder makes that folder's entries durable (a new,
    renamed or removed name in a folder that was not flushed may be lost);
  - close, flush, release and syncfs make nothing durable (FUSE has no
    syncfs request at all).
Changes to a folder's entries that were not flushed reach the disk in the
order they were made, as far as the cut lets them: the cut keeps a prefix
of each folder's unflushed changes (none, all, or a random length per
folder), so a removal may survive while a creation elsewhere does not.

A cut freezes the file system (every request after it fails with EIO, as a
dead disk would) and writes the durable state to the state file; started
again with that file, the file system serves only what was durable.

A write-back error can be injected: the first fsync of a file whose name
matches a pattern (fnmatch, any of its names) after it was written fails
with EIO and its data never becomes durable; a later fsync reports success,
as Linux does once an error has been reported.

Control: a Unix socket, one command a line, one reply line:
  ping                      -> ok
  cut MODE SEED             -> ok      (MODE: drop, keep, random; clean: an orderly
                                       shutdown that writes everything)
  cut-after N MODE SEED     -> ok      (cut when the N-th changing request arrives)
  wait-frozen SECONDS       -> ok | timeout
  fail-fsync [PATTERN]      -> ok      (no pattern: no failures)
  stats                     -> ok key=value ...

Usage: powerfs.py MOUNTPOINT CONTROL_SOCKET STATE_FILE [--load] [--fail-fsync PATTERN]
Exit status 77: FUSE is not available here.
"""

import errno
import fnmatch
import os
import pickle
import random
import socket
import stat
import sys
import threading
import time

try:
    import fusepy as fuselib
except ImportError:
    try:
        import fuse as fuselib
    except ImportError:
        sys.stderr.write("powerfs: python3-fusepy is not installed\n")
        sys.exit(77)

FuseOSError = fuselib.FuseOSError

MUTATING = {
    "create", "mknod", "mkdir", "unlink", "rmdir", "rename", "link", "symlink", "write",
    "truncate", "fsync", "fsyncdir", "chmod", "chown", "utimens",
}


def now_ns():
    return time.time_ns()


class Inode:
    def __init__(self, ino, mode, uid=0, gid=0):
        self.ino = ino
        self.mode = mode
        self.uid = uid
        self.gid = gid
        t = now_ns()
        self.atime = self.mtime = self.ctime = t
        self.nlink = 0
        self.data = bytearray()      # volatile content (files)
        self.durable = b""           # durable content
        self.dirty = False
        self.lost = False            # an error was reported: the data written so far never lands
        self.target = ""             # symbolic link
        self.entries = {}            # folder: name -> ino (volatile)
        self.durable_entries = {}    # folder: durable entries
        self.pending = []            # folder: unflushed changes (name, ino or None), in order
        self.durable_attrs = (mode, uid, gid, t, t)
        self.names = set()           # (parent ino, name) volatile names, for the fault pattern

    def is_dir(self):
        return stat.S_ISDIR(self.mode)


class PowerFS:
    use_ns = True

    def __init__(self, state_file, load, fail_pattern):
        # Not "lock": fusepy would take an attribute of that name for the
        # POSIX-lock request and every fcntl lock (SQLite's) would fail.
        self.mutex = threading.RLock()
        self.state_file = state_file
        self.inodes = {}
        self.handles = {}
        self.next_fh = 1
        self.fail_pattern = fail_pattern
        self.frozen = threading.Event()
        self.cut_after = None   # (n, mode, seed)
        self.stats = {"ops": 0, "fsync": 0, "fdatasync": 0, "fsyncdir": 0, "fsync_failed": 0,
                      "cuts": 0}
        if load and os.path.exists(state_file):
            self._load()
        else:
            root = Inode(1, stat.S_IFDIR | 0o755)
            root.nlink = 2
            self.inodes[1] = root
        self.next_ino = max(self.inodes) + 1

    # ---------------------------------------------------------------- state

    def _load(self):
        with open(self.state_file, "rb") as f:
            saved = pickle.load(f)
        for ino, s in saved.items():
            node = Inode(ino, s["mode"], s["uid"], s["gid"])
            node.atime, node.mtime = s["atime"], s["mtime"]
            node.data = bytearray(s["data"])
            node.durable = s["data"]
            node.target = s["target"]
            node.entries = dict(s["entries"])
            node.durable_entries = dict(s["entries"])
            node.durable_attrs = (s["mode"], s["uid"], s["gid"], s["atime"], s["mtime"])
            self.inodes[ino] = node
        for ino, node in self.inodes.items():
            if node.is_dir():
                node.nlink += 2
            for name, child in node.entries.items():
                c = self.inodes[child]
                c.names.add((ino, name))
                c.nlink += 0 if c.is_dir() else 1
                if c.is_dir():
                    node.nlink += 1

    def _freeze(self, mode, seed):
        """The power cut: what is durable now is all that is left."""
        if self.frozen.is_set():
            return
        rng = random.Random(seed)
        entries_of = {}
        for ino in sorted(self.inodes):
            node = self.inodes[ino]
            if not node.is_dir():
                continue
            kept = dict(node.durable_entries)
            if mode in ("keep", "clean"):
                count = len(node.pending)
            elif mode == "random":
                count = rng.randint(0, len(node.pending))
            else:
                count = 0
            for change in node.pending[:count]:
                apply_pending(kept, change)
            entries_of[ino] = kept
        saved = {}
        todo = [1]
        while todo:
            ino = todo.pop()
            if ino in saved or ino not in self.inodes:
                continue
            node = self.inodes[ino]
            mode_, uid, gid, atime, mtime = node.durable_attrs
            entries = entries_of.get(ino, {})
            entries = {n: c for n, c in entries.items() if c in self.inodes}
            data = node.durable
            if mode == "clean":  # an orderly shutdown writes everything
                mode_, uid, gid, atime, mtime = node.mode, node.uid, node.gid, node.atime, node.mtime
                data = node.durable if node.lost and not node.dirty else node.data
            saved[ino] = {"mode": mode_, "uid": uid, "gid": gid, "atime": atime, "mtime": mtime,
                          "data": bytes(data), "target": node.target, "entries": entries}
            todo.extend(entries.values())
        tmp = self.state_file + ".part"
        with open(tmp, "wb") as f:
            pickle.dump(saved, f)
            f.flush()
            os.fsync(f.fileno())
        os.rename(tmp, self.state_file)
        self.stats["cuts"] += 1
        self.frozen.set()

    # ---------------------------------------------------------------- helpers

    def _count(self, op):
        """Counts a request; a frozen file system answers EIO."""
        if self.frozen.is_set():
            raise FuseOSError(errno.EIO)
        if op in MUTATING:
            self.stats["ops"] += 1
            if self.cut_after and self.stats["ops"] >= self.cut_after[0]:
                _, mode, seed = self.cut_after
                self.cut_after = None
                self._freeze(mode, seed)
                raise FuseOSError(errno.EIO)

    def _lookup(self, path):
        node = self.inodes[1]
        if path in ("/", ""):
            return node
        for part in path.strip("/").split("/"):
            if not node.is_dir():
                raise FuseOSError(errno.ENOTDIR)
            child = node.entries.get(part)
            if child is None:
                raise FuseOSError(errno.ENOENT)
            node = self.inodes[child]
        return node

    def _parent(self, path):
        head, name = os.path.split(path.rstrip("/"))
        parent = self._lookup(head or "/")
        if not parent.is_dir():
            raise FuseOSError(errno.ENOTDIR)
        return parent, name

    def _node(self, path, fh):
        if fh:
            h = self.handles.get(fh)
            if h is not None:
                return self.inodes[h]
        if path is None:
            raise FuseOSError(errno.EBADF)
        return self._lookup(path)

    def _change(self, folder, name, ino):
        """Records one change of a folder's entries (volatile until fsyncdir)."""
        if ino is None:
            old = folder.entries.pop(name, None)
            if old is not None:
                self.inodes[old].names.discard((folder.ino, name))
        else:
            folder.entries[name] = ino
            self.inodes[ino].names.add((folder.ino, name))
        folder.pending.append((name, ino))
        folder.mtime = folder.ctime = now_ns()

    def _drop_link(self, node):
        node.nlink -= 1
        node.ctime = now_ns()
        self._forget_if_unused(node)

    def _forget_if_unused(self, node):
        if node.nlink > 0 or node.ino in self.handles.values():
            return
        # Durable entries may still name it until their folder is flushed.
        for other in self.inodes.values():
            if other.is_dir() and (node.ino in other.durable_entries.values() or
                                   any(pending_refers(c, node.ino) for c in other.pending)):
                return
        self.inodes.pop(node.ino, None)

    def _new(self, mode):
        ctx = fuselib.fuse_get_context()
        node = Inode(self.next_ino, mode, ctx[0], ctx[1])
        self.next_ino += 1
        self.inodes[node.ino] = node
        return node

    def _matches_fault(self, node):
        if not self.fail_pattern:
            return False
        return any(fnmatch.fnmatchcase(name, self.fail_pattern) for _, name in node.names)

    # ---------------------------------------------------------------- requests

    def __call__(self, op, *args):
        with self.mutex:
            self._count(op)
            method = getattr(self, "op_" + op, None)
            if method is None:
                raise FuseOSError(errno.ENOSYS)
            return method(*args)

    def __getattr__(self, name):
        # fusepy only wires up the requests the object has.
        if name in OPS:
            return True
        raise AttributeError(name)

    def op_init(self, path):
        threading.Thread(target=serve_control, args=(self,), daemon=True).start()

    def op_destroy(self, path):
        pass

    def op_getattr(self, path, fh=None):
        node = self._node(path, fh)
        size = len(node.data) if not node.is_dir() else 4096
        if stat.S_ISLNK(node.mode):
            size = len(node.target.encode())
        return {"st_ino": node.ino, "st_mode": node.mode, "st_nlink": max(node.nlink, 1),
                "st_uid": node.uid, "st_gid": node.gid, "st_size": size,
                "st_blocks": (size + 511) // 512, "st_blksize": 4096,
                "st_atime": node.atime, "st_mtime": node.mtime, "st_ctime": node.ctime}

    def op_access(self, path, amode):
        self._lookup(path)
        return 0

    def op_statfs(self, path):
        return {"f_bsize": 4096, "f_frsize": 4096, "f_blocks": 1 << 24, "f_bfree": 1 << 23,
                "f_bavail": 1 << 23, "f_files": 1 << 20, "f_ffree": 1 << 19, "f_namemax": 255}

    def op_readlink(self, path):
        node = self._lookup(path)
        if not stat.S_ISLNK(node.mode):
            raise FuseOSError(errno.EINVAL)
        return node.target

    def _add(self, path, mode):
        parent, name = self._parent(path)
        if name in parent.entries:
            raise FuseOSError(errno.EEXIST)
        node = self._new(mode)
        node.durable_attrs = (mode, node.uid, node.gid, node.mtime, node.mtime)
        node.nlink = 1
        self._change(parent, name, node.ino)
        return parent, node

    def op_create(self, path, mode, fi=None):
        _, node = self._add(path, stat.S_IFREG | (mode & 0o7777))
        fh = self.next_fh
        self.next_fh += 1
        self.handles[fh] = node.ino
        return fh

    def op_mknod(self, path, mode, dev):
        if not stat.S_ISREG(mode) and not stat.S_ISFIFO(mode):
            raise FuseOSError(errno.EPERM)
        self._add(path, mode)

    def op_mkdir(self, path, mode):
        parent, node = self._add(path, stat.S_IFDIR | (mode & 0o7777))
        node.nlink = 2
        parent.nlink += 1

    def op_symlink(self, target, source):
        _, node = self._add(target, stat.S_IFLNK | 0o777)
        node.target = source

    def op_link(self, target, source):
        node = self._lookup(source)
        if node.is_dir():
            raise FuseOSError(errno.EPERM)
        parent, name = self._parent(target)
        if name in parent.entries:
            raise FuseOSError(errno.EEXIST)
        node.nlink += 1
        node.ctime = now_ns()
        self._change(parent, name, node.ino)

    def op_unlink(self, path):
        parent, name = self._parent(path)
        ino = parent.entries.get(name)
        if ino is None:
            raise FuseOSError(errno.ENOENT)
        node = self.inodes[ino]
        if node.is_dir():
            raise FuseOSError(errno.EISDIR)
        self._change(parent, name, None)
        self._drop_link(node)

    def op_rmdir(self, path):
        parent, name = self._parent(path)
        ino = parent.entries.get(name)
        if ino is None:
            raise FuseOSError(errno.ENOENT)
        node = self.inodes[ino]
        if not node.is_dir():
            raise FuseOSError(errno.ENOTDIR)
        if node.entries:
            raise FuseOSError(errno.ENOTEMPTY)
        self._change(parent, name, None)
        parent.nlink -= 1
        node.nlink = 0
        self._forget_if_unused(node)

    def op_rename(self, old, new):
        src_parent, src_name = self._parent(old)
        ino = src_parent.entries.get(src_name)
        if ino is None:
            raise FuseOSError(errno.ENOENT)
        node = self.inodes[ino]
        dst_parent, dst_name = self._parent(new)
        if src_parent is dst_parent and src_name == dst_name:
            return 0
        replaced = dst_parent.entries.get(dst_name)
        if replaced is not None:
            other = self.inodes[replaced]
            if other.is_dir():
                if not node.is_dir():
                    raise FuseOSError(errno.EISDIR)
                if other.entries:
                    raise FuseOSError(errno.ENOTEMPTY)
            elif node.is_dir():
                raise FuseOSError(errno.ENOTDIR)
        if src_parent is dst_parent:
            # One change of one folder: it lands whole or not at all.
            src_parent.entries.pop(src_name)
            node.names.discard((src_parent.ino, src_name))
            if replaced is not None:
                self.inodes[replaced].names.discard((dst_parent.ino, dst_name))
            src_parent.entries[dst_name] = ino
            node.names.add((dst_parent.ino, dst_name))
            src_parent.pending.append(("\0rename", (src_name, dst_name, ino)))
            src_parent.mtime = src_parent.ctime = now_ns()
        else:
            if replaced is not None:
                self.inodes[replaced].names.discard((dst_parent.ino, dst_name))
            self._change(dst_parent, dst_name, ino)
            self._change(src_parent, src_name, None)
            if node.is_dir():
                src_parent.nlink -= 1
                dst_parent.nlink += 1
        if replaced is not None:
            other = self.inodes[replaced]
            if other.is_dir():
                dst_parent.nlink -= 1
                other.nlink = 0
                self._forget_if_unused(other)
            else:
                self._drop_link(other)
        node.ctime = now_ns()

    def op_chmod(self, path, mode):
        node = self._lookup(path)
        node.mode = (node.mode & ~0o7777) | (mode & 0o7777)
        node.ctime = now_ns()

    def op_chown(self, path, uid, gid):
        node = self._lookup(path)
        if uid != -1:
            node.uid = uid
        if gid != -1:
            node.gid = gid
        node.ctime = now_ns()

    def op_utimens(self, path, times=None):
        node = self._lookup(path)
        t = now_ns()
        node.atime, node.mtime = times if times else (t, t)
        node.ctime = t

    def op_open(self, path, flags):
        node = self._lookup(path)
        if flags & os.O_TRUNC and not node.is_dir():
            self._truncate(node, 0)
        fh = self.next_fh
        self.next_fh += 1
        self.handles[fh] = node.ino
        return fh

    def op_read(self, path, size, offset, fh):
        node = self._node(path, fh)
        node.atime = now_ns()
        return bytes(node.data[offset:offset + size])

    def op_write(self, path, data, offset, fh):
        node = self._node(path, fh)
        if offset > len(node.data):
            node.data.extend(b"\0" * (offset - len(node.data)))
        node.data[offset:offset + len(data)] = data
        node.dirty = True
        node.mtime = node.ctime = now_ns()
        return len(data)

    def _truncate(self, node, length):
        if length < len(node.data):
            del node.data[length:]
        else:
            node.data.extend(b"\0" * (length - len(node.data)))
        node.dirty = True
        node.mtime = node.ctime = now_ns()

    def op_truncate(self, path, length, fh=None):
        self._truncate(self._node(path, fh), length)

    def op_flush(self, path, fh):
        return 0

    def op_release(self, path, fh):
        ino = self.handles.pop(fh, None)
        if ino is not None and ino in self.inodes:
            self._forget_if_unused(self.inodes[ino])
        return 0

    def op_fsync(self, path, datasync, fh):
        node = self._node(path, fh)
        self.stats["fdatasync" if datasync else "fsync"] += 1
        if node.dirty and self._matches_fault(node):
            # The write-back failed: reported once, the data never lands.
            node.dirty = False
            node.lost = True
            self.stats["fsync_failed"] += 1
            raise FuseOSError(errno.EIO)
        if node.dirty:
            node.durable = bytes(node.data)
            node.dirty = False
            node.lost = False
        if not datasync:
            node.durable_attrs = (node.mode, node.uid, node.gid, node.atime, node.mtime)
        return 0

    def op_opendir(self, path):
        node = self._lookup(path)
        if not node.is_dir():
            raise FuseOSError(errno.ENOTDIR)
        fh = self.next_fh
        self.next_fh += 1
        self.handles[fh] = node.ino
        return fh

    def op_readdir(self, path, fh):
        node = self._node(path, fh)
        return [".", ".."] + list(node.entries)

    def op_releasedir(self, path, fh):
        return self.op_release(path, fh)

    def op_fsyncdir(self, path, datasync, fh):
        node = self._node(path, fh)
        self.stats["fsyncdir"] += 1
        node.durable_entries = dict(node.entries)
        node.pending = []
        return 0


OPS = {name[3:] for name in dir(PowerFS) if name.startswith("op_")}


def pending_refers(change, ino):
    name, child = change
    return child == ino or (name == "\0rename" and child[2] == ino)


def apply_pending(kept, change):
    name, ino = change
    if name == "\0rename":
        src, dst, child = ino
        if kept.get(src) == child:
            del kept[src]
        kept[dst] = child
    elif ino is None:
        kept.pop(name, None)
    else:
        kept[name] = ino


def serve_control(fs):
    path = fs.control_path
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path + ".part")
    os.rename(path + ".part", path)  # the socket appears when it listens
    server.listen(8)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve_client, args=(fs, conn), daemon=True).start()


def serve_client(fs, conn):
    with conn, conn.makefile("rw") as stream:
        for line in stream:
            words = line.split()
            reply = "error unknown command"
            try:
                if not words:
                    continue
                cmd = words[0]
                if cmd == "ping":
                    reply = "ok"
                elif cmd == "cut":
                    with fs.mutex:
                        fs._freeze(words[1], int(words[2]))
                    reply = "ok"
                elif cmd == "cut-after":
                    with fs.mutex:
                        fs.cut_after = (int(words[1]), words[2], int(words[3]))
                    reply = "ok"
                elif cmd == "wait-frozen":
                    reply = "ok" if fs.frozen.wait(float(words[1])) else "timeout"
                elif cmd == "fail-fsync":
                    with fs.mutex:
                        fs.fail_pattern = words[1] if len(words) > 1 else ""
                    reply = "ok"
                elif cmd == "stats":
                    with fs.mutex:
                        values = dict(fs.stats, frozen=int(fs.frozen.is_set()))
                    reply = "ok " + " ".join("%s=%d" % kv for kv in sorted(values.items()))
            except Exception as e:  # a bad command must not stop the file system
                reply = "error %s" % e
            stream.write(reply + "\n")
            stream.flush()


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    mountpoint, control, state = argv[1], argv[2], argv[3]
    load = "--load" in argv
    pattern = ""
    if "--fail-fsync" in argv:
        pattern = argv[argv.index("--fail-fsync") + 1]
    if not os.path.exists("/dev/fuse"):
        sys.stderr.write("powerfs: /dev/fuse is missing\n")
        return 77
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as e:
        sys.stderr.write("powerfs: /dev/fuse cannot be opened: %s\n" % e)
        return 77
    fs = PowerFS(state, load, pattern)
    fs.control_path = control
    try:
        fuselib.FUSE(fs, mountpoint, foreground=True, nothreads=True, fsname="powerfs", subtype="powerfs",
                     use_ino=True, hard_remove=True, big_writes=True, max_write=131072,
                     default_permissions=True)
    except RuntimeError as e:
        sys.stderr.write("powerfs: mount failed: %s\n" % e)
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
