/*
 * Draws the program's icons in code, so that no image files are needed. Each picture starts from a
 * transparent Canvas, and most coordinates are fractions of its size, so one drawing serves
 * several sizes. Badge makes the program and tray signs, StatusBadge with DrawStatusGlyph the rule
 * states, and FlowPixmap the steps of a rule from shared shapes such as Folder, Page and Funnel.
 * The public functions choose colours and sizes and wrap the results as icons or a pixmap.
 */
#include "Pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

QPixmap Canvas(int size)
{
    QPixmap p(size, size);
    // A new QPixmap holds undefined pixels, so it must be cleared before anything is drawn on it.
    p.fill(Qt::transparent);
    return p;
}

// A round badge with an arrow: the program's sign.
QPixmap Badge(int size, const QColor& fill, bool paused)
{
    QPixmap p = Canvas(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(fill.darker(160), size / 16.0));
    g.setBrush(fill);
    // The inset of 0.06 leaves room for the outer half of the pen, which is 1/32 of the size;
    // drawn to the edge, the ring would be cut off.
    g.drawEllipse(QRectF(size * 0.06, size * 0.06, size * 0.88, size * 0.88));
    g.setPen(Qt::NoPen);
    g.setBrush(Qt::white);
    if (paused) {
        g.drawRect(QRectF(size * 0.32, size * 0.28, size * 0.12, size * 0.44));
        g.drawRect(QRectF(size * 0.56, size * 0.28, size * 0.12, size * 0.44));
    } else {
        QPainterPath arrow;
        arrow.moveTo(size * 0.26, size * 0.40);
        arrow.lineTo(size * 0.52, size * 0.40);
        arrow.lineTo(size * 0.52, size * 0.26);
        arrow.lineTo(size * 0.78, size * 0.50);
        arrow.lineTo(size * 0.52, size * 0.74);
        arrow.lineTo(size * 0.52, size * 0.60);
        arrow.lineTo(size * 0.26, size * 0.60);
        arrow.closeSubpath();
        g.drawPath(arrow);
    }
    return p;
}

}  // namespace

