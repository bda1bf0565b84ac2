// The main program: one window for now; it opens and closes cleanly.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow w;
  w.setWindowTitle(QString::fromUtf8("Клиент форума"));
  w.resize(1000, 700);
  w.show();
  return app.exec();
}
