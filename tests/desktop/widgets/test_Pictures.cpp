// The drawn pictures tell their meanings apart by shape, not by colour
// alone: each status picture and each flow-bar picture differs from every
// other one once the colours are taken away.

#include "Pictures.h"

#include <gtest/gtest.h>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <cstdlib>

namespace {

// The picture without its colours: grey levels on white.
QImage Grey(const QIcon& icon, int size)
{
    QImage shown(size, size, QImage::Format_ARGB32);
    shown.fill(Qt::white);
    {
        QPainter p(&shown);
        icon.paint(&p, shown.rect());
    }
    return shown.convertToFormat(QImage::Format_Grayscale8);
}

// Pixels whose grey levels differ clearly; a changed colour of the same
// shape moves the levels a little, a different sign moves many a lot.
int ShapeDifference(const QImage& a, const QImage& b)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 96) ++n;
    return n;
}

}  // namespace

TEST(Pictures, EveryRuleStateHasAPictureOfItsOwnShape)
{
    // Code 2 is not used by the status pass; it looks as code 0 does.
    const int codes[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    for (const int size : {16, 32})
        for (const int a : codes)
            for (const int b : codes) {
                if (a >= b) continue;
                EXPECT_GT(ShapeDifference(Grey(RuleStatusIcon(a), size), Grey(RuleStatusIcon(b), size)),
                          size * size / 40)
                    << "codes " << a << " and " << b << " at " << size;
            }
}

TEST(Pictures, EveryStepOfTheFlowBarHasItsOwnPicture)
{
    for (int a = 0; a < 8; ++a) {
        EXPECT_FALSE(RuleFlowIcon(a).isNull());
        for (int b = a + 1; b < 8; ++b)
            EXPECT_GT(ShapeDifference(Grey(RuleFlowIcon(a), 24), Grey(RuleFlowIcon(b), 24)), 24)
                << "steps " << a << " and " << b;
    }
}