namespace {

// The sign inside a status badge; each state has its own, so that the
// pictures read without their colours.
enum class TStatusGlyph { Pause, Stop, Play, FastForward, Cross, Running, Alert };

// Draws on top of whatever the painter holds. Filled signs use the brush without an outline; Cross
// and Running set a pen of their own for their strokes.
void DrawStatusGlyph(QPainter& g, TStatusGlyph glyph, int size, const QColor& ink)
{
    const double s = size;
    g.setPen(Qt::NoPen);
    g.setBrush(ink);
    auto triangle = [&](QPointF a, QPointF b, QPointF c) { g.drawPolygon(QPolygonF({a * s, b * s, c * s})); };
    switch (glyph) {
    case TStatusGlyph::Pause:
        g.drawRect(QRectF(s * 0.32, s * 0.28, s * 0.12, s * 0.44));
        g.drawRect(QRectF(s * 0.56, s * 0.28, s * 0.12, s * 0.44));
        break;
    case TStatusGlyph::Stop:
        g.drawRect(QRectF(s * 0.31, s * 0.31, s * 0.38, s * 0.38));
        break;
    case TStatusGlyph::Play:
        triangle({0.36, 0.26}, {0.74, 0.50}, {0.36, 0.74});
        break;
    case TStatusGlyph::FastForward:
        // The two triangles span 0.22 to 0.52 and 0.48 to 0.78, so they overlap slightly and read
        // as one sign.
        for (const double x : {0.22, 0.48}) triangle({x, 0.30}, {x + 0.30, 0.50}, {x, 0.70});
        break;
    case TStatusGlyph::Cross:
        g.setPen(QPen(ink, s * 0.13, Qt::SolidLine, Qt::RoundCap));
        g.drawLine(QPointF(s * 0.34, s * 0.34), QPointF(s * 0.66, s * 0.66));
        g.drawLine(QPointF(s * 0.66, s * 0.34), QPointF(s * 0.34, s * 0.66));
        break;
    case TStatusGlyph::Running: {
        // A circling arrow: three quarters of a ring and its head.
        g.setBrush(Qt::NoBrush);
        g.setPen(QPen(ink, s * 0.10, Qt::SolidLine, Qt::FlatCap));
        const QRectF ring(s * 0.29, s * 0.29, s * 0.42, s * 0.42);
        // drawArc counts in sixteenths of a degree, counterclockwise from three o'clock. Starting
        // at 90 degrees and sweeping 270, the ring runs from the top round the left and bottom to
        // the right, leaving the upper right quarter open.
        g.drawArc(ring, 90 * 16, 270 * 16);
        g.setPen(Qt::NoPen);
        g.setBrush(ink);
        // The head is centred on the ring's top, at y 0.29, and points right into the open
        // quarter.
        triangle({0.50, 0.16}, {0.66, 0.29}, {0.50, 0.42});
        break;
    }
    case TStatusGlyph::Alert:
        g.drawRoundedRect(QRectF(s * 0.44, s * 0.24, s * 0.12, s * 0.34), s * 0.04, s * 0.04);
        g.drawEllipse(QRectF(s * 0.43, s * 0.63, s * 0.14, s * 0.14));
        break;
    }
}

// A filled badge for a rule that runs as set; a white one with a dashed ring
// for a disabled rule or one whose state is not known yet.
QPixmap StatusBadge(int size, const QColor& fill, bool hollow, TStatusGlyph glyph)
{
    QPixmap p = Canvas(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(size * 0.06, size * 0.06, size * 0.88, size * 0.88);
    // A hollow badge does not use fill, so the hollow looks differ by their glyph alone.
    if (hollow) {
        QPen ring(QColor(110, 110, 110), std::max(1.0, size / 14.0), Qt::DashLine);
        g.setPen(ring);
        g.setBrush(Qt::white);
    } else {
        g.setPen(QPen(fill.darker(160), size / 16.0));
        g.setBrush(fill);
    }
    g.drawEllipse(disc);
    // White ink would vanish on the white disc of a hollow badge, hence the grey.
    DrawStatusGlyph(g, glyph, size, hollow ? QColor(95, 95, 95) : QColor(Qt::white));
    return p;
}

}  // namespace

QIcon RuleStatusIcon(int code)
{
    struct TLook {
        QColor Fill;
        bool Hollow;
        TStatusGlyph Glyph;
    };
    // Indexed by the status code: not computed, scanning off, -, move,
    // inactive move (or terminating), running, hold, error, delete,
    // inactive delete, copy, inactive copy.
    static const TLook looks[12] = {{Qt::lightGray, true, TStatusGlyph::Pause},
                                    {QColor(120, 120, 120), false, TStatusGlyph::Stop},
                                    {Qt::lightGray, true, TStatusGlyph::Pause},
                                    {QColor(40, 140, 60), false, TStatusGlyph::Play},
                                    {QColor(170, 170, 170), true, TStatusGlyph::Play},
                                    {QColor(30, 110, 220), false, TStatusGlyph::Running},
                                    {QColor(200, 120, 0), false, TStatusGlyph::Pause},
                                    {QColor(210, 40, 40), false, TStatusGlyph::Alert},
                                    {QColor(120, 60, 160), false, TStatusGlyph::Cross},
                                    {QColor(185, 170, 195), true, TStatusGlyph::Cross},
                                    {QColor(20, 150, 150), false, TStatusGlyph::FastForward},
                                    {QColor(165, 195, 195), true, TStatusGlyph::FastForward}};
    // A code outside the table, such as -1 or 12, takes the look of code 0 instead of reading past
    // the array.
    const TLook& look = looks[code >= 0 && code < 12 ? code : 0];
    // 16 for the list, 32 for the status button and the icon view.
    QIcon icon(StatusBadge(16, look.Fill, look.Hollow, look.Glyph));
    icon.addPixmap(StatusBadge(32, look.Fill, look.Hollow, look.Glyph));
    return icon;
}

// Index 1 gives a grey badge with pause bars and 3 a green one with the arrow; any other index
// falls back to the blue program icon.
QIcon TrayPicture(int index)
{
    if (index == 1) return QIcon(Badge(32, QColor(150, 150, 150), true));
    if (index == 3) return QIcon(Badge(32, QColor(40, 140, 60), false));
    return ProgramIcon();
}

QIcon ProgramIcon()
{
    QIcon icon;
    // Each size is drawn afresh rather than scaled, so the ring stays in proportion: 1 pixel at
    // 16, 2 at 32 and 3 at 48.
    for (int size : {16, 32, 48}) icon.addPixmap(Badge(size, QColor(30, 110, 220), false));
    return icon;
}

QPixmap SearchPicture()
{
    QPixmap p = Canvas(48);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(30, 110, 220), 5));
    g.setBrush(QColor(220, 235, 255));
    g.drawEllipse(QRectF(6, 6, 26, 26));
    g.setPen(QPen(QColor(60, 60, 60), 7, Qt::SolidLine, Qt::RoundCap));
    // The lens has its centre at (19, 19) and an outer radius of 15.5 with half its pen, so its
    // rim crosses the diagonal near (30, 30), where the handle begins.
    g.drawLine(QPointF(30, 30), QPointF(42, 42));
    return p;
}

