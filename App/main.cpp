#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QTextStream(stdout) << "Vesk headless: nothing to run yet\n";
    return 0;
}
