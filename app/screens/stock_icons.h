// The few pictures of the product and stock screens that the shared icon set lacks, drawn with
// QPainter: a parcel, an up or down arrow, a floppy disk, slider bars and a clock with a list.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace quorvane::screens {

enum class StockPicture { parcel, arrowUp, arrowDown, save, adjust, history };

void drawStockPicture(QPainter& p, StockPicture which, const QRectF& box, const QColor& color);
QPixmap stockPicture(StockPicture which, const QColor& color, int size);

// A filled circle of `background` with the picture centred in it (the list badges).
void drawBadge(QPainter& p, StockPicture which, const QRectF& circle, const QColor& background, const QColor& color);

}  // namespace quorvane::screens
