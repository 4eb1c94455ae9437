// Placeholder entry point until the main window lands.
#include <cstdio>

int main(int argc, char** argv) {
    std::printf("Vornelle\n");
    return 0;
}
