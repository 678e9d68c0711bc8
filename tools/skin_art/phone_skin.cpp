// The Phone skin: a dark handset lying on its side, metal rim, glass front with the
// display on the left, the earpiece slot (the close spot) at the left end and the
// buttons on the glass at the right. Everything outside the rim is the colour key.
#include <QRadialGradient>

#include "tools/skin_art/art_kit.h"
#include "tools/skin_art/skin_art.h"

namespace vq::skinart {
namespace {

using L = PhoneLayout;

const QColor kUnderKey(26, 27, 29);  // what antialiased rim pixels blend towards
// The same colour as the button patches and the strip's ground, so those merge into the glass.
const QColor kGlass = QColor::fromRgb(L::kButtonBackground);
const QRectF kBody(2, 3, 516, 270);
constexpr double kBodyRadius = 44;
// Six pixels inside kBody on every side, with a radius smaller by the same six (44 - 6 = 38), so
// the rim stays equally wide around the corners. Change the four values together.
const QRectF kGlassRect(8, 9, 504, 258);
constexpr double kGlassRadius = 38;
const QRectF kDisplay(82, 14, 354, 248);
const QRectF kSideKeys[] = {QRectF(150, 0.5, 64, 8), QRectF(232, 0.5, 34, 8)};

// The shape that survives the colour key, so it must match what drawSideKeys and drawRim paint: a
// key missing here would be cut off above the body. The keys overlap the body, and united() merges
// them; merely added subpaths could turn the overlap into a hole under the odd-even fill rule.
QPainterPath bodyOutline() {
    QPainterPath outline = roundedBox(kBody, kBodyRadius);
    for (const QRectF& key : kSideKeys)
        outline = outline.united(roundedBox(key, 2.5));
    return outline;
}

// Must run before drawRim, which covers the keys from y 3 down. Only the part from y 0.5 to 3
// stays in view, about the top third of each gradient.
void drawSideKeys(QPainter& painter) {
    for (const QRectF& key : kSideKeys) {
        const QPainterPath path = roundedBox(key, 2.5);
        fillGradient(painter, path, key.topLeft(), key.bottomLeft(),
                     {{0.0, QColor(196, 200, 206)},
                      {0.5, QColor(112, 116, 122)},
                      {1.0, QColor(60, 62, 66)}});
        strokeOutline(painter, path, QColor(34, 35, 38), 0.8);
    }
}

// Fills the whole body, not just a ring. drawGlass then covers the middle, and its dark seam takes
// two of the six pixels, leaving four of metal.
void drawRim(QPainter& painter) {
    const QPainterPath body = roundedBox(kBody, kBodyRadius);
    fillGradient(painter, body, kBody.topLeft(), kBody.bottomLeft(),
                 {{0.0, QColor(178, 182, 188)},
                  {0.05, QColor(128, 132, 138)},
                  {0.5, QColor(74, 77, 82)},
                  {0.93, QColor(46, 48, 52)},
                  {1.0, QColor(96, 99, 104)}});
    strokeOutline(painter, body, QColor(30, 31, 34), 1.4);
    // A specular line along the upper edge of the rim.
    QPainterPath glint;
    // Runs from x 46 to 474, the straight part of the top edge between the rounded corners. The
    // gradient below takes its ends from this path, so the path must be complete first.
    glint.moveTo(kBody.left() + kBodyRadius, kBody.top() + 1.6);
    glint.lineTo(kBody.right() - kBodyRadius, kBody.top() + 1.6);
    QLinearGradient fade(glint.pointAtPercent(0), glint.pointAtPercent(1));
    fade.setColorAt(0.0, QColor(255, 255, 255, 0));
    fade.setColorAt(0.3, QColor(255, 255, 255, 150));
    fade.setColorAt(0.7, QColor(255, 255, 255, 150));
    fade.setColorAt(1.0, QColor(255, 255, 255, 0));
    painter.strokePath(glint, QPen(QBrush(fade), 1.0));
}

// Layers a dark seam, the flat glass, its lit edge, the border shading and the reflection, in that
// order. The shading rings at insets 1 to 4 have alpha 27, 20, 13 and 6; a fifth would get -1,
// which is no valid alpha.
void drawGlass(QPainter& painter) {
    fillSolid(painter, roundedBox(kGlassRect.adjusted(-2, -2, 2, 2), kGlassRadius + 2),
              QColor(8, 9, 8));
    const QPainterPath glass = roundedBox(kGlassRect, kGlassRadius);
    fillSolid(painter, glass, kGlass);
    // The polished edge of the glass catches light from above.
    QLinearGradient edge(kGlassRect.topLeft(), kGlassRect.bottomLeft());
    edge.setColorAt(0.0, QColor(255, 255, 255, 60));
    edge.setColorAt(0.5, QColor(255, 255, 255, 14));
    edge.setColorAt(1.0, QColor(255, 255, 255, 30));
    painter.strokePath(roundedBox(kGlassRect.adjusted(0.5, 0.5, -0.5, -0.5), kGlassRadius - 0.5),
                       QPen(QBrush(edge), 1.0));
    // Depth: the glass darkens a little towards its rounded border.
    for (int inset = 1; inset <= 4; ++inset)
        strokeOutline(
            painter,
            roundedBox(kGlassRect.adjusted(inset, inset, -inset, -inset), kGlassRadius - inset),
            QColor(0, 0, 0, 34 - 7 * inset), 1.0);
    // A faint diagonal reflection across the left end, clear of display and buttons.
    QPainterPath sheen;
    // The strip ends at x 78, short of the display at 82. Its corner (12, 264) lies outside the
    // rounded glass, so it is intersected with the glass before filling to keep it off the rim.
    sheen.moveTo(10, 150);
    sheen.lineTo(60, 12);
    sheen.lineTo(78, 12);
    sheen.lineTo(28, 264);
    sheen.lineTo(12, 264);
    sheen.closeSubpath();
    fillGradient(painter, sheen.intersected(glass), QPointF(10, 60), QPointF(80, 120),
                 {{0.0, QColor(255, 255, 255, 0)},
                  {0.5, QColor(255, 255, 255, 12)},
                  {1.0, QColor(255, 255, 255, 0)}});
}

// The video and progress boxes come from the shared layout, while kDisplay is fixed in this file
// and must be adjusted by hand if they move. They are filled last, so that nothing here tints
// their flat colours.
void drawDisplay(QPainter& painter) {
    const QPainterPath display = roundedBox(kDisplay, 3);
    fillSolid(painter, display, QColor(4, 4, 5));
    strokeOutline(painter, roundedBox(kDisplay.adjusted(-0.5, -0.5, 0.5, 0.5), 3.5),
                  QColor(5, 6, 5), 1.0);
    fillFlat(painter, L::kVideo, 0xFF000000);
    fillFlat(painter, L::kProgress, 0xFF0A0A0B);
}

void drawEarpiece(QPainter& painter) {
    const QRectF slot = L::kClose.rectF();
    const QPainterPath pill = roundedBox(slot, slot.width() / 2);
    fillGradient(painter, pill, slot.topLeft(), slot.topRight(),
                 {{0.0, QColor(2, 2, 2)}, {1.0, QColor(16, 17, 16)}});
    // Rows of dots 4 pixels apart, kept clear of the rounded ends. The two columns centre on left
    // + 5, which is the middle only of a slot 10 pixels wide.
    for (double y = slot.top() + 7; y < slot.bottom() - 5; y += 4)
        for (const double x : {slot.left() + 3.5, slot.left() + 6.5})
            fillSolid(painter, roundedBox(QRectF(x - 0.9, y - 0.9, 1.8, 1.8), 0.9),
                      QColor(40, 43, 40));
    QLinearGradient lip(slot.topLeft(), slot.topRight());
    lip.setColorAt(0.0, QColor(0, 0, 0, 160));
    lip.setColorAt(1.0, QColor(120, 126, 120, 150));
    painter.strokePath(roundedBox(slot.adjusted(0.5, 0.5, -0.5, -0.5), slot.width() / 2 - 0.5),
                       QPen(QBrush(lip), 1.0));
}

void drawCamera(QPainter& painter) {
    const QPointF centre(33, 64);
    QPainterPath ring;
    ring.addEllipse(centre, 5.5, 5.5);
    fillSolid(painter, ring, QColor(7, 7, 8));
    strokeOutline(painter, ring, QColor(44, 47, 50), 1.0);
    // The bright spot sits up and to the left of the lens centre. The far side of the lens is
    // about 4.3 away, beyond the radius 3.4, and takes the dark last stop.
    QRadialGradient lens(centre + QPointF(-0.8, -0.8), 3.4);
    lens.setColorAt(0.0, QColor(52, 78, 118));
    lens.setColorAt(1.0, QColor(6, 9, 16));
    QPainterPath glassLens;
    glassLens.addEllipse(centre, 3.2, 3.2);
    painter.fillPath(glassLens, lens);
    QPainterPath glint;
    glint.addEllipse(centre + QPointF(-1.2, -1.3), 0.9, 0.9);
    fillSolid(painter, glint, QColor(230, 240, 255, 180));
    QPainterPath sensor;
    sensor.addEllipse(QPointF(33, 214), 2.2, 2.2);
    fillSolid(painter, sensor, QColor(30, 33, 30));
}

}  // namespace

QImage paintPhoneSkin() {
    QImage canvas = newCanvas(L::kWidth, L::kHeight, kUnderKey);
    QPainter painter;
    beginSmooth(painter, canvas);
    drawSideKeys(painter);
    drawRim(painter);
    drawGlass(painter);
    drawDisplay(painter);
    drawEarpiece(painter);
    drawCamera(painter);
    // Comes after the glass so that no shading or reflection is left under the buttons, where the
    // skin must match the strip's ground exactly.
    for (const Box& button : {L::kOpen, L::kPlay, L::kSnapshot})
        fillFlat(painter, button.grown(kButtonSurround), L::kButtonBackground);
    painter.end();
    // Must be the last step, after the painter has let go of the canvas: a later antialiased
    // stroke could blend with the key. Until now the rim's edge has mixed only with kUnderKey, so
    // the pixels kept along the outline carry no key tint.
    applyColourKey(canvas, bodyOutline());
    return canvas;
}

}  // namespace vq::skinart
