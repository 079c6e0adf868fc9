// Placeholder until the main window lands.
#include <QApplication>
#include <QDialog>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle("RidiZeza Demo v3.0.6.5");
    dialog.show();
    return app.exec();
}
