// The Framed skin: a dark bevelled frame with a title band and a close button, the
// black video area sunk into it, a track for the progress bar, and a grey control
// band with the buttons on the left and a speaker grille on the right. It has no
// see-through part, so it holds no key colour at all.
#include "tools/skin_art/art_kit.h"
#include "tools/skin_art/skin_art.h"

namespace vq::skinart {
namespace {

using L = FramedLayout;

constexpr int kBandTop = 360;  // the grey control band runs from here to the bottom
const QColor kBandGrey = QColor::fromRgb(L::kButtonBackground);

void drawFrame(QPainter& painter) {
    QPainterPath all;
    all.addRect(QRectF(0, 0, L::kWidth, L::kHeight));
    fillGradient(painter, all, QPointF(0, 0), QPointF(0, kBandTop),
                 {{0.0, QColor(70, 73, 78)}, {1.0, QColor(42, 44, 48)}});
}

void drawTitleBand(QPainter& painter) {
    QPainterPath band;
    band.addRect(QRectF(0, 0, L::kWidth, L::kTitleHeight));
    fillGradient(
        painter, band, QPointF(0, 0), QPointF(0, L::kTitleHeight),
        {{0.0, QColor(92, 96, 103)}, {0.5, QColor(66, 69, 75)}, {1.0, QColor(52, 55, 60)}});
    // A small emblem: a play mark on a blue tile.
    const QRectF tile(7, 5, 14, 14);
    fillGradient(painter, roundedBox(tile, 3), tile.topLeft(), tile.bottomLeft(),
                 {{0.0, QColor(96, 176, 236)}, {1.0, QColor(34, 96, 160)}});
    strokeOutline(painter, roundedBox(tile.adjusted(0.5, 0.5, -0.5, -0.5), 2.5),
                  QColor(255, 255, 255, 60), 1.0);
    QPainterPath mark;
    mark.moveTo(12, 8.5);
    mark.lineTo(17.5, 12);
    mark.lineTo(12, 15.5);
    mark.closeSubpath();
    fillSolid(painter, mark, QColor(250, 252, 255));
    // Engraved grip lines in the middle of the band.
    for (const int y : {8, 11, 14}) {
        painter.fillRect(QRectF(250, y, 48, 1), QColor(30, 32, 35));
        painter.fillRect(QRectF(250, y + 1, 48, 1), QColor(255, 255, 255, 34));
    }
}

void drawCloseButton(QPainter& painter) {
    const QRectF face(527.5, 3.5, 17, 17);
    const QPainterPath path = roundedBox(face, 3.5);
    fillGradient(painter, path, face.topLeft(), face.bottomLeft(),
                 {{0.0, QColor(78, 82, 88)}, {1.0, QColor(40, 42, 46)}});
    strokeOutline(painter, path, QColor(20, 21, 23), 1.0);
    strokeOutline(painter, roundedBox(face.adjusted(1, 1, -1, -1), 2.5), QColor(255, 255, 255, 36),
                  1.0);
    const QPointF c = face.center();
    QPainterPath cross;
    cross.moveTo(c + QPointF(-4, -4));
    cross.lineTo(c + QPointF(4, 4));
    cross.moveTo(c + QPointF(4, -4));
    cross.lineTo(c + QPointF(-4, 4));
    painter.strokePath(cross.translated(0, 1),
                       QPen(QColor(0, 0, 0, 110), 2.0, Qt::SolidLine, Qt::RoundCap));
    painter.strokePath(cross, QPen(QColor(226, 228, 232), 2.0, Qt::SolidLine, Qt::RoundCap));
}

// Short grooves on the wide right side of the frame, where a thumb rests.
void drawSideGrip(QPainter& painter) {
    for (int y = 160; y <= 212; y += 6) {
        painter.fillRect(QRectF(530, y, 12, 1), QColor(24, 25, 28));
        painter.fillRect(QRectF(530, y + 1, 12, 1), QColor(255, 255, 255, 30));
    }
}

void drawVideoWell(QPainter& painter) {
    fillFlat(painter, L::kVideo, 0xFF000000);
    const QRect video(L::kVideo.left, L::kVideo.top, L::kVideo.width(), L::kVideo.height());
    drawSunkenEdge(painter, video, QColor(14, 15, 16), QColor(104, 108, 114));
}

void drawProgressTrack(QPainter& painter) {
    const QRectF groove(5.5, 350.5, 537, 8);
    fillSolid(painter, roundedBox(groove, 4), QColor(12, 12, 13));
    strokeOutline(painter, roundedBox(groove.adjusted(-0.5, -0.5, 0.5, 0.5), 4.5),
                  QColor(255, 255, 255, 40), 1.0);
    fillFlat(painter, L::kProgress, 0xFF1C1C1E);
}

void drawControlBand(QPainter& painter) {
    painter.fillRect(QRect(0, kBandTop, L::kWidth, L::kHeight - kBandTop), kBandGrey);
    painter.fillRect(QRect(0, kBandTop - 1, L::kWidth, 1), QColor(22, 23, 25));
    painter.fillRect(QRect(0, kBandTop, L::kWidth, 1), QColor(136, 136, 136));
    // An engraved divider between the buttons and the grille.
    painter.fillRect(QRect(196, 370, 1, 36), QColor(70, 70, 70));
    painter.fillRect(QRect(197, 370, 1, 36), QColor(124, 124, 124));
}

void drawGrille(QPainter& painter) {
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 18; ++col) {
            const QPointF c(394.5 + 8 * col + (row % 2) * 4, 374.5 + 7 * row);
            QPainterPath rim;
            rim.addEllipse(c + QPointF(0.4, 0.5), 2.0, 2.0);
            fillSolid(painter, rim, QColor(132, 132, 132));
            QPainterPath hole;
            hole.addEllipse(c, 1.8, 1.8);
            fillSolid(painter, hole, QColor(34, 34, 35));
        }
}

// The outer bevel, drawn last so it frames every band.
void drawOuterEdge(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QColor(10, 10, 11));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(0, 0, L::kWidth - 1, L::kHeight - 1);
    painter.setPen(QColor(255, 255, 255, 48));
    painter.drawLine(1, 1, L::kWidth - 2, 1);
    painter.drawLine(1, 1, 1, L::kHeight - 2);
    painter.setPen(QColor(0, 0, 0, 90));
    painter.drawLine(2, L::kHeight - 2, L::kWidth - 2, L::kHeight - 2);
    painter.drawLine(L::kWidth - 2, 2, L::kWidth - 2, L::kHeight - 2);
    painter.setPen(Qt::NoPen);
}

}  // namespace

QImage paintFramedSkin() {
    QImage canvas = newCanvas(L::kWidth, L::kHeight, QColor(50, 52, 56));
    QPainter painter;
    beginSmooth(painter, canvas);
    drawFrame(painter);
    drawTitleBand(painter);
    drawCloseButton(painter);
    drawSideGrip(painter);
    drawVideoWell(painter);
    drawProgressTrack(painter);
    drawControlBand(painter);
    drawGrille(painter);
    for (const Box& button : {L::kOpen, L::kPlay, L::kSnapshot})
        fillFlat(painter, button.grown(kButtonSurround), L::kButtonBackground);
    drawOuterEdge(painter);
    return canvas;
}

}  // namespace vq::skinart
