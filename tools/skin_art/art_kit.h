// Drawing helpers shared by the skin and button pictures, the colour key, and the
// checks every picture must pass before it is written.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include "tools/skin_art/skin_geometry.h"

namespace vq::skinart {

using GradientStops = std::initializer_list<std::pair<double, QColor>>;

// An opaque 32-bit canvas filled with `fill`.
QImage newCanvas(int width, int height, QColor fill);

// A painter with antialiasing on, as every artwork stroke wants.
void beginSmooth(QPainter& painter, QImage& canvas);

QPainterPath roundedBox(const QRectF& rect, double radius);

// Fills `path` with a gradient running from `from` to `to`.
void fillGradient(QPainter& painter, const QPainterPath& path, QPointF from, QPointF to,
                  GradientStops stops);
void fillSolid(QPainter& painter, const QPainterPath& path, QColor colour);
void strokeOutline(QPainter& painter, const QPainterPath& path, QColor colour, double width);

// One-pixel lines around `rect`: `shadow` along the top and left, `light` along the
// bottom and right, so the area looks sunk into the surface.
void drawSunkenEdge(QPainter& painter, const QRect& rect, QColor shadow, QColor light);

// Fills `box` with exactly `colour`, no antialiasing: the flat ground behind buttons.
void fillFlat(QPainter& painter, const Box& box, QRgb colour);

// Makes every pixel whose centre lies outside `visible` exactly the key colour, with hard
// edges. Artwork pixels that happen to equal the key are nudged off it first.
void applyColourKey(QImage& canvas, const QPainterPath& visible);

// Pixels that are exactly the key colour.
int countKeyPixels(const QImage& image);

// A red blend that would fringe a see-through outline: strong red, little else.
bool isNearKey(QRgb pixel);

// Empty when every neighbour of a key pixel is either key or free of a red blend,
// else a description of the first offending pixel.
std::string checkKeyEdges(const QImage& image);

// Writes the picture as a 24-bit uncompressed bottom-up BMP file.
bool writeBmp(const QImage& image, const std::filesystem::path& path);

}  // namespace vq::skinart
