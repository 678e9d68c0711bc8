// The button strips: a round button face per cell with the icon on it. The highlighted
// form lights the ring and the icon; the cell corners keep the strip's ground colour.
#include <QRadialGradient>

#include <cmath>

#include "tools/skin_art/art_kit.h"
#include "tools/skin_art/skin_art.h"

namespace vq::skinart {
namespace {

// The middle of a 48-pixel cell. The sheen and the icons use plain cell coordinates, so moving
// this shifts the face and its glow but not them.
constexpr QPointF kCentre(24.0, 24.0);
constexpr double kFaceRadius = 19.0;

// Colours of one button form.
struct Look {
    // Looks are filled by position, so swapping two colour fields swaps colours without a compile
    // error. The face gradient runs from this colour at y 5 to faceBottom at y 43, which is 24
    // minus and plus the radius 19.
    QColor faceTop;
    // Also fills the scissors' pivot, so that it reads as a hole through to the face.
    QColor faceBottom;
    QColor ring;
    QColor glow;  // transparent for no glow
    QColor glyph;
    QColor glyphShade;  // the second tone of two-tone icons
    QColor glyphShadow;
};

// The lit form turns the ring blue and gives the glow a visible alpha; the normal form's glow
// alpha of 0 makes drawGlow return at once.
Look phoneLook(bool lit) {
    if (lit)
        return {QColor(40, 52, 60),        QColor(22, 28, 32),    QColor(110, 200, 255),
                QColor(70, 170, 255, 110), QColor(248, 252, 255), QColor(170, 215, 245),
                QColor(0, 0, 0, 120)};
    return {QColor(38, 41, 37),    QColor(24, 26, 22),    QColor(62, 66, 60),  QColor(0, 0, 0, 0),
            QColor(206, 210, 204), QColor(140, 145, 138), QColor(0, 0, 0, 140)};
}

Look framedLook(bool lit) {
    if (lit)
        return {QColor(96, 104, 112),       QColor(52, 56, 62),    QColor(140, 215, 255),
                QColor(120, 200, 255, 120), QColor(255, 255, 255), QColor(190, 225, 250),
                QColor(0, 0, 0, 130)};
    return {QColor(84, 86, 90),    QColor(44, 45, 48),    QColor(150, 152, 156), QColor(0, 0, 0, 0),
            QColor(226, 228, 232), QColor(160, 163, 168), QColor(0, 0, 0, 130)};
}

QPainterPath circle(QPointF centre, double radius) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

void drawGlow(QPainter& painter, const Look& look) {
    if (look.glow.alpha() == 0)
        return;
    // Full strength up to the face's edge at 19 / 23.5 = 0.81 of the radius, then a fade to
    // nothing. The circle ends half a pixel inside the cell, so the corners keep the ground
    // colour.
    QRadialGradient glow(kCentre, 23.5);
    QColor clear = look.glow;
    clear.setAlpha(0);
    glow.setColorAt(0.0, look.glow);
    glow.setColorAt(kFaceRadius / 23.5, look.glow);
    glow.setColorAt(1.0, clear);
    painter.fillPath(circle(kCentre, 23.5), glow);
}

void drawFace(QPainter& painter, const Look& look) {
    drawGlow(painter, look);
    // A soft drop shadow, then the convex face with its ring and a top sheen.
    fillSolid(painter, circle(kCentre + QPointF(0, 1.2), kFaceRadius + 0.6), QColor(0, 0, 0, 70));
    fillGradient(painter, circle(kCentre, kFaceRadius), QPointF(24, 5), QPointF(24, 43),
                 {{0.0, look.faceTop}, {1.0, look.faceBottom}});
    strokeOutline(painter, circle(kCentre, kFaceRadius - 0.5), look.ring, 1.2);
    QPainterPath sheen;
    sheen.addEllipse(QRectF(12, 7.5, 24, 12));
    fillGradient(painter, sheen, QPointF(24, 7.5), QPointF(24, 19.5),
                 {{0.0, QColor(255, 255, 255, 46)}, {1.0, QColor(255, 255, 255, 0)}});
}

QPainterPath playGlyph() {
    QPainterPath path;
    // The triangle spans x 19.5 to 33.5, right of centre, but its centroid is (19.5 + 33.5 + 19.5)
    // / 3 = 24.2, so it looks centred on the face.
    path.moveTo(19.5, 14.5);
    path.lineTo(33.5, 24.0);
    path.lineTo(19.5, 33.5);
    path.closeSubpath();
    return path;
}

QPainterPath pauseGlyph() {
    QPainterPath path;
    // The bars lie 7.5 to either side of x 24. The gap of 4 shrinks to 2.4 once drawShape's 1.6
    // pen has widened both.
    path.addRoundedRect(QRectF(16.5, 14.5, 5.5, 19), 1.5, 1.5);
    path.addRoundedRect(QRectF(26.0, 14.5, 5.5, 19), 1.5, 1.5);
    return path;
}

QPainterPath folderBack() {
    QPainterPath path;
    path.moveTo(13, 31.5);
    path.lineTo(13, 16.5);
    path.quadTo(13, 15, 14.5, 15);
    path.lineTo(19.5, 15);
    path.lineTo(21.5, 17.5);
    path.lineTo(32.5, 17.5);
    path.quadTo(34, 17.5, 34, 19);
    path.lineTo(34, 31.5);
    path.closeSubpath();
    return path;
}

QPainterPath folderFlap() {
    QPainterPath path;
    // The lower edge lies 4 further left than the upper one, which tilts the flap open. It reaches
    // y 33, past the back's bottom at 31.5, so it must be painted after the back.
    path.moveTo(16.5, 22);
    path.lineTo(37, 22);
    path.lineTo(33, 33);
    path.lineTo(12.5, 33);
    path.closeSubpath();
    return path;
}

// A blade from the handle end `from` past the pivot to its point `to`, tapering.
QPainterPath blade(QPointF from, QPointF to) {
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    // The unit normal to the blade: the outline is 1.7 + 1.7 = 3.4 wide at the handle and 0.6 at
    // the point. `from` and `to` must differ, or this divides by zero.
    const QPointF n(-d.y() / length, d.x() / length);
    QPainterPath path;
    path.moveTo(from + n * 1.7);
    path.lineTo(to + n * 0.4);
    path.lineTo(to - n * 0.2);
    path.lineTo(from - n * 1.7);
    path.closeSubpath();
    return path;
}

// A zero offset means the icon itself; with any other offset every part takes the shadow colour.
// The blades mirror each other about x 24: 18.5 to 31.5 and 29.5 to 16.5.
void drawScissors(QPainter& painter, const Look& look, QPointF offset) {
    const QColor shade = offset.isNull() ? look.glyphShade : look.glyphShadow;
    const QColor steel = offset.isNull() ? look.glyph : look.glyphShadow;
    const QPointF pivot = QPointF(24, 23) + offset;
    fillSolid(painter, blade(QPointF(18.5, 29.5) + offset, QPointF(31.5, 11) + offset), shade);
    fillSolid(painter, blade(QPointF(29.5, 29.5) + offset, QPointF(16.5, 11) + offset), steel);
    for (const double x : {16.5, 31.5})
        strokeOutline(painter, circle(QPointF(x, 33.5) + offset, 4.2), steel, 2.4);
    fillSolid(painter, circle(pivot, 1.4), offset.isNull() ? look.faceBottom : look.glyphShadow);
}

void drawFolder(QPainter& painter, const Look& look, QPointF offset) {
    const bool shadow = !offset.isNull();
    fillSolid(painter, folderBack().translated(offset),
              shadow ? look.glyphShadow : look.glyphShade);
    fillSolid(painter, folderFlap().translated(offset), shadow ? look.glyphShadow : look.glyph);
}

void drawShape(QPainter& painter, const QPainterPath& shape, const Look& look) {
    // A rounded pen of the fill colour softens the corners of the solid shapes.
    painter.setPen(QPen(look.glyphShadow, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(look.glyphShadow);
    painter.drawPath(shape.translated(0, 1));
    painter.setPen(QPen(look.glyph, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(look.glyph);
    painter.drawPath(shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::NoBrush);
}

void drawGlyph(QPainter& painter, Icon icon, const Look& look) {
    switch (icon) {
        case Icon::Play:
            drawShape(painter, playGlyph(), look);
            break;
        case Icon::Pause:
            drawShape(painter, pauseGlyph(), look);
            break;
        case Icon::Open:
            // The shadow goes first, or it would darken the icon. QPointF() is null, which marks
            // the second pass as the real one.
            drawFolder(painter, look, QPointF(0, 1));
            drawFolder(painter, look, QPointF());
            break;
        case Icon::Snapshot:
            drawScissors(painter, look, QPointF(0, 1));
            drawScissors(painter, look, QPointF());
            break;
    }
}

QImage paintCell(Icon icon, const Look& look, QRgb ground) {
    QImage cell = newCanvas(kCellSide, kCellSide, QColor::fromRgb(ground));
    QPainter painter;
    beginSmooth(painter, cell);
    drawFace(painter, look);
    drawGlyph(painter, icon, look);
    return cell;
}

}  // namespace

QImage paintButtonStrip(SkinKind kind) {
    const QRgb ground =
        kind == SkinKind::Phone ? PhoneLayout::kButtonBackground : FramedLayout::kButtonBackground;
    QImage strip = newCanvas(kStripWidth, kCellSide, QColor::fromRgb(ground));
    QPainter painter(&strip);
    int x = 0;
    // Icons advance in the outer loop and forms in the inner one, so the cell index is 2 * icon,
    // plus 1 for the normal form. Normal Open is cell 2 * 2 + 1 = 5 and starts at x 240.
    for (const Icon icon : kStripIcons) {
        for (const bool lit : {true, false}) {
            const Look look = kind == SkinKind::Phone ? phoneLook(lit) : framedLook(lit);
            painter.drawImage(x, 0, paintCell(icon, look, ground));
            x += kCellSide;
        }
    }
    return strip;
}

}  // namespace vq::skinart
