#include "net/Mswsock.h"
#include "platform/Threads.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The socket library before any window, freed after the last one.
    tw::TGlobalWinsockScope winsock;
    tw::InitSynchronize();
    QApplication::setApplicationName("Tarnwick FTP Server Controller");
    QMainWindow window;
    window.setObjectName("TzaDOZIridizIzer");
    window.setWindowTitle("Tarnwick FTP Server Controller");
    window.resize(640, 480);
    window.show();
    return app.exec();
}
