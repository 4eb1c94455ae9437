// The metafile player as a module that the batch converter loads on demand. Text in a
// metafile needs fonts, so the module starts an off-screen GUI application if none runs.
#include <QGuiApplication>
#include <cstdio>

#include "formats/qt/MetafilePlayer.h"

extern "C" __attribute__((visibility("default"))) vornelle::MetafilePlayer vornelle_metafile_player(
    int* argc, char** argv) {
    if (!QCoreApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt's notes about its own set-up would read like failures of a file.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtCriticalMsg || type == QtFatalMsg)
                std::fprintf(stderr, "vornelle-convert: %s\n", qPrintable(text));
        });
        // Lives as long as the process: tearing it down at exit, after the module's own
        // statics, would touch what is already gone.
        new QGuiApplication(*argc, argv);
    }
    return &vornelle::PlayMetafileInto;
}
