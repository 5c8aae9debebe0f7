// Encrypts one file in the encrypted-file format and prints the throughput:
//   bench_crypto_file SOURCE TARGET CIPHER MODE HASH
#include "CryptoFileFormat.h"

#include <QFileInfo>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s SOURCE TARGET CIPHER MODE HASH\n", argv[0]);
        return 2;
    }
    const QString src = QString::fromLocal8Bit(argv[1]), dst = QString::fromLocal8Bit(argv[2]);
    const auto start = std::chrono::steady_clock::now();
    QString error;
    // The order differs from the command line: the hash, argv[5], goes in before the cipher,
    // argv[3], and the mode, argv[4].
    if (!EncryptFileWithPassphrase(src, dst, atoi(argv[5]), QStringLiteral("bench passphrase"), atoi(argv[3]),
                                   atoi(argv[4]), &error)) {
        fprintf(stderr, "failed: %s\n", qPrintable(error));
        return 1;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The rate is based on the source's size, not the target's. A source of 512 MiB encrypted in 2
    // s prints 256.0 MiB/s.
    const double mib = double(QFileInfo(src).size()) / (1024.0 * 1024.0);
    printf("%.3f s %.1f MiB/s\n", s, mib / s);
    return 0;
}
