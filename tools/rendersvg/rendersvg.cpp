// rendersvg: draws SVG files with QSvgRenderer at 32 and 64 pixels and makes a contact sheet.
// Usage: rendersvg OUTDIR FILE.svg...
// Writes OUTDIR/<name>-32.png, OUTDIR/<name>-64.png and OUTDIR/contact-sheet.png. The sheet shows
// every picture at 64 (scaled 2x) and at 32 (scaled 4x), nearest-neighbour so single pixels show,
// on a light and on a dark background.

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <vector>

namespace {

QImage render(QSvgRenderer &renderer, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: rendersvg OUTDIR FILE.svg...\n");
        return 2;
    }
    const QDir out(args.first());
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out.path()));
        return 1;
    }

    const int cell = 128;
    const int gap = 8;
    const QStringList files = args.mid(1);
    std::vector<std::pair<QImage, QImage>> images;
    for (const QString &file : files) {
        QSvgRenderer renderer(file);
        if (!renderer.isValid()) {
            std::fprintf(stderr, "not a valid SVG: %s\n", qPrintable(file));
            return 1;
        }
        const QString base = QFileInfo(file).completeBaseName();
        const QImage small = render(renderer, 32);
        const QImage large = render(renderer, 64);
        if (!small.save(out.filePath(base + QStringLiteral("-32.png")))
            || !large.save(out.filePath(base + QStringLiteral("-64.png")))) {
            std::fprintf(stderr, "cannot write into %s\n", qPrintable(out.path()));
            return 1;
        }
        images.emplace_back(small, large);
    }

    // Rows: 64 on light, 32 on light, 64 on dark, 32 on dark.
    const int count = int(images.size());
    QImage sheet(gap + count * (cell + gap), gap + 4 * (cell + gap), QImage::Format_ARGB32);
    sheet.fill(QColor(0x80, 0x80, 0x80));
    QPainter painter(&sheet);
    for (int i = 0; i < count; ++i) {
        const int x = gap + i * (cell + gap);
        for (int row = 0; row < 4; ++row) {
            const int y = gap + row * (cell + gap);
            painter.fillRect(x, y, cell, cell,
                             row < 2 ? QColor(0xf0, 0xf0, 0xf0) : QColor(0x30, 0x30, 0x30));
            const QImage &src = row % 2 == 0 ? images[i].second : images[i].first;
            painter.drawImage(
                QPoint(x, y),
                src.scaled(cell, cell, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        }
    }
    painter.end();
    if (!sheet.save(out.filePath(QStringLiteral("contact-sheet.png")))) {
        std::fprintf(stderr, "cannot write the contact sheet into %s\n", qPrintable(out.path()));
        return 1;
    }
    std::printf("%s\n", qPrintable(out.filePath(QStringLiteral("contact-sheet.png"))));
    return 0;
}
