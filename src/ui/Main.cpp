// qsk-krevan [ARCHIVE]: the window, with ARCHIVE opened when one is named.
#include "payload/BckZIP.h"
#include "ui/MainForm.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QSK Krevan"));
    krevan::BuildCrcTable(); // before the first window, as the decoder expects
    krevan::TForm1 Form1;
    Form1.show();
    const QStringList args = QApplication::arguments();
    if (args.size() > 1)
        QTimer::singleShot(0, &Form1, [&Form1, name = args.at(1)] { Form1.OpenArchive(name); });
    return app.exec();
}
