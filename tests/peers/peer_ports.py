"""Ports for the test peers.

A port the kernel calls free may be handed to the peer of another test
before either server binds it; the second server then fails, or its peer
takes the first one's answers for its own. A port is handed out here only
under a lock that the asking peer holds until it ends, so two peers never
start on one port."""
import fcntl, os, socket, tempfile

LOCKS = os.path.join(tempfile.gettempdir(), "cx-peer-ports")
_held = []


def free_port(kind=socket.SOCK_STREAM):
    try:
        os.mkdir(LOCKS)
        os.chmod(LOCKS, 0o1777)
    except FileExistsError:
        pass
    prefix = "udp" if kind == socket.SOCK_DGRAM else "tcp"
    for _ in range(200):
        s = socket.socket(socket.AF_INET, kind)
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        fd = os.open(os.path.join(LOCKS, "%s-%d" % (prefix, port)), os.O_CREAT | os.O_RDWR | os.O_CLOEXEC, 0o666)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        _held.append(fd)
        return port
    raise RuntimeError("no free port")
