/* The program the command module's tests run. Each argument is one step:
 *   hex          every later argument becomes one line "arg:" + its bytes in hex
 *   out:TEXT     write TEXT to stdout (escapes \n \t \\ \xHH)
 *   err:TEXT     the same to stderr
 *   pause:MS     pause
 *   stdin        read stdin to its end, then write "stdin:N" (N bytes read)
 *   child:MS     leave a child holding stdout: it writes "child done" after MS
 *   spew:N       write N bytes of 99-character lines
 *   pidfile:PATH write this process's pid into PATH
 *   exit:N       exit with code N
 *   kill:N       end by signal N
 */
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
        const ssize_t w = write(fd, p, n);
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
    while (*s) {
        char c = *s++;
        if (c == '\\' && *s) {
            const char e = *s++;
            if (e == 'n') c = '\n';
            else if (e == 't') c = '\t';
            else if (e == 'x' && s[0] && s[1]) {
                const char hex[3] = {s[0], s[1], 0};
                c = (char)strtol(hex, NULL, 16);
                s += 2;
            } else c = e;
        }
        WriteAll(fd, &c, 1);
    }
}

static void Pause(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (strcmp(a, "hex") == 0) {
            for (int k = i + 1; k < argc; ++k) {
                WriteAll(1, "arg:", 4);
                for (const unsigned char* p = (const unsigned char*)argv[k]; *p; ++p) {
                    char two[3];
                    snprintf(two, sizeof two, "%02x", *p);
                    WriteAll(1, two, 2);
                }
                WriteAll(1, "\n", 1);
            }
            return 0;
        } else if (strncmp(a, "out:", 4) == 0) {
            WriteEscaped(1, a + 4);
        } else if (strncmp(a, "err:", 4) == 0) {
            WriteEscaped(2, a + 4);
        } else if (strncmp(a, "pause:", 6) == 0) {
            Pause(atol(a + 6));
        } else if (strcmp(a, "stdin") == 0) {
            char buf[4096];
            long total = 0;
            ssize_t n;
            while ((n = read(0, buf, sizeof buf)) != 0) {
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return 71;
                }
                total += n;
            }
            char line[64];
            const int len = snprintf(line, sizeof line, "stdin:%ld\n", total);
            WriteAll(1, line, (size_t)len);
        } else if (strncmp(a, "child:", 6) == 0) {
            const long ms = atol(a + 6);
            if (fork() == 0) {
                Pause(ms);
                WriteAll(1, "child done\n", 11);
                _exit(0);
            }
        } else if (strncmp(a, "spew:", 5) == 0) {
            long long left = atoll(a + 5);
            static char line[100];
            memset(line, 'x', 99);
            line[99] = '\n';
            while (left > 0) {
                const size_t n = left < 100 ? (size_t)left : 100;
                WriteAll(1, line, n);
                left -= (long long)n;
            }
        } else if (strncmp(a, "pidfile:", 8) == 0) {
            FILE* f = fopen(a + 8, "w");
            if (!f) return 72;
            fprintf(f, "%d\n", (int)getpid());
            fclose(f);
        } else if (strncmp(a, "exit:", 5) == 0) {
            return atoi(a + 5);
        } else if (strncmp(a, "kill:", 5) == 0) {
            const int sig = atoi(a + 5);
            signal(sig, SIG_DFL);
            raise(sig);
        } else {
            fprintf(stderr, "helper: unknown step %s\n", a);
            return 64;
        }
    }
    return 0;
}
