// The reference for the main road's start-up figures: a bare Qt window started the way the
// client is, printing the client's first-frame line when it first paints.
#include <QApplication>
#include <QWidget>

#include <cstdio>

namespace {

class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent* event) override {
        if (!m_painted) {
            m_painted = true;
            std::fprintf(stderr, "🪟 First window frame\n");
            std::fflush(stderr);
        }
        QWidget::paintEvent(event);
    }

private:
    bool m_painted = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    BareWindow window;
    window.resize(430, 800);
    window.show();
    return QApplication::exec();
}