// Uses plain pixel coordinates for its single 16 pixel picture; they do not scale, so a larger
// size would need them reworked.
QIcon RuleErrorIcon()
{
    QPixmap p = Canvas(16);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(120, 0, 0), 1));
    g.setBrush(QColor(220, 30, 30));
    g.drawEllipse(QRectF(1, 1, 14, 14));
    g.setPen(QPen(Qt::white, 2));
    g.drawLine(QPointF(5, 5), QPointF(11, 11));
    g.drawLine(QPointF(11, 5), QPointF(5, 11));
    return QIcon(p);
}

namespace {

const QColor kInk(48, 64, 90);
const QColor kPaper(250, 250, 245);
const QColor kFolder(240, 200, 90);
const QColor kAccent(40, 120, 210);

// The width is a fraction of the picture: 0.06 gives 1.44 pixels at 24 and 2.88 at 48. The lower
// bound of one pixel keeps outlines from fading in small pictures.
QPen InkPen(double s, double width = 0.06)
{
    return QPen(kInk, std::max(1.0, s * width), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A closed outline through points given in parts of the picture's size.
void Outline(QPainter& g, double s, std::initializer_list<QPointF> points, const QColor& fill, double pen = 0.06)
{
    QPolygonF shape;
    for (const QPointF& p : points) shape << p * s;
    g.setPen(InkPen(s, pen));
    g.setBrush(fill);
    g.drawPolygon(shape);
}

// Scales from the top left corner, so a smaller s gives a smaller folder there and leaves room at
// the right and below.
void Folder(QPainter& g, double s)
{
    Outline(g, s, {{0.08, 0.26}, {0.38, 0.26}, {0.46, 0.34}, {0.92, 0.34}, {0.92, 0.84}, {0.08, 0.84}}, kFolder);
}

// x and y place the page's top left corner in fractions of s. The page is 0.58 wide and 0.76 high,
// so x may go up to 0.42 and y up to 0.24 before it leaves the picture.
void Page(QPainter& g, double s, double x, double y)
{
    Outline(g, s, {{x, y}, {x + 0.42, y}, {x + 0.58, y + 0.16}, {x + 0.58, y + 0.76}, {x, y + 0.76}}, kPaper);
    // The text lines are drawn with the pen that Outline has just set.
    for (const double line : {0.34, 0.48, 0.62})
        g.drawLine(QPointF(s * (x + 0.10), s * (y + line)), QPointF(s * (x + 0.46), s * (y + line)));
}

void Funnel(QPainter& g, double s)
{
    Outline(g, s, {{0.50, 0.50}, {0.96, 0.50}, {0.78, 0.72}, {0.78, 0.94}, {0.68, 0.88}, {0.68, 0.72}}, kAccent, 0.05);
}

// Unlike Outline, it takes its points in pixels, so callers multiply by s first.
void ArrowHead(QPainter& g, double s, QPointF from, QPointF to)
{
    g.setPen(QPen(kAccent, s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    g.drawLine(from, to);
    // The unit vector along the arrow; the lower bound avoids a division by zero when both points
    // are the same.
    const QPointF d = (to - from) / std::max(1e-6, std::hypot(to.x() - from.x(), to.y() - from.y()));
    const QPointF n(-d.y(), d.x());
    const double l = s * 0.16;
    // Each barb goes back by l and sideways by l, so it stands at 45 degrees to the shaft. With s
    // 100 and an arrow from (0, 0) to (50, 0), l is 16 and the barbs end at (34, 16) and (34,
    // -16).
    g.drawLine(to, to - d * l + n * l);
    g.drawLine(to, to - d * l - n * l);
}

QPixmap FlowPixmap(int step, int size)
{
    QPixmap p = Canvas(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    switch (step) {
    case 0: {  // scan setup: a clock
        g.setPen(InkPen(s));
        g.setBrush(kPaper);
        g.drawEllipse(QRectF(s * 0.10, s * 0.10, s * 0.80, s * 0.80));
        g.setPen(QPen(kAccent, s * 0.09, Qt::SolidLine, Qt::RoundCap));
        g.drawLine(QPointF(s * 0.50, s * 0.50), QPointF(s * 0.50, s * 0.24));
        g.drawLine(QPointF(s * 0.50, s * 0.50), QPointF(s * 0.70, s * 0.60));
        break;
    }
    case 1:  // source: a folder that files leave
        Folder(g, s);
        ArrowHead(g, s, QPointF(s * 0.40, s * 0.66), QPointF(s * 0.86, s * 0.12));
        break;
    case 2:  // file filter: a page and a funnel
        Page(g, s, 0.08, 0.06);
        Funnel(g, s);
        break;
    case 3:  // directory filter: a folder and a funnel
        // At 0.86 the folder ends near 0.79 across and 0.72 down, so the funnel, reaching 0.96 and
        // 0.94, stands out at its lower right corner.
        Folder(g, s * 0.86);
        Funnel(g, s);
        break;
    case 4: {  // file memory: a database
        g.setPen(InkPen(s));
        g.setBrush(QColor(200, 220, 245));
        const QRectF top(s * 0.18, s * 0.10, s * 0.64, s * 0.22);
        QPainterPath body;
        body.moveTo(s * 0.18, s * 0.21);
        body.lineTo(s * 0.18, s * 0.79);
        // arcTo takes whole degrees, not the sixteenths of drawArc. From 180 it sweeps through the
        // bottom to the right side and ends at (0.82, 0.79), where the right wall starts upwards.
        body.arcTo(QRectF(s * 0.18, s * 0.68, s * 0.64, s * 0.22), 180, 180);
        body.lineTo(s * 0.82, s * 0.21);
        g.drawPath(body);
        // Drawn after the body, whose path is left open at the top; the ellipse covers that edge
        // and forms the lid.
        g.drawEllipse(top);
        g.setBrush(Qt::NoBrush);
        for (const double y : {0.40, 0.59})
            g.drawArc(QRectF(s * 0.18, s * (y - 0.11), s * 0.64, s * 0.22), 180 * 16, 180 * 16);
        break;
    }
    case 5:  // backup: a page and its copy behind it
        // The rear page comes first so that the front one covers part of it.
        Page(g, s, 0.30, 0.04);
        Page(g, s, 0.10, 0.20);
        break;
    case 6: {  // function: a gear
        g.setPen(InkPen(s, 0.05));
        g.setBrush(QColor(170, 180, 195));
        QPainterPath gear;
        const QPointF c(s * 0.5, s * 0.5);
        const int teeth = 8;
        // Sixteen steps of 22.5 degrees alternate between the outer radius 0.42 and the inner
        // 0.30. Each holds its radius for 11.25 degrees to either side: step 0 runs from -11.25 to
        // 11.25 on the outside, step 1 from 11.25 to 33.75 on the inside, and the jump between
        // them forms a tooth's flank.
        for (int i = 0; i < teeth * 2; ++i) {
            const double a = i * M_PI / teeth;
            const double r = (i % 2 ? 0.30 : 0.42) * s;
            const double a1 = a - M_PI / teeth / 2, a2 = a + M_PI / teeth / 2;
            const QPointF p1 = c + QPointF(std::cos(a1) * r, std::sin(a1) * r);
            const QPointF p2 = c + QPointF(std::cos(a2) * r, std::sin(a2) * r);
            if (i == 0) gear.moveTo(p1);
            else gear.lineTo(p1);
            gear.lineTo(p2);
        }
        gear.closeSubpath();
        gear.addEllipse(c, s * 0.12, s * 0.12);
        // With the odd-even rule the circle inside the outline becomes a hole, not a filled hub.
        gear.setFillRule(Qt::OddEvenFill);
        g.drawPath(gear);
        break;
    }
    default:  // destination: a folder that files enter
        Folder(g, s);
        ArrowHead(g, s, QPointF(s * 0.12, s * 0.06), QPointF(s * 0.56, s * 0.64));
        break;
    }
    return p;
}

}  // namespace

QIcon RuleFlowIcon(int step)
{
    QIcon icon;
    // The clamp turns a negative step into the clock and one above 7 into the destination folder.
    for (const int size : {24, 48}) icon.addPixmap(FlowPixmap(std::clamp(step, 0, 7), size));
    return icon;
}
