#!/usr/bin/python3
"""Holds a private network namespace in which only the loopback interface is up.

Usage: netns_peer.py WORKDIR [--ping-group "LOW HIGH"] [--ignore-echo]

Runs itself again under `unshare -n`. Inside it brings lo up (127.0.0.1/8
and ::1), sets net.ipv4.ping_group_range to the given groups (default
"1 0": no group may open ICMP datagram sockets) and, with --ignore-echo,
lets the kernel ignore echo requests over IPv4 and IPv6 so that pings time
out. These settings belong to the namespace: nothing outside it changes.

Prints "READY port=1 pid=PID" (the namespace is /proc/PID/ns/net) and stays
until killed (SIGTERM). When the kernel refuses a network namespace it
prints "NAMESPACE REFUSED: reason" and ends with exit code 3."""
import argparse, os, signal, subprocess, sys


def write(path, value):
    with open(path, "w") as f:
        f.write(value)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--ping-group", default="1 0")
    ap.add_argument("--ignore-echo", action="store_true")
    ap.add_argument("--inside", action="store_true")
    a = ap.parse_args()

    if not a.inside:
        probe = subprocess.run(["unshare", "-n", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            print("NAMESPACE REFUSED: " + (probe.stderr.strip() or "unshare -n failed"), flush=True)
            sys.exit(3)
        args = [a.work, "--ping-group", a.ping_group, "--inside"]
        if a.ignore_echo:
            args.append("--ignore-echo")
        os.execvp("unshare", ["unshare", "-n", "--", sys.executable, os.path.abspath(__file__)] + args)

    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    write("/proc/sys/net/ipv4/ping_group_range", a.ping_group)
    if a.ignore_echo:
        write("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1")
        if os.path.exists("/proc/sys/net/ipv6/icmp/echo_ignore_all"):
            write("/proc/sys/net/ipv6/icmp/echo_ignore_all", "1")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("READY port=1 pid=%d" % os.getpid(), flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
