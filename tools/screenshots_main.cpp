// Renders every window, dialog and menu of the program to PNG files:
//   tq_screenshots OUTDIR WORKDIR
// The dpi is the desktop's (QT_FONT_DPI sets it for the offscreen platform).
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <cstdio>

#include "window_gallery.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tq_screenshots OUTDIR WORKDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    int failed = 0;
    {
        tq::WindowGallery gallery(QString::fromLocal8Bit(argv[2]));
        gallery.visitAll([&](const QString& name, QWidget* window) {
            const QString file = out.filePath(name + QStringLiteral(".png"));
            if (!window->grab().save(file)) ++failed;
            std::printf("%s (%dx%d at %.0f dpi)\n", qPrintable(file), window->width(), window->height(),
                        window->logicalDpiX() * window->devicePixelRatioF());
        });
    }
    return failed == 0 ? 0 : 1;
}
