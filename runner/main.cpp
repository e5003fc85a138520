#include <QApplication>
#include <QLabel>

// The runner hosts the application module in its window.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLabel window(QStringLiteral("Zavro VPN"));
    window.setWindowTitle(QStringLiteral("Zavro VPN"));
    window.setAlignment(Qt::AlignCenter);
    window.resize(530, 810);
    window.show();
    return QApplication::exec();
}
