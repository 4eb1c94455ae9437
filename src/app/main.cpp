// Vornelle: the application, its three forms, the event loop.
#include "ui/Application.h"
#include "ui/Startup.h"

int main(int argc, char** argv) {
    vornelle::ui::Application app(argc, argv);
    return vornelle::ui::runApplication(app);
}
