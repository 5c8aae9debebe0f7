// Unscrambling a stored secret hands the plain text to the caller and to no
// one else: the plain bytes made on the way are overwritten before their
// memory goes back to the allocator, where any later allocation could read
// them.
//
// The test watches the allocator: while it is on, every block given back
// with free() is searched for the secret's bytes.

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <cstring>

#include <malloc.h>

#include "Cipher.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CX_WATCH_FREE 0
#else
#define CX_WATCH_FREE 1
#endif

namespace {

std::atomic<bool> gWatch{false};
std::atomic<int> gSeen{0};
char gNeedle[64];
size_t gNeedleLength = 0;

}  // namespace

#if CX_WATCH_FREE
extern "C" void __libc_free(void* p);

extern "C" void free(void* p)
{
    if (p && gWatch.load(std::memory_order_relaxed) && gNeedleLength > 0) {
        const size_t n = malloc_usable_size(p);
        if (n >= gNeedleLength && memmem(p, n, gNeedle, gNeedleLength)) gSeen.fetch_add(1);
    }
    __libc_free(p);
}
#endif

namespace {

class CipherWipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CX_WATCH_FREE) GTEST_SKIP() << "the sanitizer owns the allocator";
        const QByteArray plain = Secret().toLatin1();
        std::memcpy(gNeedle, plain.constData(), size_t(plain.size()));
        gNeedleLength = size_t(plain.size());
        gSeen = 0;
    }
    void TearDown() override
    {
        gWatch = false;
        gNeedleLength = 0;
    }
    static QString Secret() { return QStringLiteral("Wipe-Me-Passphrase-7731"); }
    // Runs work with the allocator watched; how many freed blocks held the secret.
    template <class F>
    int Watched(F&& work)
    {
        gSeen = 0;
        gWatch = true;
        work();
        gWatch = false;
        return gSeen.load();
    }
};

TEST_F(CipherWipeTest, DecodePasswordLeavesNoPlainBytesInFreedMemory)
{
    const QString key = DefaultScramblerKey();
    const QString scrambled = EncodePassword(Secret(), key);
    ASSERT_FALSE(scrambled.isEmpty());
    QString plain;
    const int seen = Watched([&] {
        for (int i = 0; i < 20; ++i) plain = DecodePassword(scrambled, key);
    });
    EXPECT_EQ(plain, Secret());
    EXPECT_EQ(seen, 0);
}

TEST_F(CipherWipeTest, EncodePasswordLeavesNoPlainBytesInFreedMemory)
{
    const QString key = DefaultScramblerKey();
    QString scrambled;
    const int seen = Watched([&] {
        for (int i = 0; i < 20; ++i) scrambled = EncodePassword(Secret(), key);
    });
    EXPECT_EQ(DecodePassword(scrambled, key), Secret());
    EXPECT_EQ(seen, 0);
}

// The watch itself finds what is not wiped.
TEST_F(CipherWipeTest, TheWatchSeesAnUnwipedCopy)
{
    const int seen = Watched([&] {
        QByteArray copy = Secret().toLatin1();
        copy.detach();
    });
    EXPECT_GT(seen, 0);
}

}  // namespace
