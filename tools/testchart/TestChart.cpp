// Draws the sample picture: a test chart whose physical size can be checked with a ruler.
// 3000 x 2000 pixels at 300 dpi (254 x 169.3 mm): a 100 mm ruler with millimetre ticks, a patch
// of 1 mm grid, colour and grey patches, and a frame one pixel inside the edge.
//
// Usage: orvoprint-testchart OUTPUT.png
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <cmath>

namespace {

// The three constants fix the chart geometry. At 300 dpi the 3000 × 2000 image measures 254 ×
// 169.3 mm.
constexpr int Dpi = 300;
constexpr int ChartWidth = 3000;
constexpr int ChartHeight = 2000;

// Converts millimetres to pixels at Dpi. For example, Px(25.4) is 300 and Px(100) is about 1181.1.
double Px(double mm)
{
    return mm * Dpi / 25.4;
}

void DrawRuler(QPainter &p, QPointF origin)
{
    p.setPen(QPen(Qt::black, 2));
    p.drawLine(origin, origin + QPointF(Px(100), 0));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(28);
    p.setFont(font);
    for (int mm = 0; mm <= 100; ++mm) {
        const double x = origin.x() + Px(mm);
        // Every 10 mm gets a 6 mm tick, every other 5 mm a 4 mm tick, and the rest 2.5 mm.
        const double length = mm % 10 == 0 ? Px(6) : mm % 5 == 0 ? Px(4) : Px(2.5);
        p.drawLine(QPointF(x, origin.y()), QPointF(x, origin.y() - length));
        if (mm % 10 == 0)
            p.drawText(QRectF(x - 40, origin.y() - Px(6) - 40, 80, 36), Qt::AlignCenter, QString::number(mm / 10));
    }
    p.drawText(QPointF(origin.x(), origin.y() + 40), QStringLiteral("cm: this ruler is 100 mm long on paper"));
}

void DrawGrid(QPainter &p, QPointF origin, int sizeMm)
{
    for (int i = 0; i <= sizeMm; ++i) {
        // Lines at 0, 10, 20, 30 and 40 mm are 3 px wide, the rest 1 px; both directions share the
        // pen of step i.
        p.setPen(QPen(Qt::black, i % 10 == 0 ? 3 : 1));
        p.drawLine(origin + QPointF(Px(i), 0), origin + QPointF(Px(i), Px(sizeMm)));
        p.drawLine(origin + QPointF(0, Px(i)), origin + QPointF(Px(sizeMm), Px(i)));
    }
}

void DrawPatches(QPainter &p, QPointF origin)
{
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::yellow, Qt::black};
    // Each colour patch is 15 mm, about 177 px, so the seven colours span 105 mm.
    const double side = Px(15);
    for (size_t i = 0; i < std::size(colours); ++i)
        p.fillRect(QRectF(origin.x() + static_cast<double>(i) * side, origin.y(), side, side), colours[i]);
    for (int i = 0; i <= 10; ++i) {
        // Integer division gives the levels 0, 25, 51, … 127 … 255, from black to white.
        const int level = 255 * i / 10;
        // The eleven grey steps, each 7/11 of a patch wide, together span 7 × side, the width of
        // the colour row above.
        p.fillRect(QRectF(origin.x() + i * side * 7 / 11, origin.y() + side, side * 7 / 11, side / 2),
                   QColor(level, level, level));
    }
}

} // namespace

int main(int argc, char **argv)
{
    // With no display and no platform chosen, the offscreen platform lets the tool run headless.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QTextStream err(stderr);
    if (args.size() != 2) {
        err << "usage: orvoprint-testchart OUTPUT.png\n";
        return 2;
    }

    // RGB32 has no alpha, so the fill gives an opaque white page.
    QImage chart(ChartWidth, ChartHeight, QImage::Format_RGB32);
    chart.fill(Qt::white);
    // 300 / 0.0254 = 11811.02, rounded to 11811 dots per metre. The PNG thus records 300 dpi, so a
    // viewer or printer can show it at its natural size.
    const int dotsPerMetre = static_cast<int>(std::lround(Dpi / 0.0254));
    chart.setDotsPerMeterX(dotsPerMetre);
    chart.setDotsPerMeterY(dotsPerMetre);
    {
        QPainter p(&chart);
        // Without antialiasing, the 1-pixel lines and ticks land on whole pixels instead of
        // blurring across two.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(Qt::black, 1));
        // A width of ChartWidth − 1 puts the right and bottom edges on the last pixel column and
        // row, 2999 and 1999.
        p.drawRect(0, 0, ChartWidth - 1, ChartHeight - 1);

        QFont title(QStringLiteral("DejaVu Sans"));
        title.setPixelSize(64);
        title.setBold(true);
        p.setFont(title);
        p.drawText(QPointF(Px(10), Px(15)), QStringLiteral("OrvoPrint test chart"));
        QFont body(QStringLiteral("DejaVu Sans"));
        body.setPixelSize(34);
        p.setFont(body);
        p.drawText(QPointF(Px(10), Px(22)),
                   QStringLiteral("3000 × 2000 pixels at 300 dpi = 254 × 169.3 mm. Printed at its natural size, the ruler measures 100 mm."));

        // From top to bottom the layout is: ruler baseline at 45 mm, grid from 60 to 100 mm at the
        // left, and patches from 70 mm across.
        DrawRuler(p, QPointF(Px(10), Px(45)));
        DrawGrid(p, QPointF(Px(10), Px(60)), 40);
        DrawPatches(p, QPointF(Px(70), Px(60)));
        // DrawRuler left its own 28-pixel font on the painter, so the body font is set again.
        p.setFont(body);
        p.drawText(QPointF(Px(70), Px(100)), QStringLiteral("Grid: 40 × 40 mm in 1 mm steps; thick lines every 10 mm."));
    }
    // Save happens after the painter's scope has ended, so all drawing is finished on the image.
    // Exit codes are 2 for usage and 4 for a failed write.
    if (!chart.save(args.at(1), "PNG")) {
        err << "orvoprint-testchart: cannot write " << args.at(1) << "\n";
        return 4;
    }
    return 0;
}
