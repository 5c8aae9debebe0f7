/*
 * Checks that user passwords are kept in scrambled form and read back plain, for both classes that
 * hold one, and that a refused password changes nothing. The typed tests run once per class in
 * PasswordHolders. The last test is for TDmHTTPUser alone and reads one record from several
 * threads while the main thread changes it.
 */
#include "Cipher.h"
#include "UnitTypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Both classes that hold a user password offer the same pair of methods.
template <class T>
class UserPassword : public ::testing::Test {
};

using PasswordHolders = ::testing::Types<TDmHTTPUser, TDmDBConnection>;
TYPED_TEST_SUITE(UserPassword, PasswordHolders);

}  // namespace

TYPED_TEST(UserPassword, IsPublishedScrambledAndReadBackPlain)
{
    const QString plains[] = {QString("secret"), QString("Grüße € 12345678"), QString(QChar(0x81)) + "x",
                              QString()};
    for (const QString& plain : plains) {
        SCOPED_TRACE(plain.toStdString());
        TypeParam holder;
        ASSERT_TRUE(holder.SetEncUserPassword(plain));
        const QString stored = Published::Get(&holder, "Password").toString();
        // Compares with the encoder itself, so the stored form is fixed as well, not just the way
        // back.
        EXPECT_EQ(stored, EncodePassword(plain, ScramblerKey()));
        if (!plain.isEmpty()) {
            EXPECT_NE(stored, plain);
        }
        EXPECT_EQ(holder.GetDecUserPassword(), plain);

        // What storage carries (the scrambled text) restores the secret.
        TypeParam loaded;
        // Set on the property takes text that is already scrambled, while SetEncUserPassword takes
        // the plain password.
        ASSERT_TRUE(Published::Set(&loaded, "Password", stored));
        EXPECT_EQ(loaded.GetDecUserPassword(), plain);
    }
}

TYPED_TEST(UserPassword, NeverShowsInADump)
{
    TypeParam holder;
    ASSERT_TRUE(holder.SetEncUserPassword("secret"));
    const QStringList lines = Published::Dump(&holder);
    EXPECT_TRUE(lines.contains("Password=***"));
    // The scrambled text must stay out of the dump too.
    EXPECT_FALSE(lines.join('\n').contains(holder.Password()));
}

TYPED_TEST(UserPassword, TextTheStoredFormCannotCarryLeavesThePasswordAlone)
{
    TypeParam holder;
    ASSERT_TRUE(holder.SetEncUserPassword("old"));
    QString error;
    EXPECT_FALSE(holder.SetEncUserPassword(QString::fromUtf8("密码"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(holder.GetDecUserPassword(), "old");
}

// The status server reads the record on its connection threads while the
// desktop program changes it; every accessor must hold the lock (run under
// ThreadSanitizer to see a missing one).
TEST(DmHTTPUser, AccessorsAreSafeAcrossThreads)
{
    TDmHTTPUser user;
    const QString a = "alpha", b = "a much longer password beta";
    // Set before the readers start, since they would count an empty password as bad.
    ASSERT_TRUE(user.SetEncUserPassword(a));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};

    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const QString plain = user.GetDecUserPassword();
                // A half-changed password would match neither value.
                if (plain != a && plain != b) ++bad;
                const QString name = Published::Get(&user, "Username").toString();
                if (!name.isEmpty() && name != "u1" && name != "user-two") ++bad;
                TDmHTTPUser copy;
                Published::Assign(&copy, &user);
                (void)copy.EnaHold();
            }
        });
    for (int i = 0; i < 3000; ++i) {
        user.SetEncUserPassword(i % 2 ? a : b);
        Published::Set(&user, "Username", i % 2 ? "u1" : "user-two");
        user.SetEnaHold(i % 2);
        user.SetClearTimeRTLog(QString::number(i));
    }
    // The readers loop until this is set, so it must come before the joins.
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
}
