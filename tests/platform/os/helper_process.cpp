/* A program for the process runner's tests. Each argument is one step:
 *   out:TEXT     write TEXT to stdout (escapes \n \r \t \b \a \0 \\ \xHH)
 *   err:TEXT     the same to stderr
 *   wait-usr1    wait until SIGUSR1 arrives (the test sends it when it has
 *                seen what came before); after 120 s without it, exit 75
 *   sleep:MS     pause
 *   ignore-term  ignore SIGTERM from now on (children inherit it)
 *   grandchild   fork a child that keeps stdout, writes "grandchild PID\n"
 *                and stays 120 s
 *   spew:N       write N bytes: lines of 15 digits (the byte offset) and \n
 *   fds          write the open descriptor numbers, one a line
 *   exit:N       exit with code N
 *   signal:N     end by signal N
 */
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void WriteAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            exit(70);
        }
        p += w;
        n -= (size_t)w;
    }
}

static void WriteEscaped(int fd, const char* s)
{
    char buf[4096];
    size_t n = 0;
    while (*s) {
        char c = *s++;
        if (c == '\\' && *s) {
            char e = *s++;
            switch (e) {
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'b':
                    c = '\b';
                    break;
                case 'a':
                    c = '\a';
                    break;
                case '0':
                    c = '\0';
                    break;
                case 'x': {
                    char hex[3] = {s[0], s[0] ? s[1] : (char)0, 0};
                    c = (char)strtol(hex, NULL, 16);
                    s += strlen(hex);
                    break;
                }
                default:
                    c = e;
                    break;
            }
        }
        buf[n++] = c;
        if (n == sizeof buf) {
            WriteAll(fd, buf, n);
            n = 0;
        }
    }
    WriteAll(fd, buf, n);
}

static void Pause(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int main(int argc, char** argv)
{
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, NULL);
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (strncmp(a, "out:", 4) == 0) {
            WriteEscaped(1, a + 4);
        } else if (strncmp(a, "err:", 4) == 0) {
            WriteEscaped(2, a + 4);
        } else if (strcmp(a, "wait-usr1") == 0) {
            struct timespec limit = {120, 0};
            if (sigtimedwait(&usr1, NULL, &limit) < 0) return 75;
        } else if (strncmp(a, "sleep:", 6) == 0) {
            Pause(atol(a + 6));
        } else if (strcmp(a, "ignore-term") == 0) {
            signal(SIGTERM, SIG_IGN);
        } else if (strcmp(a, "grandchild") == 0) {
            pid_t pid = fork();
            if (pid == 0) {
                char line[64];
                int n = snprintf(line, sizeof line, "grandchild %d\n", (int)getpid());
                WriteAll(1, line, (size_t)n);
                Pause(120000);
                _exit(0);
            }
        } else if (strncmp(a, "spew:", 5) == 0) {
            long long total = atoll(a + 5), done = 0;
            static char buf[65536 + 1];
            while (done < total) {
                size_t n = 0;
                while (n + 16 <= sizeof buf - 1 && done + (long long)n + 16 <= total) {
                    snprintf(buf + n, 17, "%015lld\n", done + (long long)n);
                    n += 16;
                }
                if (n == 0) { /* a tail shorter than one line */
                    n = (size_t)(total - done);
                    memset(buf, 'x', n);
                }
                WriteAll(1, buf, n);
                done += (long long)n;
            }
        } else if (strcmp(a, "fds") == 0) {
            DIR* d = opendir("/proc/self/fd");
            struct dirent* e;
            char line[32];
            while (d && (e = readdir(d))) {
                if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(d)) continue;
                int n = snprintf(line, sizeof line, "%s\n", e->d_name);
                WriteAll(1, line, (size_t)n);
            }
            if (d) closedir(d);
        } else if (strncmp(a, "exit:", 5) == 0) {
            return atoi(a + 5);
        } else if (strncmp(a, "signal:", 7) == 0) {
            int sig = atoi(a + 7);
            signal(sig, SIG_DFL);
            raise(sig);
        } else {
            fprintf(stderr, "helper: unknown step %s\n", a);
            return 64;
        }
    }
    return 0;
}
